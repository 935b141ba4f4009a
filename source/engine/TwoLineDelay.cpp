/*
 * Runs two cross-coupled delay lines one sample at a time. In process, each line's time modulation
 * comes from the control voltage, its own smoothed output or the LFO. The other line's last output
 * is low-passed, DC-blocked and compressed, then fed back. Each line then either writes and reads
 * at once, or reads ahead and queues its write. Queued inputs go through saturate in place and are
 * handed to DelayLine::writeLate when a batch fills.
 */
#include "engine/TwoLineDelay.h"

#include "engine/AllFinite.h"
#include "engine/FastTanh.h"

namespace
{
constexpr float feedbackCutoffHz = 5000.0f;
constexpr float selfModCutoffHz = 700.0f;
}

void TwoLineDelay::prepare (double sampleRate)
{
    line1.prepare (sampleRate);
    line2.prepare (sampleRate);
    feedbackFilter1.coefficient = feedbackFilter2.coefficient = onePoleCoefficient (feedbackCutoffHz, sampleRate);
    selfModFilter1.coefficient = selfModFilter2.coefficient = onePoleCoefficient (selfModCutoffHz, sampleRate);
    compressor1.prepare (sampleRate);
    compressor2.prepare (sampleRate);
    // A batch size of zero selects the immediate-write branch in process; otherwise the line's own
    // limit for this rate and the 32-entry cap decide it.
    writeBatch = order == WriteOrder::lateWhereSafe ? DelayLine::maxWaitingWrites (sampleRate, maxWaitingWrites) : 0;
    // Resetting also empties the queue, so waitingWrites can never exceed a smaller new
    // writeBatch; if it did, the flush test in process would never match and the queue index would
    // run past the arrays.
    reset();
}

void TwoLineDelay::reset() noexcept
{
    line1.reset();
    line2.reset();
    feedbackFilter1.state = feedbackFilter2.state = 0.0f;
    selfModFilter1.state = selfModFilter2.state = 0.0f;
    dcBlock1 = {};
    dcBlock2 = {};
    compressor1.envelope = compressor2.envelope = 0.0f;
    out1 = out2 = 0.0f;
    waitingWrites = 0;
}

bool TwoLineDelay::hasFiniteState() const noexcept
{
    // Only the first waitingWrites queue entries are checked, since later slots hold writes that
    // were already made.
    return allFinite (feedbackFilter1.state, feedbackFilter2.state, selfModFilter1.state, selfModFilter2.state,
                      dcBlock1.lastInput, dcBlock1.lastOutput, dcBlock2.lastInput, dcBlock2.lastOutput,
                      compressor1.envelope, compressor2.envelope, out1, out2)
        && allFiniteIn (waitingInput[0], waitingWrites) && allFiniteIn (waitingInput[1], waitingWrites)
        && line1.hasFiniteState() && line2.hasFiniteState();
}

void TwoLineDelay::makeWaitingWrites() noexcept
{
    for (int k = 0; k < 2; ++k)
        saturate (waitingInput[k], waitingInput[k], waitingWrites, 1.0f);
    DelayLine::writeLate (line1, line2, { waitingInput[0], waitingDamping[0] }, { waitingInput[1], waitingDamping[1] },
                          waitingWrites);
    waitingWrites = 0;
}

float TwoLineDelay::process (float x, float triangle, float square, const DelayControls& controls,
                             float cvValue, bool cvActive) noexcept
{
    // The flush runs at the start of the sample after the batch fills, so the index used below
    // stays under writeBatch.
    if (waitingWrites == writeBatch && writeBatch > 0)
        makeWaitingWrites();

    const float lfo = controls.triSquare ? square : triangle;

    // Both smoothers run every sample so switching to self modulation is smooth.
    float m1 = selfModFilter1.process (out1);
    float m2 = selfModFilter2.process (out2);

    // A control voltage overrides self modulation, which overrides the LFO.
    if (cvActive)
        m1 = m2 = cvValue;
    else if (! controls.self)
        m1 = m2 = lfo;

    // With m1 = 0.5, mod1 = 0.2 and time1 = 0.3 s, the time is (0.1 + 1) × 0.3 = 0.33 s.
    const float t1 = (m1 * controls.mod1 + 1.0f) * controls.time1;
    const float t2 = (m2 * controls.mod2 + 1.0f) * controls.time2;

    // Cross feedback: line 2 feeds line 1 and line 1 feeds line 2.
    const float c1 = compressor1.process (dcBlock1.process (feedbackFilter1.process (out2)));
    const float c2 = compressor2.process (dcBlock2.process (feedbackFilter2.process (out1)));

    if (writeBatch > 0)
    {
        // What each line writes now is read back one delay time later at the earliest, so its
        // two saturators and damping can wait: made a batch at a time, they run side by side
        // instead of holding up every sample's output.
        out1 = line1.readAhead (t1, controls.noise);
        out2 = line2.readAhead (t2, controls.noise);
        waitingInput[0][waitingWrites] = controls.feedback * c1 + x;
        waitingInput[1][waitingWrites] = controls.feedback * c2 + x;
        // The damping is captured now so that the late write uses this sample's value.
        waitingDamping[0][waitingWrites] = line1.dampingForWrite();
        waitingDamping[1][waitingWrites] = line2.dampingForWrite();
        ++waitingWrites;
    }
    else
    {
        out1 = line1.process (fastTanh (controls.feedback * c1 + x), t1, controls.noise);
        out2 = line2.process (fastTanh (controls.feedback * c2 + x), t2, controls.noise);
    }

    // With mix = 0.25, this is 0.125 × (out1 + out2) + 0.75 × x.
    return (out1 + out2) * 0.5f * controls.mix + (1.0f - controls.mix) * x;
}
