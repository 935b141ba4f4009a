#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

TEST (Vst3Host, BundleExists)
{
    EXPECT_TRUE (juce::File (QUILLMAR_VST3_BUNDLE).exists());
}
