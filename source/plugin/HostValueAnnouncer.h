#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

/** Tells the host every parameter's value again after the plug-in replaced them where the host
    could not follow: a program change or state restore made off the plug-in's message thread,
    or a value a parameter refused.

    Why. JUCE 7.0.5's VST3 wrapper hands a change made on the message thread to the host as an edit
    of the plug-in's (performEdit: the host's controls follow it, and Ardour queues it back to the
    processor's next block). A change made elsewhere only fills a slot that goes to the host as an
    output change after the next block, which refreshes the host's internal copy of the value but
    not its controls. While the wrapper is inside IComponent::setState every change is dropped, on
    any thread, and the processor hears of the restore only after that window opened. The host's
    setComponentState re-read then skips every value equal to its copy, so a control whose copy a
    block refreshed keeps what it showed before, unless the plug-in tells it.

    So there are two announcements:
    - the blocks' (audio thread): the first block after an off-thread change tells every current
      value once, after the host's own changes of that call are in, so the host's copy ends on what
      the plug-in holds;
    - the controls' (message thread, runTimerRound): after an off-thread program change, and after
      an off-thread restore unless the instance has neither run a block nor told the controls
      anything (Ardour reopening a session: the host's copy and controls are still what it read at
      load, and an announcement would only mark the session changed), every current value is told
      by performEdit, once a block has carried the change or none came within blockWaitMs.

    Counters, each with one kind of writer:
    - changesBegun / changesEnded: stepped by an off-thread program change or restore before its
      first write and after its last (by then leftValues holds what its thread wrote);
    - blockRequests: requests for the blocks' announcement (changes add, the audio thread takes
      them all), and a bit that stays until the first block runs;
    - carriedByBlocks: the changesEnded count the blocks' announcement last carried (audio thread);
    - controlsWanted: the changesEnded count whose values the controls must learn, 0 for none
      (changes store it; a complete round clears it with a compare-exchange).

    Interleavings the controls' announcement guarantees (R: a round of runTimerRound; C: an
    off-thread change; E: the host queueing a value R sent back into the processor):

    | what happens                                        | what follows                                    |
    |-----------------------------------------------------|-------------------------------------------------|
    | C is writing when R starts (begun != ended)         | R waits for the next round                      |
    | C begins while R sends (between any two values)     | R stops; it is not complete, and the next round |
    |                                                     | announces again, every value                    |
    | C writes value i while R is inside the send of i    | C's value is in place at once (only its notice  |
    | (the host holds the plug-in's performEdit)          | waits for JUCE's lock of i); R reads i again    |
    | C's window opened unseen (inside setState, before   | C is a restore after R told something, so it    |
    | the processor heard of it) and R's edits vanished   | wants the controls told: the next round does    |
    | R read value i before C and sent it after C         | the next round finds value i still or again as  |
    | (then E brought it back into the processor)         | R sent it and puts back what C left             |
    | E brings back a value R sent i while R still reads  | R does not chase it: it sends nothing that it   |
    | i again (R sent a newer value since)                | sent i already, and the host applies the newer  |
    | a host edit lands between R's read and send of i    | R reads i again after sending and sends a value |
    |                                                     | it has not sent i yet (three times at most)     |
    | C is a restore into an instance that never ran a    | nothing is told to the controls, and a pending  |
    | block nor told the controls anything                | program announcement is dropped                 |
    | a block and R                                       | a block's announcement never lands after R's:   |
    |                                                     | R waits until a block carried C (or the wait)   |

    A complete round in Ardour, and a program chosen on the message thread one round after the
    host heard of it, tell Ardour that its preset is the program (notifyProgramListChange), only
    while every value is the program's. Nothing here is sent from inside a host's call, and the
    plug-in never asks the host to restart. */
class HostValueAnnouncer : private juce::AudioProcessorParameter::Listener
{
public:
    /** What the announcer asks of its processor. */
    struct Processor
    {
        virtual ~Processor() = default;
        /** Any thread: the latch sequence count while no latch writer works, else nothing. */
        virtual std::optional<int> latchSequenceAtRest() const noexcept = 0;
        /** Any thread: the latch sequence count now. */
        virtual int latchSequence() const noexcept = 0;
        /** Message thread: whether every parameter holds the current factory program's value. */
        virtual bool holdsTheCurrentProgram() = 0;
        /** Any thread: the current factory program's index. */
        virtual int currentProgramIndex() const noexcept = 0;
    };

    /** refusedValue: raised by a parameter that refused a non-finite value, on any thread. */
    HostValueAnnouncer (juce::AudioProcessor& audioProcessor, Processor& processor,
                        std::atomic<bool>& refusedValue, bool hostIsArdour);
    ~HostValueAnnouncer() override;

    //==============================================================================================
    // The host's program or state thread, off the message thread.

    /** Before the first value of a program change or restore is written: from here to its end
        the values this thread writes are what the change leaves. */
    void changeBegins();
    /** After the last value of a program change is in place. */
    void programChangeEnded();
    /** After the last value of a restore is in place. */
    void restoreEnded();

