#include "plugin/NimbraProcessor.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace
{
    bool isAbletonLiveHost (juce::PluginHostType::HostType type)
    {
        using H = juce::PluginHostType;
        return type == H::AbletonLive6 || type == H::AbletonLive7 || type == H::AbletonLive8
            || type == H::AbletonLive9 || type == H::AbletonLive10 || type == H::AbletonLive11
            || type == H::AbletonLiveGeneric;
    }

    bool isMonoOrStereo (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    }

    // A bus's channels of the block buffer, cut to the channels the caller really handed over:
    // getBusBuffer trusts the layout and would point past a smaller buffer.
    juce::AudioBuffer<float> busBuffer (const juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                                        bool isInput, int bus)
    {
        const int offset = processor.getChannelIndexInProcessBlockBuffer (isInput, bus, 0);
        const int channels = juce::jmin (processor.getChannelCountOfBus (isInput, bus),
                                         buffer.getNumChannels() - offset);
        if (channels <= 0)
            return { buffer.getArrayOfWritePointers(), 0, buffer.getNumSamples() };
        return { buffer.getArrayOfWritePointers() + offset, channels, buffer.getNumSamples() };
    }
}

NimbraProcessor::NimbraProcessor (juce::PluginHostType::HostType hostType, juce::String folderOverride)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Ext In", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("CV In", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, nullptr, StateKeys::parameterTree, createParameterLayout (&refusedValue)),
      midiMapping (parameters),
      presetLibrary (parameters, folderOverride),
      isAbletonLive (isAbletonLiveHost (hostType)),
      hostValues (*this, *this, refusedValue, hostType == juce::PluginHostType::Ardour)
{
    initParameterPointers();
    controlSnapshot.reset();
    midiInputState.mapping = &midiMapping;
    startTimer (timerWorkPeriodMs);
}

NimbraProcessor::~NimbraProcessor()
{
    stopTimer();
    cancelPendingUpdate();
}

void NimbraProcessor::initParameterPointers()
{
    parameterPointers.values.fill (nullptr);
    for (size_t i = 0; i < parameterIds.size(); ++i)
        parameterPointers.values[i] = parameters.getRawParameterValue (parameterIds[i]);
}

//==================================================================================================
void NimbraProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    outputPeak.store (0.0f, std::memory_order_relaxed);
    hostBpm.store (0.0, std::memory_order_relaxed);
    controlSnapshot.reset();
    midiInputState.reset (controlSnapshot);
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    engine.updateParameters (parameterPointers, 0.0);
    updateLatchSnapshot();
    setLatencySamples (engine.getLatencySamples());
    bypassDelay.setSize (2, juce::jmax (1, getLatencySamples()));
    bypassDelay.clear();
    bypassDelayPosition = 0;

    // Three block periods, and never less than 150 ms: a host that processes blocks lets one
    // through well within that.
    const double blockMs = sampleRate > 0.0 ? 1000.0 * maximumExpectedSamplesPerBlock / sampleRate : 0.0;
    hostValues.setBlockWaitMs (juce::jmax (150, (int) std::ceil (3.0 * juce::jlimit (0.0, 10000.0, blockMs))));
}

void NimbraProcessor::releaseResources()
{
    hostValues.setBlockWaitMs (0);
    engine.reset();
    outputPeak.store (0.0f, std::memory_order_relaxed);
    hostBpm.store (0.0, std::memory_order_relaxed);
    controlSnapshot.reset();
    midiInputState.reset (controlSnapshot);
}

bool NimbraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 2 || layouts.outputBuses.size() != 1)
        return false;
    if (! isMonoOrStereo (layouts.outputBuses.getReference (0)))
        return false;
    for (const auto& input : layouts.inputBuses)
        if (! input.isDisabled() && ! isMonoOrStereo (input))
            return false;
    return true;
}

void NimbraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    hostValues.announceFromBlock();
    juce::ScopedNoDenormals noDenormals;

    double bpm = 0.0;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto tempo = position->getBpm())
                if (std::isfinite (*tempo) && *tempo > 0.0)
                    bpm = *tempo;
    hostBpm.store (bpm, std::memory_order_relaxed);

    engine.updateParameters (parameterPointers, bpm);
    updateLatchSnapshot();

    auto extIn = busBuffer (*this, buffer, true, 0);
    auto cvIn = busBuffer (*this, buffer, true, 1);
    auto out = busBuffer (*this, buffer, false, 0);

    const bool extInIsCv = mainInputIsCv (extIn.getNumChannels());
    const juce::AudioBuffer<float> noAudio;
    const auto& audioInput = extInIsCv ? noAudio : extIn;
    const auto* cvSource = extInIsCv ? &extIn : &cvIn;

    const int midiBase = juce::roundToInt (parameterPointers.load (ParamIndex::midibase));
    engine.render (audioInput, out, midiMessages, midiInputState, controlSnapshot,
                   pendingLatchToggles, midiBase, cvSource);

    outputPeak.store (measureOutputPeak (out), std::memory_order_relaxed);

    midiMessages.clear();
}

