// Renders a few characteristic patches to WAV files under the build folder, with figures in the
// log, so that the sound can be checked by ear and by eye. The checks here are only sanity bounds.

#include "VoiceRig.h"

#include <gtest/gtest.h>

namespace
{
// Resolves to a "renders" folder beside the test executable; writeWav creates the folder when it
// is missing, so a fresh build needs no setup.
juce::File renderFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("renders");
}
} // namespace

TEST (VoiceModelRenders, WritesListeningFilesWithTheirFigures)
{
    struct Patch
    {
        const char* name;
        std::function<void (VoiceRig&)> setUp;
    };

    const Patch patches[] {
        { "one-voice-latched", [] (VoiceRig& r) { r.set ("character", 0.0f); r.latch (3); } },
        { "all-eight-latched", [] (VoiceRig& r) { for (int v = 1; v <= 8; ++v) r.latch (v); } },
        { "pairs-in-fm", [] (VoiceRig& r)
          {
              for (int v = 1; v <= 8; ++v)
                  r.latch (v);
              // Every pair gets source choice 2, the index the routing tests treat as "Voices", at
              // depth 0.5, so each pair is modulated by another sounding pair.
              for (auto p : { "12", "34", "56", "78" })
              {
                  r.set (juce::String ("modsrc") + p, 2.0f);
                  r.set (juce::String ("mod") + p, 0.5f);
              }
          } },
        { "delay-feedback-0.9-modulated", [] (VoiceRig& r)
          {
              r.latch (1);
              r.latch (5);
              r.set ("dlyfb", 0.9f);
              r.set ("dlymix", 0.6f);
              r.set ("dlymod1", 0.7f);
              r.set ("dlymod2", 0.5f);
          } },
        { "distortion-full-drive", [] (VoiceRig& r)
          {
              r.latch (2);
              r.latch (4);
              r.latch (7);
              r.set ("distdrive", 1.0f);
              r.set ("distmix", 1.0f);
          } },
    };

    for (const auto& patch : patches)
    {
        // Each patch gets a fresh rig, so no voice, delay or parameter state carries over from the
        // previous patch; the rate must match the 48000 later given to writeWav and
        // dominantFrequency.
        VoiceRig rig (48000.0);
        patch.setUp (rig);
        // Four seconds at 48 kHz is 192000 samples, enough for the 131072 samples that
        // dominantFrequency needs.
        const auto out = rig.render (4.0);
        const auto file = renderFolder().getChildFile (juce::String (patch.name) + ".wav");
        EXPECT_TRUE (audio::writeWav (file, out, 48000.0)) << file.getFullPathName();

        const auto peak = audio::peak (out);
        // The RMS covers only the second half, from sample 96000 on, so the attack does not count.
        const auto rms = audio::rms (out, out.size() / 2);
        // Adding 1e-12 keeps log10 finite when the RMS is exactly 0.
        std::printf ("%-30s dominant %8.2f Hz  rms %.4f (%.1f dBFS)  peak %.4f  -> %s\n", patch.name,
                     audio::dominantFrequency (out, 48000.0), rms, 20.0 * std::log10 (rms + 1e-12), peak,
                     file.getFullPathName().toRawUTF8());

        EXPECT_GT (rms, 0.001) << patch.name;
        EXPECT_LE (peak, 1.0f) << patch.name;
    }
}
