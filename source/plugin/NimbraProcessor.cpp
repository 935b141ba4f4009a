#include "plugin/NimbraProcessor.h"

#include <cstring>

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
      parameters (*this, nullptr, StateKeys::parameterTree, createParameterLayout()),
      midiMapping (parameters),
      presetLibrary (parameters, folderOverride),
      isAbletonLive (isAbletonLiveHost (hostType))
{
    initParameterPointers();
    controlSnapshot.reset();
    midiInputState.mapping = &midiMapping;
    startTimer (timerWorkPeriodMs);
}

NimbraProcessor::~NimbraProcessor()
{
    stopTimer();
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
}

void NimbraProcessor::releaseResources()
{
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

    const bool mainInputIsCv = isAbletonLive && extIn.getNumChannels() > 0
                            && (parameterPointers.isOn (ParamIndex::cvvoices) || parameterPointers.isOn (ParamIndex::cvdelay));
    const juce::AudioBuffer<float> noAudio;
    const auto& audioInput = mainInputIsCv ? noAudio : extIn;
    const auto* cvSource = mainInputIsCv ? &extIn : &cvIn;

    const int midiBase = juce::roundToInt (parameterPointers.load (ParamIndex::midibase));
    engine.render (audioInput, out, midiMessages, midiInputState, controlSnapshot,
                   pendingLatchToggles, midiBase, cvSource);

    outputPeak.store (measureOutputPeak (out), std::memory_order_relaxed);

    midiMessages.clear();
}

float NimbraProcessor::measureOutputPeak (const juce::AudioBuffer<float>& out) noexcept
{
    if (out.getNumChannels() == 0 || out.getNumSamples() == 0 || out.hasBeenCleared())
        return 0.0f;
    return out.getMagnitude (0, 0, out.getNumSamples());
}

//==================================================================================================
bool NimbraProcessor::readSoundingLatches (bool (&states)[8]) const noexcept
{
    const int start = programChangeCounter.load (std::memory_order_acquire);
    if ((start & 1) != 0)
        return false;

    const uint32_t pending = pendingLatchToggles.load (std::memory_order_relaxed);
    for (int i = 0; i < 8; ++i)
        states[i] = parameterPointers.isOn (ParamIndex::latch (i)) != (((pending >> i) & 1u) != 0);

    std::atomic_thread_fence (std::memory_order_acquire);
    return programChangeCounter.load (std::memory_order_relaxed) == start;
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

void NimbraProcessor::applyPendingLatchToggles()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (pendingLatchToggles.load (std::memory_order_relaxed) == 0)
        return;

    programChangeCounter.fetch_add (1);
    const uint32_t toggles = pendingLatchToggles.exchange (0);
    for (int n = 1; n <= 8; ++n)
    {
        if ((toggles & (1u << (n - 1))) == 0)
            continue;
        if (auto* latch = parameters.getParameter (parameterIds[(size_t) ParamIndex::latch (n - 1)]))
        {
            latch->beginChangeGesture();
            latch->setValueNotifyingHost (latch->getValue() >= 0.5f ? 0.0f : 1.0f);
            latch->endChangeGesture();
        }
    }
    programChangeCounter.fetch_add (1);
}

void NimbraProcessor::setUiPreferences (bool tooltips, bool lfoChart)
{
    JUCE_ASSERT_MESSAGE_THREAD
    tooltipsEnabled.exchange (tooltips);
    lfoChartVisible.exchange (lfoChart);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void NimbraProcessor::notifyProgramChanged()
{
    // JUCE's VST3 wrapper hands a parameter change to the host's side of the plug-in at once only
    // on its message thread. On Linux that is a thread of the plug-in's own until an editor opens,
    // so a host's program or state call arrives elsewhere: the wrapper then holds the changes
    // back until after the next processed block, while the host, told to re-read the values,
    // reads the old ones. The timer announces the values again from the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        hostValuesStale.store (true);
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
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

    // The current values, not the program's: a value the host set since then stays.
    if (hostValuesStale.exchange (false))
        for (auto* parameter : getParameters())
            parameter->sendValueChangedMessageToListeners (parameter->getValue());

    const int changes = midiMapping.changeCounter.load (std::memory_order_relaxed);
    if (changes != lastMappingChangeCount)
    {
        lastMappingChangeCount = changes;
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    applyPendingLatchToggles();
}
