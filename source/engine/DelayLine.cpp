#include "engine/DelayLine.h"

#include "engine/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float toneCutoffHz = 6000.0f;
}

void DelayLine::prepare (double rate)
{
    sampleRate = static_cast<float> (rate);

    const auto minimumLength = static_cast<std::uint64_t> (std::ceil (2.0 * rate)) + 4;
    std::uint64_t length = 1;

    while (length <= minimumLength)
        length *= 2;

    buffer.assign (static_cast<size_t> (length), 0.0f);
    mask = length - 1;
    toneA.coefficient = onePoleCoefficient (toneCutoffHz, rate);
    toneB.coefficient = toneA.coefficient;
    reset();
}

void DelayLine::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    seed = initialSeed;
    writeIndex = 0;
    dampA.state = dampB.state = toneA.state = toneB.state = 0.0f;
    dampTime = -1.0f;
    noiseTime = -1.0f;
}

float DelayLine::dampingCutoffHz (float time) noexcept
{
    return std::clamp (700.0f / time, 600.0f, 15000.0f);
}

float DelayLine::process (float x, float time, bool noiseOn) noexcept
{
    if (buffer.empty())
        return 0.0f;

    const float d = useTime (time);
    write (x, writeIndex);
    return readAndMoveOn (d, noiseOn);
}

float DelayLine::readAhead (float time, bool noiseOn) noexcept
{
    if (buffer.empty())
        return 0.0f;

    return readAndMoveOn (useTime (time), noiseOn);
}

void DelayLine::writeLate (DelayLine& one, DelayLine& two, Waiting first, Waiting second, int count) noexcept
{
    if (one.buffer.empty() || two.buffer.empty() || count <= 0)
        return;

    // The saturator has no state, so the waiting inputs go through it side by side; only the
    // damping low-passes run sample by sample, the two lines' chains interleaved. OnePole's
    // arithmetic, with each sample's own coefficient and the states in registers.
    one.saturate (first.inputs, first.inputs, count, 1.2f);
    two.saturate (second.inputs, second.inputs, count, 1.2f);

    auto slot1 = (one.writeIndex - static_cast<std::uint64_t> (count)) & one.mask;
    auto slot2 = (two.writeIndex - static_cast<std::uint64_t> (count)) & two.mask;
    float a1 = one.dampA.state, b1 = one.dampB.state;
    float a2 = two.dampA.state, b2 = two.dampB.state;

    for (int j = 0; j < count; ++j)
    {
        const float c1 = first.dampings[j], c2 = second.dampings[j];
        a1 = a1 + (first.inputs[j] - a1) * c1;
        a2 = a2 + (second.inputs[j] - a2) * c2;
        b1 = b1 + (a1 - b1) * c1;
        b2 = b2 + (a2 - b2) * c2;
        one.buffer[slot1] = b1;
        two.buffer[slot2] = b2;
        slot1 = (slot1 + 1) & one.mask;
        slot2 = (slot2 + 1) & two.mask;
    }

    one.dampA.state = a1;
    one.dampB.state = b1;
    two.dampA.state = a2;
    two.dampB.state = b2;
}

int DelayLine::maxWaitingWrites (double rate, int cap) noexcept
{
    // The same float product readAndMoveOn forms for the shortest time: no read lies closer.
    const float shortest = minTimeSeconds * static_cast<float> (rate);
    return shortest >= 1.0f ? static_cast<int> (std::min (shortest, static_cast<float> (cap))) : 0;
}

float DelayLine::useTime (float time) noexcept
{
    const float d = time > minTimeSeconds ? (time < maxTimeSeconds ? time : maxTimeSeconds) : minTimeSeconds;

    if (d != dampTime)
    {
        dampA.coefficient = onePoleCoefficient (dampingCutoffHz (d), sampleRate);
        dampB.coefficient = dampA.coefficient;
        dampTime = d;
    }
    return d;
}

void DelayLine::write (float x, std::uint64_t slot) noexcept
{
    const float w = fastTanh (1.2f * x) / 1.2f;
    buffer[slot] = dampB.process (dampA.process (w));
}

float DelayLine::readAndMoveOn (float d, bool noiseOn) noexcept
{
    // p is at most twice the rate: a signed conversion is exact and, unlike an unsigned one, a
    // single instruction.
    const float p = d * sampleRate;
    const auto whole = static_cast<std::int64_t> (p);
    const auto i = static_cast<std::uint64_t> (whole);
    const float frac = p - static_cast<float> (whole);
    const float a = buffer[(writeIndex - i) & mask];
    const float b = buffer[(writeIndex - i - 1) & mask];
    float y = a + (b - a) * frac;

    writeIndex = (writeIndex + 1) & mask;

    if (noiseOn)
    {
        if (d != noiseTime)
        {
            // -78 dB at no delay up to -42 dB at the longest time setting (1.161 s).
            noiseGain = powf (10.0f, (36.0f * d / 1.161f - 78.0f) / 20.0f);
            noiseTime = d;
        }

        seed = nextNoiseSeed (seed);
        y += (2.0f * noiseSeedToUnit (seed) - 1.0f) * noiseGain;
    }

    return toneB.process (toneA.process (y));
}