    //==============================================================================================
    /** Message thread, from the message loop: the host was told of a program chosen on the message
        thread (its values reached the host during the call); a later round tells Ardour. */
    void programShownToHost() noexcept;

    /** Audio thread, first thing in every block: the blocks' announcement (see the class). */
    void announceFromBlock() noexcept;

    /** Message thread, every round of the processor's timer work: the controls' announcement. */
    void runTimerRound();

    /** Prepare or release (message thread or the host's set-up thread): how long the controls'
        announcement leaves to the blocks, in ms; 0 while no block is coming. */
    void setBlockWaitMs (int milliseconds) noexcept { blockWaitMs.store (milliseconds, std::memory_order_relaxed); }

    //==============================================================================================
    /** The host's thread, as JUCE's VST3 wrapper connects the controller: the host's component
        handler (null elsewhere), referenced for as long as it is kept. */
    void setComponentHandler (Steinberg::FUnknown* handler) noexcept;
    /** The host's thread, likewise: the host application, asked whether it is Ardour (its
        headless session runner has a process name JUCE does not know). */
    void setHostApplication (Steinberg::FUnknown* host);

private:
    /** Audio or message thread: tells the host every parameter's current value once. */
    void announceEveryValue();
    /** Message thread: one controls' announcement; false when a change overtook it. */
    bool announceToControls (juce::uint32 begun, bool putBackEchoes);
    /** Message thread: in Ardour, while every value is the program's, tells it so. */
    void tellArdourItsPresetIsTheProgram();
    /** Any thread: the end of a change; wantsControls: whether the controls must learn it. */
    void changeEnded (bool wantsControls);
    /** Any thread, for every value a parameter is given: the thread of a change notes it as the
        value the change leaves; on any other thread (a host bringing back an announced value, or
        automating on the audio thread) it returns at once. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessor& audioProcessor;
    Processor& processor;
    std::atomic<bool>& refusedValue;
    const int numParameters;

    static constexpr juce::uint32 noBlockYet = 0x80000000u;

    /** Counts of off-thread changes begun and ended (seq_cst, rare); see the class. */
    std::atomic<juce::uint32> changesBegun { 0 }, changesEnded { 0 };
    /** The values the latest change left, normalised: taken as it begins and as its thread writes
        them (relaxed), read by the message thread after loading changesEnded. */
    std::unique_ptr<std::atomic<float>[]> leftValues;
    /** Requests for the blocks' announcement plus noBlockYet: changes fetch-add, the audio thread
        loads it relaxed every block and exchanges it with 0 when it is not 0 (seq_cst, rare). */
    std::atomic<juce::uint32> blockRequests { noBlockYet };
    /** The changesEnded count the blocks' announcement last carried whole: audio thread stores,
        message thread loads (seq_cst, rare). */
    std::atomic<juce::uint32> carriedByBlocks { 0 };
    /** The changesEnded count whose values the controls must learn, 0 for none: changes store,
        a complete round compare-exchanges it with 0 (seq_cst, rare). */
    std::atomic<juce::uint32> controlsWanted { 0 };
    /** Millisecond counter of the latest change's end: stored (relaxed) before changesEnded steps. */
    std::atomic<juce::uint32> changeEndedAt { 0 };
    /** Set (seq_cst) by the first round that tells the controls anything; read by restores. */
    std::atomic<bool> controlsTold { false };
    /** Stored by prepare and release, loaded by the timer (relaxed). */
    std::atomic<int> blockWaitMs { 0 };

    // Message thread only.
    /** How often a round sends a value again that changed while it was sent: a host that
        automates a parameter all the time changes it again and again, and three re-reads cover an
        edit that met the announcement without chasing the automation. */
    static constexpr int resendsPerValue = 3;

    /** The values one round sent a parameter, oldest first: its first send and the re-sends. */
    struct Sent
    {
        float values[1 + resendsPerValue];
        int count = 0;
        bool contains (float value) const noexcept;
        void add (float value) noexcept;
    };
    std::vector<Sent> sentValues;                    // what the last round sent each parameter
    juce::uint32 endedAtLastCompleteRound = 0;       // changesEnded when a round last completed
    bool roundWasOvertaken = false;                  // the last round stopped for a change
    int roundsSinceProgramShown = -1;                // -1: no program chosen on the message thread waits
    std::optional<juce::uint32> refusedValueSeenSince;

    /** Whether the host is Ardour: by its process name from the start, or by the name its VST3
        host application gives (stored by setHostApplication, loaded by the timer; seq_cst, rare). */
    std::atomic<bool> isArdour;
    /** The host's component handler, referenced while kept: exchanged by setComponentHandler,
        loaded by the timer (seq_cst, rare). */
    std::atomic<Steinberg::FUnknown*> componentHandler { nullptr };

    JUCE_DECLARE_NON_COPYABLE (HostValueAnnouncer)
};
