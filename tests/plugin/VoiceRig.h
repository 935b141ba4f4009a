#pragma once

#include "plugin/NimbraProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "support/ProcessorInternals.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

/** Drives a NimbraProcessor block by block and collects output channel 0, for tests that listen to
    the voice model as a host would. */
struct VoiceRig
{
    /** The processor is prepared by the first render, so parameters set before it apply at once
        instead of ramping from their defaults. */
    explicit VoiceRig (double rate, int block = 512, bool withCvBus = false)
        : sampleRate (rate), blockSize (block)
    {
        if (withCvBus)
            processor->getBus (true, 1)->enable (true);
    }

    ~VoiceRig() { processor->releaseResources(); }

    /** Sets a parameter by its plain value (a choice's index, 0/1 for a switch). */
    void set (const juce::String& id, float plain) { setPlainValue (*processor, id, plain); }

    void latch (int voice, bool on = true) { set ("latch" + juce::String (voice), on ? 1.0f : 0.0f); }

    /** Input filler: gets the block's buffer (EXT IN in channels 0-1, CV in 2-3 when enabled) and
        the index of its first sample; the buffer is cleared before. */
    using Filler = std::function<void (juce::AudioBuffer<float>&, int firstSample)>;

    std::vector<float> render (double seconds, const Filler& fill = {}, juce::MidiBuffer* firstBlockMidi = nullptr)
    {
        if (! prepared)
        {
            processor->prepareToPlay (sampleRate, blockSize);
            prepared = true;
        }

        const int total = (int) std::lround (seconds * sampleRate);
        std::vector<float> out;
        out.reserve ((size_t) total);
        auto buffer = makeBlockBuffer (*processor, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            buffer.clear();
            if (fill)
                fill (buffer, renderedSamples + start);

            midi.clear();
            if (firstBlockMidi != nullptr && start == 0)
                midi = *firstBlockMidi;

            processor->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }

        renderedSamples += total;
        return out;
    }

    float level (int voice) const { return internals (*processor).engine.voiceLevels[voice - 1].load(); }

    double sampleRate;
    int blockSize;
    int renderedSamples = 0;
    bool prepared = false;
    std::unique_ptr<NimbraProcessor> processor = makeProcessor();
};

namespace audio
{
inline float peak (const std::vector<float>& x, size_t from = 0)
{
    float p = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

inline double rms (const std::vector<float>& x, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return x.size() > from ? std::sqrt (sum / (double) (x.size() - from)) : 0.0;
}

/** Frequency of the strongest spectral peak above minHz in the last 2^17 samples (Hann window,
    parabolic interpolation on the log magnitude). */
inline double dominantFrequency (const std::vector<float>& x, double sampleRate, double minHz = 10.0)
{
    constexpr int order = 17, size = 1 << order;
    jassert (x.size() >= (size_t) size);
    std::vector<float> data (2 * (size_t) size, 0.0f);
    const size_t offset = x.size() - (size_t) size;
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = x[offset + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / size));

    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());

    const int first = std::max (2, (int) std::ceil (minHz * size / sampleRate));
    int best = first;
    for (int i = first; i < size / 2 - 1; ++i)
        if (data[(size_t) i] > data[(size_t) best])
            best = i;

    const double a = std::log (data[(size_t) best - 1] + 1e-20), b = std::log (data[(size_t) best] + 1e-20),
                 c = std::log (data[(size_t) best + 1] + 1e-20);
    const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (best + shift) * sampleRate / size;
}

/** Writes a mono 24-bit WAV. */
inline bool writeWav (const juce::File& file, const std::vector<float>& x, double sampleRate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
    if (stream == nullptr || ! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    const float* channels[] { x.data() };
    return writer->writeFromFloatArrays (channels, 1, (int) x.size());
}
} // namespace audio
