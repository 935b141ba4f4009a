/*
 * Builds offscreen pictures of the options panel and of the tablet editor, and hands each picture
 * with its name to a caller-supplied AddImage callback. The options panel is pictured in two
 * states, learn armed and a failed MIDI input, both on its own and inside a 600x539 desktop
 * editor. The tablet editor is pictured at three window sizes. Every picture gets a fresh
 * processor and components in its own scope, so no state carries from one picture to the next.
 * click presses a child button by calling its onClick directly, and snapshot paints a component
 * and its children at scale 1.
 */
#pragma once

// Offscreen pictures of the options panel and of the tablet layout, for the snapshot gallery.

#include "editor/panel/NimbraEditor.h"
#include "editor/panel/OptionsPanel.h"
#include "editor/widgets/NimbraLookAndFeel.h"

#include <functional>

namespace panelsnapshots
{
    using AddImage = std::function<void (const juce::String& name, const juce::Image& image)>;

    inline juce::Image snapshot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    inline void click (juce::Component& parent, const juce::String& componentID)
    {
        // Only a Button child with that ID is pressed. An unknown ID or a child that is not a
        // button leaves everything as it was, since the failed lookup or cast gives nullptr.
        if (auto* button = dynamic_cast<juce::Button*> (parent.findChildWithID (componentID)))
            button->onClick();
    }

    /** Makes the engine report an input it cannot open (no such device here): a stored mapping
        names it, and the engine's next port refresh fails to open it. */
    inline void bindMissingInput (NimbraProcessor& processor)
    {
        processor.midiMapping.loadFromText (R"(<QUILLMAR_MIDI version="2"><MAP parameter="volume" kind="11" channel="1" number="7" device="usb-faderfox" deviceName="Faderfox EC4"/></QUILLMAR_MIDI>)");
        processor.midiMapping.applyPendingValues();
    }

    inline void addOptionsPanels (const AddImage& add)
    {
        // Each pass makes both pictures for one state: false gives the learn-armed names and true
        // the input-failure ones.
        for (const bool failure : { false, true })
        {
            const juce::String state = failure ? "input-failure" : "learn-armed";
            {
                NimbraProcessor processor (juce::PluginHostType::UnknownHost, {});
                NimbraLookAndFeel laf;
                OptionsPanel panel (processor, nullptr);
                // The panel is built without an editor (nullptr), so it gets its look-and-feel by
                // hand here.
                panel.setLookAndFeel (&laf);
                if (failure)
                    bindMissingInput (processor);
                else
                    click (panel, "mappingLearn");
                // The status is refreshed explicitly after the state change so the picture shows
                // that change.
                panel.refreshStatus();
                add ("options-680x550-" + state, snapshot (panel));
                // The look-and-feel is detached before the scope closes so the panel no longer
                // points at laf while the locals are destroyed.
                panel.setLookAndFeel (nullptr);
            }
            {
                NimbraProcessor processor (juce::PluginHostType::UnknownHost, {});
                NimbraEditor editor (processor, NimbraEditor::Layout::desktop);
                editor.setSize (600, 539);
                editor.showOptions();
                // showOptions puts the panel among the editor's children under the ID options. If
                // no child has that ID, learn is not armed and refreshStatus is skipped, but the
                // editor picture is still added.
                auto* panel = editor.findChildWithID ("options");
                if (failure)
                    bindMissingInput (processor);
                else if (panel != nullptr)
                    click (*panel, "mappingLearn");
                if (auto* options = dynamic_cast<OptionsPanel*> (panel))
                    options->refreshStatus();
                add ("options-in-editor-600x539-" + state, snapshot (editor));
            }
        }
    }

    inline void addTabletLayouts (const AddImage& add)
    {
        // Three tablet sizes: landscape, wide and short, and portrait. Each picture is named
        // tablet-WxH, for example tablet-1180x820.
        for (const auto& [w, h] : { std::pair<int, int> { 1180, 820 }, { 1600, 600 }, { 800, 1280 } })
        {
            NimbraProcessor processor (juce::PluginHostType::UnknownHost, {});
            NimbraEditor editor (processor, NimbraEditor::Layout::tablet);
            editor.setSize (w, h);
            add ("tablet-" + juce::String (w) + "x" + juce::String (h), snapshot (editor));
        }
    }
}
