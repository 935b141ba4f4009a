// The editor on a real X display, in a window of its own, made by the processor as a host makes it.
// The computer keyboard against the preset prompt: the Save As prompt opened by the editor's own
// command and put on the desktop, keyboard focus given the way JUCE gives it, and the keys typed
// through the X server (XTest), so that they reach the editor or the prompt only through JUCE's
// own event handling: its keysym translation, its key-state table (which the editor's
// keyStateChanged reads) and its focus routing. And the periodic work, which the display's frames
// carry while the editor is on screen and the timers carry otherwise.

#include "editor/panel/DialogLauncher.h"
#include "editor/panel/PresetEditorAccess.h"
#include "editor/EditorTestSupport.h"
#include "plugin/PresetTestSupport.h"
#include "support/PrivateXDisplay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

#include <dlfcn.h>

// JUCE's Linux message loop step (this program builds without modal loops).
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

using namespace editortest;

namespace { struct DesktopTests {}; }

template <>
struct NimbraEditorTestAccess<DesktopTests>
{
    static bool framesDrive (const NimbraEditor& e) { return e.framesDrive; }
};

namespace
{
    // Windows, focus and key events need a display, and typed keys go to whichever window holds
    // the input focus: so this program never types on a display someone else uses (a desktop
    // session, or one shared by test programs running side by side) and always brings its own Xvfb.
    [[maybe_unused]] const int sharedDisplayForgotten = unsetenv ("DISPLAY");
    PrivateXDisplay privateDisplay;