bool NimbraProcessor::mainInputIsCv (int extInChannels) const noexcept
{
    return isAbletonLive && extInChannels > 0
        && (parameterPointers.isOn (ParamIndex::cvvoices) || parameterPointers.isOn (ParamIndex::cvdelay));
}

void NimbraProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    hostValues.announceFromBlock();
    juce::ignoreUnused (midiMessages);

    auto extIn = busBuffer (*this, buffer, true, 0);
    auto out = busBuffer (*this, buffer, false, 0);
    const int numSamples = buffer.getNumSamples();
    const int ins = mainInputIsCv (extIn.getNumChannels()) ? 0 : extIn.getNumChannels();
    const int outs = ins > 0 ? juce::jmin (out.getNumChannels(), bypassDelay.getNumChannels()) : 0;

    // The instrument hears the mean of EXT IN's channels and plays on every output: a mono EXT IN
    // goes to each output, a stereo one onto a mono output as its mean (they share channel 0).
    for (int ch = ins; ch < outs; ++ch)
        juce::FloatVectorOperations::copy (out.getWritePointer (ch), extIn.getReadPointer (0), numSamples);
    if (ins > outs && outs > 0)
    {
        for (int ch = 1; ch < ins; ++ch)
            juce::FloatVectorOperations::add (out.getWritePointer (0), extIn.getReadPointer (ch), numSamples);
        juce::FloatVectorOperations::multiply (out.getWritePointer (0), 1.0f / (float) ins, numSamples);
    }

    // JUCE's own pass-through would be early by the latency the host compensates for.
    const int latency = juce::jmin (getLatencySamples(), bypassDelay.getNumSamples());
    for (int ch = 0; ch < outs && latency > 0; ++ch)
    {
        auto* samples = out.getWritePointer (ch);
        auto* delayed = bypassDelay.getWritePointer (ch);
        for (int i = 0, position = bypassDelayPosition; i < numSamples; ++i, position = position + 1 == latency ? 0 : position + 1)
            std::swap (samples[i], delayed[position]);
    }
    if (latency > 0)
        bypassDelayPosition = (bypassDelayPosition + numSamples) % latency;

    // The output bus comes first in the block: every channel past its passed ones is silent.
    for (int ch = outs; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
}

float NimbraProcessor::measureOutputPeak (const juce::AudioBuffer<float>& out) noexcept
{
    if (out.getNumChannels() == 0 || out.getNumSamples() == 0 || out.hasBeenCleared())
        return 0.0f;
    return out.getMagnitude (0, 0, out.getNumSamples());
}

//==================================================================================================
thread_local const NimbraProcessor::LatchWriteScope* NimbraProcessor::LatchWriteScope::innermost = nullptr;

NimbraProcessor::LatchWriteScope::LatchWriteScope (NimbraProcessor& p) noexcept
    : processor (p), outer (innermost)
{
    processor.latchWritersAtWork.fetch_add (1);
    processor.programChangeCounter.fetch_add (1);
    innermost = this;
}

NimbraProcessor::LatchWriteScope::~LatchWriteScope() noexcept
{
    innermost = outer;
    processor.programChangeCounter.fetch_add (1);
    processor.latchWritersAtWork.fetch_sub (1);
}

bool NimbraProcessor::LatchWriteScope::isOpenOnThisThread (const NimbraProcessor& p) noexcept
{
    for (auto* scope = innermost; scope != nullptr; scope = scope->outer)
        if (&scope->processor == &p)
            return true;
    return false;
}

void NimbraProcessor::readLatchesOnce (bool (&states)[8]) const noexcept
{
    bool parameterOn[8];
    for (int i = 0; i < 8; ++i)
        parameterOn[i] = parameterPointers.isOn (ParamIndex::latch (i));

    // Pairs with the parameter's store, made after its bit was cleared.
    std::atomic_thread_fence (std::memory_order_acquire);
    const uint32_t pending = pendingLatchToggles.load (std::memory_order_relaxed);
    for (int i = 0; i < 8; ++i)
        states[i] = parameterOn[i] != (((pending >> i) & 1u) != 0);
}

