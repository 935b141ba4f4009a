#include "engine/SynthEngine.h"

// The voice model is still silent: every smoother advances once per oversampled sample so the
// frame's timing is already what the sound will use.

void SynthEngine::prepareVoiceModel() {}

void SynthEngine::resetVoiceModel() noexcept {}

float SynthEngine::currentLfoValue() const noexcept { return -1.0f; }

float SynthEngine::voiceEnvelope (int) const noexcept { return 0.0f; }

float SynthEngine::renderSample (float, ControlSnapshot& snapshot, float, float, bool, bool) noexcept
{
    forEachSmoother ([] (Smoother& s, double) { s.getNextValue(); });
    for (int k = 0; k < 8; ++k)
        snapshot.sensorValues[k] = sensorLevel[k].getCurrentValue();
    return 0.0f;
}