    /** Runs the message loop (timers, X events) until done() holds; false after `seconds`
        without it. Generous, since a loaded machine may take a while to deliver a window's first
        events; a passing run returns as soon as the condition holds. Every 50 ms of waiting it
        calls whileWaiting. */
    template <typename Condition>
    bool pumpUntil (Condition done, double seconds, const std::function<void()>& whileWaiting)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto nextCall = start + 50.0;
        while (! done())
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (now > start + seconds * 1000.0)
                return false;
            if (now > nextCall && whileWaiting)
            {
                whileWaiting();
                nextCall = now + 50.0;
            }
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }
        return true;
    }

    /** Types on the X server's own keyboard through the XTest extension, on a connection of its
        own, so that the server sends the events to whichever window holds the input focus. Each
        key goes down and up in one flush: the server's auto-repeat never sees a held key. */
    class XTestKeyboard
    {
    public:
        XTestKeyboard()
        {
            x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            xtst = dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
            if (x11 == nullptr || xtst == nullptr)
                return;
            openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
            closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
            stringToKeysym = reinterpret_cast<StringToKeysym> (dlsym (x11, "XStringToKeysym"));
            keysymToKeycode = reinterpret_cast<KeysymToKeycode> (dlsym (x11, "XKeysymToKeycode"));
            flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
            internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
            changeProperty = reinterpret_cast<ChangeProperty> (dlsym (x11, "XChangeProperty"));
            fakeKey = reinterpret_cast<FakeKeyEvent> (dlsym (xtst, "XTestFakeKeyEvent"));
            if (openDisplay && closeDisplay && stringToKeysym && keysymToKeycode && flush && internAtom && changeProperty
                && fakeKey)
                display = openDisplay (nullptr);
        }

        ~XTestKeyboard()
        {
            if (display != nullptr)
                closeDisplay (display);
            if (xtst != nullptr)
                dlclose (xtst);
            if (x11 != nullptr)
                dlclose (x11);
        }

        bool isReady() const { return display != nullptr; }

        /** Presses and releases the key with this X keysym name ("1", "Escape"), with Shift held
            around it when shifted. */
        void type (const char* keysymName, bool shifted)
        {
            const auto key = keycode (keysymName), shift = keycode ("Shift_L");
            ASSERT_NE (key, 0u) << keysymName;
            ASSERT_NE (shift, 0u);
            if (shifted)
                fakeKey (display, shift, 1, 0);
            fakeKey (display, key, 1, 0);
            fakeKey (display, key, 0, 0);
            if (shifted)
                fakeKey (display, shift, 0, 0);
            flush (display);
        }

        /** Sends the window an event that JUCE ignores (a property change). JUCE reads its X
            connection when the socket has data; events that a round trip of its own (a pointer
            query, a paint's completion check) has already moved into Xlib's queue wait there
            until the next event arrives, which on an idle private display may be never. */
        void nudge (void* window)
        {
            const long value = ++nudges;
            changeProperty (display, (unsigned long) reinterpret_cast<std::uintptr_t> (window), internAtom (display, "QUILLMAR_TEST_NUDGE", 0),
                            19 /* XA_INTEGER */, 32, 0 /* PropModeReplace */, &value, 1);
            flush (display);
        }

    private:
        unsigned int keycode (const char* keysymName) { return keysymToKeycode (display, stringToKeysym (keysymName)); }

        using OpenDisplay = void* (*) (const char*);
        using CloseDisplay = int (*) (void*);
        using StringToKeysym = unsigned long (*) (const char*);
        using KeysymToKeycode = unsigned char (*) (void*, unsigned long);
        using Flush = int (*) (void*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        using ChangeProperty = int (*) (void*, unsigned long, unsigned long, unsigned long, int, int, const void*, int);
        using FakeKeyEvent = int (*) (void*, unsigned int, int, unsigned long);

        void* x11 = nullptr;
        void* xtst = nullptr;
        void* display = nullptr;
        OpenDisplay openDisplay = nullptr;
        CloseDisplay closeDisplay = nullptr;
        StringToKeysym stringToKeysym = nullptr;
        KeysymToKeycode keysymToKeycode = nullptr;
        Flush flush = nullptr;
        InternAtom internAtom = nullptr;
        ChangeProperty changeProperty = nullptr;
        FakeKeyEvent fakeKey = nullptr;
        long nudges = 0;
    };

    /** Leaves the popup out (it would need the mouse) and picks one of its items at once; the
        prompt that follows goes onto the desktop through the real launcher. */
    struct PickFromPopup : DialogLauncher
    {
        int itemId = 0;

        void showMenu (juce::PopupMenu, const juce::PopupMenu::Options&, std::function<void (int)> onFinished) override
        {
            juce::MessageManager::callAsync ([id = itemId, onFinished = std::move (onFinished)] { onFinished (id); });
        }
    };

    constexpr int saveAsCommand = PresetMenu::firstCommandId;
    constexpr int renameCommand = PresetMenu::firstCommandId + 2;

    // Digits and the shifted digits of a US keyboard, as the pads take them: pad, and the
    // pressure the editor plays it with (Shift for the light touch).
    struct PadKey
    {
        const char* keysym;
        bool shifted;
        juce::juce_wchar typed;   // what a text field shows for it
        int pad;
        float pressure;
    };
    const PadKey padKeys[] = {
        { "1", false, '1', 1, 0.75f },
        { "2", false, '2', 2, 0.75f },
        { "3", true, '#', 3, 0.35f },
        { "8", false, '8', 8, 0.75f },
        { "8", true, '*', 8, 0.35f },
    };

    struct EditorOnDesktop : ::testing::Test
    {
        PresetLibraryFixture presets;
        NimbraProcessor& processor = presets.processor;
        std::unique_ptr<NimbraEditor> editor;
        std::vector<std::unique_ptr<GestureLog>> padLogs;   // sensor1..sensor8, then latch1..latch8
        XTestKeyboard keyboard;

        void SetUp() override
        {
            ASSERT_TRUE (keyboard.isReady()) << "no X display with the XTest extension";
            for (const auto* prefix : { "sensor", "latch" })
                for (int pad = 1; pad <= 8; ++pad)
                    padLogs.push_back (std::make_unique<GestureLog> (param (processor, prefix + juce::String (pad))));

            editor.reset (dynamic_cast<NimbraEditor*> (processor.createEditorIfNeeded()));
            ASSERT_NE (editor, nullptr);
            editor->setTopLeftPosition (40, 40);
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            ASSERT_TRUE (pump ([this] { return editor->isShowing(); })) << "the editor's window never showed";
        }

        void TearDown() override
        {
            if (auto* prompt = juce::Component::getCurrentlyModalComponent())
                prompt->exitModalState (0);
            pump ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 5.0);
            if (editor != nullptr)
                processor.editorBeingDeleted (editor.get());   // as every wrapper does before deleting it
            editor.reset();
            padLogs.clear();
        }

        /** pumpUntil, nudging the editor's window while it waits (see XTestKeyboard::nudge). */
        template <typename Condition>
        bool pump (Condition done, double seconds = 30.0)
        {
            return pumpUntil (done, seconds, [this] {
                if (auto* peer = editor != nullptr ? editor->getPeer() : nullptr)
                    keyboard.nudge (peer->getNativeHandle());
            });
        }

        bool focusOn (juce::Component& c)
        {
            c.grabKeyboardFocus();
            return pump ([&c] { return c.hasKeyboardFocus (false); });
        }

        /** Every key has come back up and Shift too, in JUCE's own record of the keyboard. */
        static bool keyboardIdle()
        {
            for (const auto& key : padKeys)
                if (juce::KeyPress::isKeyCurrentlyDown (key.keysym[0]))
                    return false;
            return ! juce::ModifierKeys::currentModifiers.isShiftDown();
        }

        juce::String padActivity() const
        {
            juce::String activity;
            for (size_t i = 0; i < padLogs.size(); ++i)
                if (! padLogs[i]->events.empty())
                    activity << (i < 8 ? "sensor" : "latch") << (int) (i % 8 + 1) << ": " << padLogs[i]->joined() << "; ";
            return activity;
        }

        void clearPadLogs()
        {
            for (auto& log : padLogs)
                log->clear();
        }
    };
}


