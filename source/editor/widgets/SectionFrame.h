#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** One titled section of the panel. Its background is painted by the editor's backdrop through
    paintBackground; its own paint adds only the output-peak lamp of "DISTORTION" (read from the
    "outputPeak" property). Clicks pass through to its children. Message thread only. */
class SectionFrame : public juce::Component
{
public:
    explicit SectionFrame (juce::String title);

    const juce::String& getTitle() const noexcept { return title; }

    /** Draws body, border and title with the origin at the section's top-left, unless the
        "transparent" property is true. */
    void paintBackground (juce::Graphics&);

    void paint (juce::Graphics&) override;

private:
    juce::String title;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionFrame)
};
