#include "plugin/HostValueAnnouncer.h"

#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>
#include <iterator>
#include <limits>

namespace
{
    bool same (float a, float b) noexcept
    {
        return a == b || (std::isnan (a) && std::isnan (b));
    }

    /** A value a change wrote against what its parameter stores of it (a range's snap moves a
        value by a float's rounding at most). */
    bool near (float a, float b) noexcept
    {
        return std::abs (a - b) <= 1.0e-6f || same (a, b);
    }

    /** The announcer whose change this thread is writing, if any. */
    thread_local const HostValueAnnouncer* changeWrittenOnThisThread = nullptr;

    // The SDK's iids, written out: their definitions live in JUCE's wrapper, which the standalone
    // application and the tests do not link.
    const Steinberg::TUID unitHandlerIid = INLINE_UID (0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
    const Steinberg::TUID hostApplicationIid = INLINE_UID (0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

    // JUCE's wrapper names its one program list after the program parameter, 'prst'.
    constexpr Steinberg::Vst::ProgramListID programList = 0x70727374;
}

HostValueAnnouncer::HostValueAnnouncer (juce::AudioProcessor& audioProcessorIn, Processor& processorIn,
                                        std::atomic<bool>& refusedValueIn, bool hostIsArdour)
    : audioProcessor (audioProcessorIn),
      processor (processorIn),
      refusedValue (refusedValueIn),
      numParameters (audioProcessorIn.getParameters().size()),
      leftValues (new std::atomic<float>[(size_t) numParameters]),
      sentValues ((size_t) numParameters),
      isArdour (hostIsArdour)
{
    const auto& all = audioProcessorIn.getParameters();
    for (int i = 0; i < numParameters; ++i)
    {
        leftValues[(size_t) i].store (std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
        // For good, before any block: a change cannot add it, as the message thread may hold a
        // parameter's listener lock for as long as a host keeps one of its sends.
        all[i]->addListener (this);
    }
}

HostValueAnnouncer::~HostValueAnnouncer()
{
    for (auto* parameter : audioProcessor.getParameters())
        parameter->removeListener (this);
    setComponentHandler (nullptr);
}

//==================================================================================================
void HostValueAnnouncer::changeBegins()
{
    changesBegun.fetch_add (1);
    // What the change leaves is what its own thread writes, heard as it writes it: read back at
    // its end, a value a host brought back into the processor meanwhile would pass for the change's.
    const auto& all = audioProcessor.getParameters();
    for (int i = 0; i < numParameters; ++i)
        leftValues[(size_t) i].store (all[i]->getValue(), std::memory_order_relaxed);
    changeWrittenOnThisThread = this;
}

void HostValueAnnouncer::parameterValueChanged (int parameterIndex, float newValue)
{
    if (changeWrittenOnThisThread == this && juce::isPositiveAndBelow (parameterIndex, numParameters))
        leftValues[(size_t) parameterIndex].store (newValue, std::memory_order_relaxed);
}

void HostValueAnnouncer::programChangeEnded()
{
    changeEnded (true);
}

void HostValueAnnouncer::restoreEnded()
{
    // An instance that never ran a block nor told the controls anything: the host's copy and its
    // controls still hold what it read at load, and its re-read after the restore finds every
    // restored value that differs.
    const bool blocksHaveRun = (blockRequests.load() & noBlockYet) == 0;
    changeEnded (blocksHaveRun || controlsTold.load());
}

void HostValueAnnouncer::changeEnded (bool wantsControls)
{
    changeWrittenOnThisThread = nullptr;
    changeEndedAt.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
    const auto ended = changesEnded.fetch_add (1) + 1;
    // The latest change decides: a restore that wants nothing drops a program's pending announcement.
    controlsWanted.store (wantsControls ? juce::jmax (ended, (juce::uint32) 1) : 0);
    blockRequests.fetch_add (1);
}

void HostValueAnnouncer::programShownToHost() noexcept
{
    JUCE_ASSERT_MESSAGE_THREAD
    roundsSinceProgramShown = 0;
}

//==================================================================================================
void HostValueAnnouncer::announceFromBlock() noexcept
{
    const bool refused = refusedValue.load (std::memory_order_relaxed);
    if (blockRequests.load (std::memory_order_relaxed) == 0 && ! refused)
        return;

    // A program change still writing its values: its slots are current; announce after it.
    const auto atRest = processor.latchSequenceAtRest();
    if (! atRest.has_value())
        return;

    // Read before the exchange: a change that ends after it steps past this value.
    const auto ended = changesEnded.load();
    const bool changed = (blockRequests.exchange (0) & ~noBlockYet) != 0;
    if (! changed && ! (refused && refusedValue.exchange (false)))
        return;

    announceEveryValue();

    // A program change that began meanwhile may have had a slot overwritten: once more next block.
    if (processor.latchSequence() != *atRest)
        blockRequests.fetch_add (1);
    else if (changed)
        carriedByBlocks.store (ended);
}

void HostValueAnnouncer::announceEveryValue()
{
    // The wrapper's listener only stores each value off the message thread (no allocation); each
    // parameter's listener lock is taken once, as the wrapper does for every host change it applies.
    for (auto* parameter : audioProcessor.getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

//==================================================================================================
void HostValueAnnouncer::runTimerRound()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto now = juce::Time::getMillisecondCounter();
    const int wait = blockWaitMs.load (std::memory_order_relaxed);
    const auto blocksHadTheirTurn = [now, wait] (juce::uint32 since) { return wait <= 0 || now - since >= (juce::uint32) wait; };

    // A refused value's wait starts when a round first sees it (the audio thread reads no clock).
    if (! refusedValue.load())
        refusedValueSeenSince.reset();
    else if (! refusedValueSeenSince.has_value())
        refusedValueSeenSince = now;
    const bool refused = refusedValueSeenSince.has_value() && blocksHadTheirTurn (*refusedValueSeenSince)
                      && refusedValue.exchange (false);
    if (refused)
        refusedValueSeenSince.reset();

    bool announced = false;
    const auto wanted = controlsWanted.load();
    if (wanted != 0 || roundWasOvertaken)
    {
        const auto begun = changesBegun.load();
        const auto ended = changesEnded.load();
        // The blocks go first, so that what they carry never lands on the host after this.
        const bool blocksCarriedIt = (juce::int32) (carriedByBlocks.load() - ended) >= 0
                                  || blocksHadTheirTurn (changeEndedAt.load (std::memory_order_relaxed));
        if (begun == ended && blocksCarriedIt)
        {
            if (announceToControls (begun, ended != endedAtLastCompleteRound) && changesBegun.load() == begun)
            {
                roundWasOvertaken = false;
                endedAtLastCompleteRound = ended;
                auto expected = wanted;
                controlsWanted.compare_exchange_strong (expected, 0);
                announced = true;
                tellArdourItsPresetIsTheProgram();
            }
            else
            {
                roundWasOvertaken = true;
            }
        }
    }

    if (refused && ! announced)
        announceEveryValue();

    if (roundsSinceProgramShown >= 0 && ++roundsSinceProgramShown >= 2)
    {
        roundsSinceProgramShown = -1;
        tellArdourItsPresetIsTheProgram();
    }
}

bool HostValueAnnouncer::announceToControls (juce::uint32 begun, bool putBackEchoes)
{
    // A restore that ends from here on wants the controls told (its window may swallow these).
    controlsTold.store (true);

    const auto& all = audioProcessor.getParameters();
    for (int i = 0; i < numParameters; ++i)
    {
        if (changesBegun.load() != begun)
            return false;

        auto* parameter = all[i];
        auto& sent = sentValues[(size_t) i];
        const float value = parameter->getValue();
        const float left = leftValues[(size_t) i].load (std::memory_order_relaxed);

        // A value a round sent before the latest change, still or again in the parameter after it,
        // is that round's edit come back (a host queues the plug-in's edits back to its processor):
        // the change's value goes back in, and to the host.
        const bool echo = putBackEchoes && sent.contains (value) && ! near (value, left) && std::isfinite (left);
        sent.count = 0;
        if (echo)
        {
            parameter->setValueNotifyingHost (left);
            sent.add (left);
        }
        else
        {
            parameter->sendValueChangedMessageToListeners (value);
            sent.add (value);
        }

        // A host edit that landed between the read and the send: the newer value goes last. A value
        // sent already is no news to the host: the host's own edit, or one of these sends come back
        // before the host applied the newer one sent after it.
        for (int again = 0; again < resendsPerValue; ++again)
        {
            const float current = parameter->getValue();
            if (sent.contains (current))
                break;
            parameter->sendValueChangedMessageToListeners (current);
            sent.add (current);
        }
    }
    return true;
}

// Ardour takes every edit a plug-in announces for a change of the preset it loaded, and shows
// "* 05 Distortion" after the program's own values arrive (they come after its call returned).
// Told that the program list changed, Ardour 7.3 reads the program parameter and takes that
// program as its current, unchanged preset, whatever the values: so only while they are the
// program's. Only Ardour: JUCE's own VST3 hosting rebuilds its list of program names on that
// call, on whatever thread makes it.
void HostValueAnnouncer::tellArdourItsPresetIsTheProgram()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* handler = isArdour.load() ? componentHandler.load() : nullptr;
    if (handler == nullptr || ! processor.holdsTheCurrentProgram())
        return;

    void* unitHandler = nullptr;
    if (handler->queryInterface (unitHandlerIid, &unitHandler) != Steinberg::kResultOk || unitHandler == nullptr)
        return;
    auto* units = static_cast<Steinberg::Vst::IUnitHandler*> (unitHandler);
    units->notifyProgramListChange (programList, processor.currentProgramIndex());
    units->release();
}

bool HostValueAnnouncer::Sent::contains (float value) const noexcept
{
    for (int i = 0; i < count; ++i)
        if (same (values[i], value))
            return true;
    return false;
}

void HostValueAnnouncer::Sent::add (float value) noexcept
{
    if (count < (int) std::size (values))
        values[count++] = value;
}

//==================================================================================================
void HostValueAnnouncer::setComponentHandler (Steinberg::FUnknown* handler) noexcept
{
    if (handler != nullptr)
        handler->addRef();
    if (auto* previous = componentHandler.exchange (handler))
        previous->release();
}

void HostValueAnnouncer::setHostApplication (Steinberg::FUnknown* host)
{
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
