#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The about overlay: dims the whole editor and shows a centred card with the title, a credit
    line, a one-line description and a Close button. Escape or Close hides it (it is kept for the
    next time) and calls onClose. Message thread only. */
class AboutPanel : public juce::Component
{
public:
    AboutPanel();

    /** Called after the panel hid itself. */
    std::function<void()> onClose;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** The 640 x 260 card, scaled down and centred when the panel is small. */
    class Card : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
    };

private:
    void close();

    Card card;
    juce::Label titleLabel;
    juce::Label creditLabel;
    juce::Label descriptionLabel;
    juce::TextButton closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};