//==================================================================================================
// With the editor focused, each key plays its pad at its pressure and lets it go on release: the
// control that shows the same keys would reach a pad if the prompt let them through.
TEST_F (EditorOnDesktop, KeysOnTheFocusedEditorPlayPads)
{
    ASSERT_TRUE (focusOn (*editor)) << "the editor never got keyboard focus";

    for (const auto& key : padKeys)
    {
        auto& log = *padLogs[(size_t) key.pad - 1];
        log.clear();
        keyboard.type (key.keysym, key.shifted);
        ASSERT_TRUE (pump ([&log] { return log.count ("end") > 0; }))
            << key.keysym << (key.shifted ? " with Shift" : "") << " played no pad; " << padActivity();
        ASSERT_TRUE (pump (keyboardIdle));
        EXPECT_EQ (log.joined(), "begin " + juce::String (key.pressure, 4) + " 0.0000 end")
            << key.keysym << (key.shifted ? " with Shift" : "");
    }
}

// With the Save As prompt's name field focused, the digits and shifted digits go into the field
// and none reaches a pad: no sensor or latch moves or starts a gesture, and no pad key is held,
// neither on the key presses nor on the key-state changes around them.
TEST_F (EditorOnDesktop, DigitsTypedIntoTheSavePromptNeverReachAPad)
{
    PickFromPopup popup;
    popup.itemId = saveAsCommand;
    DialogLauncher::ScopedOverride launcher (popup);

    ASSERT_TRUE (focusOn (*editor));
    PresetEditorAccess::menu (*editor).showPopup();
    juce::AlertWindow* prompt = nullptr;
    ASSERT_TRUE (pump ([&prompt] {
        prompt = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        return prompt != nullptr && prompt->isShowing();
    })) << "Save As opened no prompt";
    EXPECT_EQ (prompt->getName(), "Save Preset");

    auto* field = prompt->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    ASSERT_TRUE (focusOn (*field)) << "the name field never got keyboard focus";
    EXPECT_EQ (field->getText(), "My patch");
    clearPadLogs();

    juce::String expected;
    for (const auto& key : padKeys)
    {
        expected << juce::String::charToString (key.typed);
        keyboard.type (key.keysym, key.shifted);
        ASSERT_TRUE (pump ([&] { return field->getText() == expected; }))
            << "the field holds \"" << field->getText() << "\", not \"" << expected << "\"";
        EXPECT_FALSE (PresetEditorAccess::anyPadKeyHeld (*editor)) << key.keysym;
    }
    ASSERT_TRUE (pump (keyboardIdle));

    EXPECT_TRUE (padActivity().isEmpty()) << padActivity();
    EXPECT_FALSE (PresetEditorAccess::anyPadKeyHeld (*editor));
    for (int pad = 1; pad <= 8; ++pad)
        EXPECT_EQ (param (processor, "sensor" + juce::String (pad)).getValue(), 0.0f) << pad;
    EXPECT_TRUE (prompt->isCurrentlyModal()) << "the keys left the prompt open";

    // Escape cancels it through JUCE's own key handling; nothing was saved.
    keyboard.type ("Escape", false);
    ASSERT_TRUE (pump ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    EXPECT_TRUE (presets.listedNames().empty());
}

// Save As and Rename as a user meets them: the prompt opens with its proposed name selected, and
// the name typed at once, without a click into the field, is the name saved or given.
TEST_F (EditorOnDesktop, ANameTypedIntoAFreshPromptReplacesTheProposedOne)
{
    PickFromPopup popup;
    DialogLauncher::ScopedOverride launcher (popup);

    struct Row { int command; const char* title; const char* proposed; const char* typed; };
    const Row rows[] = {
        { saveAsCommand, "Save Preset", "My patch", "Dark hum 2" },
        { renameCommand, "Rename Preset", "Dark hum 2", "Low drone" },   // the preset just saved
    };
    for (const auto& row : rows)
    {
        ASSERT_TRUE (focusOn (*editor));
        popup.itemId = row.command;
        PresetEditorAccess::menu (*editor).showPopup();

        // The window on screen with the keyboard focus somewhere inside it: where JUCE put it.
        juce::AlertWindow* prompt = nullptr;
        ASSERT_TRUE (pump ([&prompt] {
            prompt = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            return prompt != nullptr && prompt->isShowing() && prompt->hasKeyboardFocus (true);
        })) << row.title << " opened no prompt that took the keyboard";
        EXPECT_EQ (prompt->getName(), row.title);
        auto* field = prompt->getTextEditor ("name");
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), row.proposed);

        juce::String typed;
        for (const auto c : juce::String (row.typed))
        {
            typed << juce::String::charToString (c);
            const bool upper = juce::CharacterFunctions::isUpperCase (c);
            const auto keysym = c == ' ' ? juce::String ("space") : juce::String::charToString (juce::CharacterFunctions::toLowerCase (c));
            keyboard.type (keysym.toRawUTF8(), upper);
            ASSERT_TRUE (pump ([&] { return field->getText() == typed; }, 5.0))
                << row.title << ": the field holds \"" << field->getText() << "\" after typing \"" << typed << "\"";
        }
        ASSERT_TRUE (pump (keyboardIdle));

        // The prompt closes at once; its answer runs from the message loop after that.
        keyboard.type ("Return", false);
        const std::vector<juce::String> listed { row.typed };
        EXPECT_TRUE (pump ([&] { return presets.listedNames() == listed; }, 5.0))
            << row.title << ": the library lists " << juce::StringArray (presets.listedNames().data(), (int) presets.listedNames().size()).joinIntoString (", ");
        EXPECT_EQ (processor.getUserPresetInfo().name, row.typed) << row.title;
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << row.title;
    }
}

