#pragma once

#include "editor/panel/TempDocumentFolder.h"
#include "plugin/NimbraProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The editor's options overlay (preferences and MIDI mapping), fixed at 680 x 550. */
class OptionsPanel : public juce::Component
{
public:
    OptionsPanel (NimbraProcessor& processor, std::function<void()> openAudioSettings);
    ~OptionsPanel() override;

    std::function<void()> onOptionsChanged;
    std::function<void()> onClose;

    /** Shows the mapping engine's current state. */
    void refreshStatus();

    void paint (juce::Graphics&) override;

private:
    NimbraProcessor& processor;
    TempDocumentFolder scratchFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OptionsPanel)
};
