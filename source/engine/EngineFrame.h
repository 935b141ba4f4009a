#pragma once

#include "engine/ControlSnapshot.h"
#include "engine/LfoRate.h"
#include "engine/MidiInputState.h"
#include "engine/OnePole.h"
#include "engine/ParameterPointers.h"
#include "engine/ParameterTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** The host-rate frame around the engine's oversampled voice model: what the model takes from EXT
    IN, CV IN and the parameters, and what the host gets after down-sampling. SynthEngine runs its
    model inside this frame, and the scalar reference model the tests hold it to runs in the very
    same one. Audio thread; nothing here allocates. */
namespace EngineFrame
{
    /** EXT IN samples are held within +-maxInputLevel (+60 dBFS): far above any signal a host
        means to send, and far enough below a float's range that neither the mono mix of many
        channels nor the up-sampling filters' gain can overflow to infinity. */
    constexpr float maxInputLevel = 1000.0f;

    /** One EXT IN sample as the model may take it. A NaN or an infinity counts as 0: it would
        reach the delay lines, filters and compressor envelopes and stay there (0 * NaN is NaN, so
        the input gain cannot stop it). A huge finite sample is held at the limit. */
    inline float guardInput (float v) noexcept
    {
        if (std::abs (v) <= maxInputLevel)  // false for a NaN too
            return v;
        return std::isfinite (v) ? std::copysign (maxInputLevel, v) : 0.0f;
    }

    /** EXT IN's mono mix of host samples start..start + n - 1 into mono: the mean of the guarded
        samples of every channel, 0 past the input's end or without channels. Returns the index of
        the last sample that is not 0, or -1. */
    inline int mixExtInToMono (const juce::AudioBuffer<float>& audioIn, int start, int n, float* mono) noexcept
    {
        const int numChannels = audioIn.getNumChannels();
        const int inputSamples = audioIn.getNumSamples();
        int lastSound = -1;
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            if (start + i < inputSamples)
                for (int c = 0; c < numChannels; ++c)
                    sum += guardInput (audioIn.getSample (c, start + i));
            mono[i] = numChannels > 0 ? sum / (float) numChannels : 0.0f;
            if (mono[i] != 0.0f)
                lastSound = i;
        }
        return lastSound;
    }

    /** A CV sample within 0..1; NaN and infinities count as 0. */
    inline float clampCv (float v) noexcept
    {
        if (! std::isfinite (v) || v < 0.0f)
            return 0.0f;
        return std::min (v, 1.0f);
    }

    /** The CV of the host sample being rendered, held for all its oversampled samples. */
    struct CvInput
    {
        float voices = 0.0f, delay = 0.0f;               // 0..1
        bool voicesActive = false, delayActive = false;  // fixed for the block

        /** At a block's start: a CV is read when its channel exists (0 voices, 1 delay) and its
            switch is on. */
        void route (const juce::AudioBuffer<float>* source, bool voicesOn, bool delayOn) noexcept
        {
            voicesActive = source != nullptr && source->getNumChannels() >= 1 && voicesOn;
            delayActive = source != nullptr && source->getNumChannels() >= 2 && delayOn;
        }

        /** The CV at a host sample of the block; 0 where it is not active. */
        void read (const juce::AudioBuffer<float>* source, int position) noexcept
        {
            voices = voicesActive ? clampCv (source->getSample (0, position)) : 0.0f;
            delay = delayActive ? clampCv (source->getSample (1, position)) : 0.0f;
        }
    };

    /** What every block does before it renders: without a prepared model and its parameters, the
        output is cleared (once) and the MIDI left alone; a new base note goes to the MIDI state;
        a block of no samples still has its MIDI handled. True when samples are to be rendered. */
    inline bool beginBlock (bool ready, juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                            MidiInputState& midiState, ControlSnapshot& snapshot,
                            std::atomic<uint32_t>& pendingLatchToggles, int midiBaseNote) noexcept
    {
        if (! ready)
        {
            if (! output.hasBeenCleared())
                output.clear();
            return false;
        }

        if (midiBaseNote != midiState.baseNote)
            midiState.setBaseNote (midiBaseNote, snapshot);

        if (output.getNumSamples() == 0)
        {
            for (const auto event : midi)
                midiState.handleMidiEvent (event, snapshot, pendingLatchToggles);
            return false;
        }
        return true;
    }

    /** The smoothed parameters' targets: a continuous row's engine quantity for its raw value; the
        LFO rates follow a valid host tempo instead while their sync switch is on. */
    inline float smootherTarget (const ParameterPointers& params, int index, double hostBpm) noexcept
    {
        const auto& row = parameterTable()[(size_t) index];
        const float target = row.toEngine (params.load (index));
        return row.tempoSyncSwitch >= 0 ? getSyncedLfoRate (target, params.isOn (row.tempoSyncSwitch), hostBpm)
                                        : target;
    }

    /** Hands a smoother its new target: at once (jump) on the first update after a reset, else
        as a ramp from where it is. */
    inline void setSmootherTarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother,
                                   float target, bool jump) noexcept
    {
        if (jump)
            smoother.setCurrentAndTargetValue (target);
        else
            smoother.setTargetValue (target);
    }

    /** The switches and choices the model reads unsmoothed, straight from their raw values: their
        pointers are copied into switchParams (the other entries are left alone). */
    inline void copySwitchPointers (const ParameterPointers& params,
                                    const std::atomic<float>* (&switchParams)[ParamIndex::numParameters]) noexcept
    {
        const auto& table = parameterTable();
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].kind == ParameterKind::toggle || table[i].kind == ParameterKind::choice)
                switchParams[i] = params.values[i];
    }

    /** After down-sampling, outside the model's feedback paths: a DC blocker, then the hard clip
        into every output channel. */
    struct OutputStage
    {
        /** Corner of the first-order DC blocker. The drones and the Total FB loop leave DC of up to
            half full scale at the output; 1 Hz lets the programs' slow settling through for
            seconds, 5 Hz clears it and costs the lowest voice (15 Hz) under 0.5 dB. */
        static constexpr float dcBlockHz = 5.0f;

        OnePole dcFilter;   // its low-pass output is what the blocker subtracts

        void prepare (double hostRate) noexcept { dcFilter.coefficient = onePoleCoefficient (dcBlockHz, hostRate); }
        void reset() noexcept { dcFilter.state = 0.0f; }
        bool isFinite() const noexcept { return std::isfinite (dcFilter.state); }

        /** Blocks DC in mono's n samples (in place), then writes them, clipped, to samples
            chunkStart.. of every output channel. */
        void process (float* mono, int n, juce::AudioBuffer<float>& output, int chunkStart) noexcept
        {
            for (int i = 0; i < n; ++i)
                mono[i] -= dcFilter.process (mono[i]);

            for (int c = 0; c < output.getNumChannels(); ++c)
            {
                float* out = output.getWritePointer (c, chunkStart); // also marks the buffer as not cleared
                for (int i = 0; i < n; ++i)
                    out[i] = clip (mono[i]);
            }
        }

        /** The hard clip to [-1, 1]; a NaN must not slip past it to the host. */
        static float clip (float v) noexcept
        {
            return std::isnan (v) ? 0.0f : juce::jlimit (-1.0f, 1.0f, v);
        }
    };
}
