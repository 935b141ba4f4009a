/*
 * Builds and lays out the about overlay: a dimmed full-size component holding a fixed 640 x 260
 * card, with labels and the Close button placed in card coordinates. resized scales and centres
 * the card with a transform, so the children keep their fixed bounds at any panel size. Close and
 * Escape both go through close, which hides the panel and then calls onClose.
 */
#include "editor/widgets/AboutPanel.h"

#include "editor/widgets/DrawingHelpers.h"

namespace
{
    constexpr int cardWidth = 640;
    constexpr int cardHeight = 260;
    constexpr float minimumMargin = 20.0f;   // px the scaled card keeps free on each side

    // A minimum horizontal scale of 1 stops the label from squeezing its text sideways to fit.
    void setUpLabel (juce::Label& label, juce::Component& parent, const juce::String& id, const juce::String& text,
                     const juce::Font& font, juce::Colour colour, juce::Rectangle<int> bounds)
    {
        label.setComponentID (id);
        label.setText (text, juce::dontSendNotification);
        label.setFont (font);
        label.setColour (juce::Label::textColourId, colour);
        label.setJustificationType (juce::Justification::centred);
        label.setMinimumHorizontalScale (1.0f);
        label.setBounds (bounds);
        parent.addAndMakeVisible (label);
    }
}

AboutPanel::AboutPanel()
{
    setComponentID ("about");
    // Keyboard focus is needed for keyPressed to receive Escape.
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    card.setComponentID ("aboutCard");
    addAndMakeVisible (card);

    setUpLabel (titleLabel, card, "aboutTitle", "QUILLMAR", boldFont (36.0f), NimbraColours::orange,
                { 24, 24, 592, 48 });
    setUpLabel (creditLabel, card, "aboutCredit", "Quillmar by Ilse Marrow (Fenwright)", boldFont (18.0f),
                NimbraColours::orange, { 24, 80, 592, 30 });
    setUpLabel (descriptionLabel, card, "aboutDescription",
                "An eight-voice drone synthesizer played by touch and pressure.", plainFont (14.0f),
                juce::Colour (0xffd5d5d5), { 24, 130, 592, 48 });

    closeButton.setButtonText ("Close");
    closeButton.setComponentID ("aboutClose");
    closeButton.setExplicitFocusOrder (1);
    closeButton.onClick = [this] { close(); };
    closeButton.setBounds (260, 200, 120, 34);
    card.addAndMakeVisible (closeButton);
}

void AboutPanel::close()
{
    setVisible (false);
    if (onClose)
        onClose();
}

void AboutPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xa6000000));
}

// Only Escape is consumed. Other keys return false so they pass on to the parent.
bool AboutPanel::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;

    close();
    return true;
}

// s is the smaller of the width and height fits after a 20 px margin each side, capped at 1 and
// floored at 0.1. For a 500 x 400 panel, s = min(1, 460/640, 360/260) = 0.71875. The card is then
// 460 x about 187, offset by 20 and about 106.6. The bounds stay native, and the transform both
// scales and centres.
void AboutPanel::resized()
{
    const float width = (float) getWidth(), height = (float) getHeight();
    const float s = juce::jmax (0.1f, juce::jmin (1.0f, (width - 2.0f * minimumMargin) / (float) cardWidth,
                                                  (height - 2.0f * minimumMargin) / (float) cardHeight));
    card.setBounds (0, 0, cardWidth, cardHeight);
    card.setTransform (juce::AffineTransform::scale (s).translated ((width - (float) cardWidth * s) / 2.0f,
                                                                    (height - (float) cardHeight * s) / 2.0f));
}

// Inset by half a pixel so the 1 px outline falls on pixel centres and is not clipped at the
// card's edges.
void AboutPanel::Card::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0),
                                    (float) juce::jmax (getHeight() - 1, 0));
    g.setColour (NimbraColours::panel);
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (NimbraColours::orange);
    g.drawRoundedRectangle (r, 10.0f, 1.0f);
}
