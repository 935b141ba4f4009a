#include "plugin/NimbraProcessor.h"

#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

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
      isArdour (hostType == juce::PluginHostType::Ardour)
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
    blockAnnounceWaitMs.store (juce::jmax (150, (int) std::ceil (3.0 * juce::jlimit (0.0, 10000.0, blockMs))),
                               std::memory_order_relaxed);
}

void NimbraProcessor::releaseResources()
{
    blockAnnounceWaitMs.store (0, std::memory_order_relaxed);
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
    announceValuesToHost();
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
    announceValuesToHost();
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

// Telling the host the values after a program change or state restore.
//
// JUCE's VST3 wrapper hands a parameter change to the host at once only on its message thread,
// and then as an edit of the plug-in's (performEdit): the wrapper's controller takes the value
// and the host's controls follow it (Ardour queues it back to the processor as well, behind any
// edit of its own it has not delivered yet). On Linux the message thread is a thread of the
// plug-in's own until a host attaches an editor through its run loop, so a host's program or
// state call arrives elsewhere: the wrapper then keeps each parameter's latest change in a slot
// and sends the slots to the host as output changes after the next process call, after that
// call's own parameter changes have been applied. Output changes refresh what the host reads of
// the plug-in, but not its controls (Ardour's generic window, its strip, its automation lanes and
// what its session stores). A program change fills those slots; a state restore made right after
// it (Ardour reopens a session that way) or a host edit delivered in the next call change the
// values without touching them, so the host would get the program's values back over the newer ones.
//
// So, off the message thread:
// - The first block after the change tells the host every current value again from the audio
//   thread: that refills every slot after the host's own changes of the same call are in, and the
//   flush after the block carries what the plug-in really holds.
// - After a program change, once a block has carried its values (or no block came for a while,
//   or the plug-in is not prepared), the timer work tells the host's controls every current value
//   from the message thread (performEdit). Reading them after the block means a host edit made
//   straight after the program is read too. A later program change makes it announce again; a
//   value that changes while it announces is announced once more. A state restore needs no such
//   announcement while no block has run since the program: the host hands the restored state to
//   the controller next (setComponentState), where JUCE reads every value and asks the host to
//   re-read them, and an announcement would only mark a freshly opened session as changed. After
//   a block the host holds the program's values, and the restored ones are announced too.
// - The host is never asked to re-read the values: the wrapper would ask it (a restart) while the
//   values the host reads from the controller are still the old ones, and Ardour then took those
//   over the program's or the restored ones.
//
// On the message thread the host hears of the program only after its call has returned. Once a
// host has attached an editor through its run loop, JUCE's Linux wrapper makes the host's GUI
// thread the message thread, and the wrapper then calls the host's restartComponent at once,
// inside the host's own program or state call; Ardour 7.3 holds a lock there that its
// restartComponent waits for, and hangs for good. A program change's values reach the
// controller during the call (performEdit); a state restore's do not (the wrapper drops value
// changes inside IComponent::setState), and the controller learns them from the host's
// setComponentState. The posted notice only tells the host to take the program.
void NimbraProcessor::notifyProgramChanged()
{
    notifyValuesReplaced (true);
}

void NimbraProcessor::notifyStateRestored (bool noBlockSinceLastRequest)
{
    // A restore cancels the announcement of a program whose values no block has told the host:
    // the host's re-read after setComponentState then finds every restored value that differs
    // from what it holds. Once a block has run after a program change (the wrapper hands the host
    // the program's values after every block, announced or not), the host holds those, and its
    // re-read would pass over the restored values equal to them while its controls still show
    // what came before: the restored values are announced to the controls then, as a program's are.
    const auto known = programsTheControlsKnow.load();
    const bool blocksToldNothingNewer = noBlockSinceLastRequest && (juce::int32) (programsCarriedByBlocks.load() - known) <= 0;
    notifyValuesReplaced (! blocksToldNothingNewer && programsOffThread.load() != known);
}

void NimbraProcessor::notifyValuesReplaced (bool announceToControls)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        triggerAsyncUpdate();
        return;
    }

    if (announceToControls)
    {
        programOffThreadSince.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
        programsOffThread.fetch_add (1);
    }
    else
    {
        programsTheControlsKnow.store (programsOffThread.load());
    }
    valuesForNextBlock.fetch_add (1);
}