//==================================================================================================
// On screen the display's frames run the processor's timer work; off screen its own timer takes the
// work back. Seen through what each carries: a mapping change reaches the host only through that
// work, and so does a MIDI latch key reach its parameter, whether the editor shows, is hidden in
// its window (as hosts hide a closed plug-in window), has left the window or is gone.
TEST_F (EditorOnDesktop, FramesCarryTheProcessorsWorkOnScreenAndHandItBackOffScreen)
{
    struct HostNotices : juce::AudioProcessorListener
    {
        int stateChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            stateChanges += details.nonParameterStateChanged ? 1 : 0;
        }
    } notices;
    processor.addListener (&notices);

    processor.prepareToPlay (48000.0, 64);
    auto buffer = makeBlockBuffer (processor, 64);
    const auto pressLatchKey = [&]
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 100), 0);   // latch 3
        buffer.clear();
        processor.processBlock (buffer, midi);
    };
    const auto latched = [this] { return param (processor, "latch3").getValue() >= 0.5f; };
    const auto unlatched = [&] { return ! latched(); };
    const auto mappingChangeNoticed = [&]
    {
        const int before = notices.stateChanges;
        processor.midiMapping.clearAll();
        return pump ([&] { return notices.stateChanges > before; });
    };

    using Access = NimbraEditorTestAccess<DesktopTests>;
    ASSERT_TRUE (pump ([this] { return Access::framesDrive (*editor); })) << "no frames arrived";
    EXPECT_TRUE (mappingChangeNoticed()) << "the processor's work runs on the frames";
    pressLatchKey();
    EXPECT_TRUE (pump (latched)) << "latch flips are applied while the editor shows";

    editor->setVisible (false);
    ASSERT_TRUE (pump ([this] { return ! editor->isShowing(); }));
    pressLatchKey();
    EXPECT_TRUE (pump (unlatched, 1.0)) << "latch flips are applied while the editor is hidden";

    // JUCE tells the editor nothing when its window goes: its refresh notices the frames stopped.
    editor->removeFromDesktop();
    EXPECT_TRUE (pump ([this] { return ! Access::framesDrive (*editor); }));
    EXPECT_TRUE (mappingChangeNoticed()) << "the processor's own timer is back";
    pressLatchKey();
    EXPECT_TRUE (pump (latched, 1.0)) << "latch flips are applied while the editor is off screen";

    processor.editorBeingDeleted (editor.get());
    editor.reset();
    pressLatchKey();
    EXPECT_TRUE (pump (unlatched, 1.0)) << "latch flips are applied without an editor";
    processor.removeListener (&notices);
}