std::optional<int> NimbraProcessor::latchWriteSequenceAtRest() const noexcept
{
    // The counter first: a writer that ends between the two loads has stepped it past this
    // value, so the reader's closing comparison still refuses. An odd count is a writer at work
    // too; an even one can hide two.
    const int sequence = programChangeCounter.load();
    if ((sequence & 1) != 0 || latchWritersAtWork.load() != 0)
        return std::nullopt;
    return sequence;
}

bool NimbraProcessor::readSoundingLatches (bool (&states)[8]) const noexcept
{
    const auto start = latchWriteSequenceAtRest();
    if (! start.has_value())
        return false;

    readLatchesOnce (states);

    std::atomic_thread_fence (std::memory_order_acquire);
    return programChangeCounter.load (std::memory_order_relaxed) == *start;
}

void NimbraProcessor::updateLatchSnapshot() noexcept
{
    alignas (8) bool states[8];
    if (! readSoundingLatches (states))
        return; // a writer is busy: keep the previous block's states

    uint64_t packed;
    std::memcpy (&packed, states, sizeof (packed));
    std::memcpy (controlSnapshot.latchStates, &packed, sizeof (packed));
}

void NimbraProcessor::readLatchesToSave (bool (&states)[8]) const
{
    // A writer on this thread is waiting for this save to return: it cannot finish first.
    if (! LatchWriteScope::isOpenOnThisThread (*this))
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (latchWriterWaitMs);
        do
        {
            if (readSoundingLatches (states))
                return;
            std::this_thread::yield();
        }
        while (std::chrono::steady_clock::now() < deadline);
    }

    readLatchesOnce (states);
}

void NimbraProcessor::applyPendingLatchToggles()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // From inside a writer's notification its own work is half done: this round waits for the next.
    if (pendingLatchToggles.load (std::memory_order_relaxed) == 0 || LatchWriteScope::isOpenOnThisThread (*this))
        return;

    const LatchWriteScope writing (*this);
    const uint32_t toggles = pendingLatchToggles.load();
    for (int n = 1; n <= 8; ++n)
    {
        const uint32_t bit = 1u << (n - 1);
        if ((toggles & bit) == 0)
            continue;
        if (auto* latch = parameters.getParameter (parameterIds[(size_t) ParamIndex::latch (n - 1)]))
        {
            latch->beginChangeGesture();
            // The bit goes right before its parameter turns, so the host's notification of the
            // write, and whatever a listener reads there, already sees the two agree. A flip the
            // audio thread made meanwhile stays pending, as it would with the bits taken at once.
            pendingLatchToggles.fetch_xor (bit);
            latch->setValueNotifyingHost (latch->getValue() >= 0.5f ? 0.0f : 1.0f);
            latch->endChangeGesture();
        }
    }
}

void NimbraProcessor::setUiPreferences (bool tooltips, bool lfoChart)
{
    JUCE_ASSERT_MESSAGE_THREAD
    tooltipsEnabled.exchange (tooltips);
    lfoChartVisible.exchange (lfoChart);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

// On the message thread the host hears of a program change or restore only after its call has
// returned. Once a host has attached an editor through its run loop, JUCE's Linux wrapper makes the
// host's GUI thread the message thread, and the wrapper would call the host's restartComponent at
// once, inside the host's own program or state call; Ardour 7.3 holds a lock there that its
// restartComponent waits for, and hangs for good. A program change's values reach the controller
// during the call (performEdit); a state restore's do not (the wrapper drops value changes inside
// IComponent::setState), and the controller learns them from the host's setComponentState. The
// posted notice tells the host to take the program; after a program, Ardour hears two timer rounds
// later that its preset is that program (while the values are the program's).
void NimbraProcessor::handleAsyncUpdate()
{
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
    if (std::exchange (programChosenOnMessageThread, false))
        hostValues.programShownToHost();
}

void NimbraProcessor::timerCallback()
{
    runTimerWork();
}

void NimbraProcessor::standDownTimer (bool down)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (down)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (timerWorkPeriodMs);
}

void NimbraProcessor::runTimerWork()
{
    JUCE_ASSERT_MESSAGE_THREAD
    midiMapping.applyPendingValues();

    hostValues.runTimerRound();

    const int changes = midiMapping.changeCounter.load (std::memory_order_relaxed);
    if (changes != lastMappingChangeCount)
    {
        lastMappingChangeCount = changes;
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    applyPendingLatchToggles();
}