void NimbraProcessor::handleAsyncUpdate()
{
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

void NimbraProcessor::announceValuesToHost()
{
    const bool refused = refusedValue.load (std::memory_order_relaxed);
    if (valuesForNextBlock.load (std::memory_order_relaxed) == 0 && ! refused)
        return;

    // A program change still writing its values: its slots are current; announce after it.
    const auto atRest = latchWriteSequenceAtRest();
    if (! atRest.has_value())
        return;
    const int sequence = *atRest;

    // Read before the exchange: a program change after it steps past this value.
    const auto programs = programsOffThread.load();
    const bool changed = valuesForNextBlock.exchange (0) != 0;
    if (! changed && ! (refused && refusedValue.exchange (false)))
        return;

    announceEveryValue();

    // A program change that began meanwhile may have had a slot overwritten: once more next block.
    if (programChangeCounter.load() != sequence)
        valuesForNextBlock.fetch_add (1);
    else if (changed)
        programsCarriedByBlocks.store (programs);
}

void NimbraProcessor::announceEveryValue()
{
    // The wrapper's listener only stores each value (no allocation); each parameter's listener
    // lock is taken once, as the wrapper does for every host change it applies.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void NimbraProcessor::announceEveryValueToHostControls()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto& all = getParameters();
    std::vector<float> told ((size_t) all.size());
    for (int i = 0; i < all.size(); ++i)
        all[i]->sendValueChangedMessageToListeners (told[(size_t) i] = all[i]->getValue());

    // A host that automates a parameter all the time changes it again and again: three rounds
    // cover a change that met the announcement without chasing the automation.
    for (int round = 0; round < 3; ++round)
    {
        bool again = false;
        for (int i = 0; i < all.size(); ++i)
        {
            const float now = all[i]->getValue();
            if (now != told[(size_t) i] && ! (std::isnan (now) && std::isnan (told[(size_t) i])))
            {
                all[i]->sendValueChangedMessageToListeners (told[(size_t) i] = now);
                again = true;
            }
        }
        if (! again)
            break;
    }
}

// Ardour takes every edit a plug-in announces for a change of the preset it loaded, and shows
// "* 05 Distortion" after the program's own values arrive (they come after its call returned).
// Told that the program list changed, Ardour 7.3 reads the program parameter and takes that
// program as its current, unchanged preset. Only Ardour: JUCE's own VST3 hosting rebuilds its
// list of program names on that call, on whatever thread makes it.
void NimbraProcessor::tellArdourItsPresetIsTheProgram()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* handler = isArdour.load() ? hostComponentHandler.load() : nullptr;
    if (handler == nullptr)
        return;

    // The SDK's iid, written out: its definition lives in JUCE's wrapper, which the standalone
    // application and the tests do not link.
    const Steinberg::TUID unitHandlerIid = INLINE_UID (0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
    void* unitHandler = nullptr;
    if (handler->queryInterface (unitHandlerIid, &unitHandler) != Steinberg::kResultOk || unitHandler == nullptr)
        return;

    // JUCE's wrapper names its one program list after the program parameter, 'prst'.
    constexpr Steinberg::Vst::ProgramListID programList = 0x70727374;
    auto* units = static_cast<Steinberg::Vst::IUnitHandler*> (unitHandler);
    units->notifyProgramListChange (programList, currentProgram.load());
    units->release();
}

void NimbraProcessor::setIHostApplication (Steinberg::FUnknown* host)
{
    // The SDK's iid, written out, as above.
    const Steinberg::TUID hostApplicationIid = INLINE_UID (0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
    void* application = nullptr;
    if (host == nullptr || host->queryInterface (hostApplicationIid, &application) != Steinberg::kResultOk || application == nullptr)
        return;

    auto* app = static_cast<Steinberg::Vst::IHostApplication*> (application);
    Steinberg::Vst::String128 name {};
    if (app->getName (name) == Steinberg::kResultOk)
    {
        name[127] = 0;
        if (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))).containsIgnoreCase ("Ardour"))
            isArdour.store (true);
    }
    app->release();
}

void NimbraProcessor::announceValuesToHostControls()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto now = juce::Time::getMillisecondCounter();
    const int wait = blockAnnounceWaitMs.load (std::memory_order_relaxed);
    const auto blocksHadTheirTurn = [now, wait] (juce::uint32 since) { return wait <= 0 || now - since >= (juce::uint32) wait; };

    // A refused value's wait starts when a round first sees it.
    if (! refusedValue.load())
        refusedValueSeenSince.reset();
    else if (! refusedValueSeenSince.has_value())
        refusedValueSeenSince = now;
    const bool refused = refusedValueSeenSince.has_value() && blocksHadTheirTurn (*refusedValueSeenSince)
                      && refusedValue.exchange (false);
    if (refused)
        refusedValueSeenSince.reset();

    // The current values, not the program's: a value the host set since then stays. The
    // blocks go first, so that what they carry never lands on the host after these.
    auto known = programsTheControlsKnow.load();
    const auto programs = programsOffThread.load();
    const bool programWaits = programs != known
                           && (programsCarriedByBlocks.load() == programs
                               || blocksHadTheirTurn (programOffThreadSince.load (std::memory_order_relaxed)));
    const auto atRest = programWaits ? latchWriteSequenceAtRest() : std::nullopt;

    if (atRest.has_value())
    {
        announceEveryValueToHostControls();
        tellArdourItsPresetIsTheProgram();
        // Only what no newer program change or restore has overtaken counts as known.
        if (programsOffThread.load() == programs && programChangeCounter.load() == *atRest)
            programsTheControlsKnow.compare_exchange_strong (known, programs);
    }
    else if (refused)
    {
        announceEveryValue();
    }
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

    announceValuesToHostControls();

    const int changes = midiMapping.changeCounter.load (std::memory_order_relaxed);
    if (changes != lastMappingChangeCount)
    {
        lastMappingChangeCount = changes;
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    }

    applyPendingLatchToggles();
}
