#include "editor/widgets/ParameterLink.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace editortest;

namespace
{
    /** A parameter that holds whatever it is given, NaN included (as a buggy host may hand one). */
    class RawParameter : public juce::RangedAudioParameter
    {
    public:
        RawParameter() : juce::RangedAudioParameter (juce::ParameterID { "raw", 1 }, "Raw") {}

        float value = 0.0f;

        float getValue() const override { return value; }
        void setValue (float v) override { value = v; }
        float getDefaultValue() const override { return 0.0f; }
        float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
        juce::String getText (float v, int) const override { return juce::String (v); }
        const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    private:
        juce::NormalisableRange<float> range { 0.0f, 10.0f };
    };

    /** A host's automation as JUCE's VST3 wrapper applies it, on the calling thread. */
    void automate (juce::AudioProcessorParameter& p, float value)
    {
        p.setValue (value);
        p.sendValueChangedMessageToListeners (value);
    }
}

// A change told on the message thread shows at once (controls and tests rely on that); one told
// on another thread shows only when polled, once; a value that is not finite never shows.
TEST (ParameterLink, ShowsMessageThreadChangesAtOnceAndOtherThreadsChangesWhenPolled)
{
    RawParameter p;
    std::vector<float> shown;
    ParameterLink link (p, [&] (float v) { shown.push_back (v); });

    link.sendInitialUpdate();
    EXPECT_EQ (shown, std::vector<float> ({ 0.0f }));

    automate (p, 0.3f);
    EXPECT_EQ (shown, std::vector<float> ({ 0.0f, 3.0f })) << "denormalised, at once";
    ParameterLink::pollAll();
    EXPECT_EQ (shown.size(), 2u) << "a poll does not repeat it";

    std::thread ([&] { automate (p, 0.6f); }).join();
    EXPECT_EQ (shown.size(), 2u) << "nothing happens on the other thread";
    ParameterLink::pollAll();
    ParameterLink::pollAll();
    EXPECT_EQ (shown, std::vector<float> ({ 0.0f, 3.0f, 6.0f }));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    automate (p, nan);
    std::thread ([&] { automate (p, nan); }).join();
    ParameterLink::pollAll();
    EXPECT_EQ (shown.size(), 3u) << "NaN is skipped";

    std::thread ([&] { automate (p, 0.6f); }).join();
    link.poll();
    EXPECT_EQ (shown.size(), 3u) << "back at the value last shown";
    p.value = 1.0f;   // changed without telling anyone
    link.poll();
    EXPECT_EQ (shown.back(), 10.0f);
}

// The slider link gives a slider everything JUCE's slider attachment gives it: the parameter's
// range with its skew, interval and snapping, its value texts both ways, double-click to the
// default, and the same writes back to the parameter.
TEST (SliderParameterLink, GivesTheSliderWhatJucesAttachmentGives)
{
    auto processor = makeProcessor();
    const char* ids[] { "volume", "dlytime1", "tune3", "midibase", "modsrc12", "fmstruct", "cvvoices" };
    const double proportions[] { 0.0, 0.013, 0.25, 0.5, 0.731, 1.0 };

    for (const char* id : ids)
    {
        SCOPED_TRACE (id);
        auto& p = param (*processor, id);
        p.setValueNotifyingHost (0.37f);

        juce::Slider ours, theirs;
        SliderParameterLink link (p, ours);
        juce::SliderParameterAttachment attachment (p, theirs, nullptr);

        EXPECT_EQ (ours.getValue(), theirs.getValue());
        EXPECT_EQ (ours.getMinimum(), theirs.getMinimum());
        EXPECT_EQ (ours.getMaximum(), theirs.getMaximum());
        EXPECT_EQ (ours.getInterval(), theirs.getInterval());
        EXPECT_EQ (ours.getSkewFactor(), theirs.getSkewFactor());
        EXPECT_EQ (ours.getDoubleClickReturnValue(), theirs.getDoubleClickReturnValue());
        EXPECT_TRUE (ours.isDoubleClickReturnEnabled());
        for (double proportion : proportions)
        {
            const double value = theirs.proportionOfLengthToValue (proportion);
            EXPECT_EQ (ours.proportionOfLengthToValue (proportion), value) << proportion;
            EXPECT_EQ (ours.valueToProportionOfLength (value), theirs.valueToProportionOfLength (value)) << proportion;
            EXPECT_EQ (ours.snapValue (value + 0.3, juce::Slider::notDragging), theirs.snapValue (value + 0.3, juce::Slider::notDragging));
            const auto text = theirs.getTextFromValue (value);
            EXPECT_EQ (ours.getTextFromValue (value), text) << proportion;
            EXPECT_EQ (ours.getValueFromText (text), theirs.getValueFromText (text)) << text;
        }

        // Each slider's edit writes the same value, and the other one follows.
        for (double proportion : proportions)
        {
            ours.setValue (ours.proportionOfLengthToValue (proportion), juce::sendNotificationSync);
            const float fromOurs = p.getValue();
            EXPECT_EQ (theirs.getValue(), ours.getValue()) << proportion;
            p.setValueNotifyingHost (0.37f);
            theirs.setValue (theirs.proportionOfLengthToValue (proportion), juce::sendNotificationSync);
            EXPECT_EQ (p.getValue(), fromOurs) << proportion;
            EXPECT_EQ (ours.getValue(), theirs.getValue()) << proportion;
        }
    }
}
