#pragma once

#include "editor/panel/DialogLauncher.h"
#include "support/MessageLoop.h"
#include "support/TestScreen.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <optional>

namespace editortest
{
    using testloop::dispatchPendingMessages;

    /** A display-less test process has no screen, but JUCE's alert windows size themselves
        against one: give the desktop a plain 1920 x 1080 screen once. */
    inline void ensureScreen()
    {
        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        if (! displays.displays.isEmpty())
            return;
        juce::Displays::Display screen;
        screen.totalArea = screen.userArea = { 0, 0, 1920, 1080 };
        screen.isMain = true;
        screen.scale = 1.0;
        screen.dpi = 96.0;
        displays.displays.add (screen);
    }

    /** Stands in for the desktop while alive: keeps what the editor would show and lets a test
        answer it through the editor's own callbacks. Alert windows still enter their modal state,
        so clicking their buttons runs JUCE's real completion path. */
    class FakeDialogs : public DialogLauncher
    {
    public:
        FakeDialogs() { ensureScreen(); }

        std::optional<juce::PopupMenu> menu;            // the last popup shown
        std::function<void (int)> menuFinished;
        juce::Component::SafePointer<juce::Component> window;   // the last window put on the desktop
        std::optional<FileChooserRequest> chooser;      // the last chooser launched
        std::function<void (const juce::File&)> chooserFinished;

        void showMenu (juce::PopupMenu m, const juce::PopupMenu::Options&, std::function<void (int)> onFinished) override
        {
            menu = std::move (m);
            menuFinished = std::move (onFinished);
        }

        /** On a real screen the window really goes there (with the editor's flags): entering its
            modal state gives it keyboard focus, which JUCE allows only to a window on a screen. */
        void addToDesktop (juce::Component& w, int desktopFlags) override
        {
            window = &w;
            if (TestScreen::available())
                w.addToDesktop (desktopFlags);
        }

        void launchChooser (juce::FileChooser&, const FileChooserRequest& request,
                            std::function<void (const juce::File&)> onFinished) override
        {
            chooser = request;
            chooserFinished = std::move (onFinished);
        }

        /** Picks an item of the open popup (0 dismisses it). The popup closes, as a real one does,
            so that it keeps no reference to the editor's look-and-feel. */
        void choose (int itemId)
        {
            ASSERT_TRUE (menuFinished != nullptr) << "no popup is open";
            auto finished = std::move (menuFinished);
            menuFinished = nullptr;
            menu.reset();
            finished (itemId);
        }

        /** Finishes the open chooser with file (an empty file cancels). */
        void chooseFile (const juce::File& file)
        {
            ASSERT_TRUE (chooserFinished != nullptr) << "no chooser is open";
            auto finished = std::move (chooserFinished);
            chooserFinished = nullptr;
            finished (file);
        }

        juce::AlertWindow* prompt() const { return dynamic_cast<juce::AlertWindow*> (window.getComponent()); }

        /** The texts of the open window's buttons, left to right. */
        juce::StringArray buttons() const
        {
            juce::StringArray texts;
            if (auto* w = prompt())
                for (auto* child : w->getChildren())
                    if (auto* button = dynamic_cast<juce::TextButton*> (child))
                        texts.add (button->getButtonText());
            return texts;
        }

        /** Clicks the open window's button with this text and lets the modal completion run. */
        void click (const juce::String& buttonText)
        {
            auto* w = prompt();
            ASSERT_NE (w, nullptr) << "no window is open";
            for (auto* child : w->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child))
                    if (button->getButtonText() == buttonText)
                    {
                        button->triggerClick();
                        dispatchPendingMessages();
                        return;
                    }
            FAIL() << "no button " << buttonText;
        }

        /** Presses a key on the open window, as the keyboard would. */
        void press (const juce::KeyPress& key)
        {
            auto* w = prompt();
            ASSERT_NE (w, nullptr) << "no window is open";
            static_cast<juce::Component&> (*w).keyPressed (key);   // public in Component
            dispatchPendingMessages();
        }

    private:
        ScopedOverride installed { *this };
    };
}
