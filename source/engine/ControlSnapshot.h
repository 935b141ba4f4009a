#pragma once

/** Per-voice control data of the audio thread: written by host-MIDI handling, the latch snapshot
    and the voice loop, read by the voice loop. Only the audio thread touches it while blocks run. */
struct ControlSnapshot
{
    float sensorValues[8] {};   // the voices' smoothed sensor values, every oversampled sample
    float midiPressures[8] {};  // per voice the largest pad pressure over the 16 MIDI channels
    alignas (8) bool latchStates[8] {}; // published by one 8-byte store per block
    float expressionGain = 1.0f; // MIDI CC 11 / 127, a factor on the hold levels

    void reset() noexcept
    {
        for (int i = 0; i < 8; ++i)
        {
            sensorValues[i] = 0.0f;
            midiPressures[i] = 0.0f;
            latchStates[i] = false;
        }
        expressionGain = 1.0f;
    }
};

/** Sets both float arrays to 0, every latch off and the expression gain to 1. */
inline void resetControlSnapshot (ControlSnapshot& s) noexcept { s.reset(); }
