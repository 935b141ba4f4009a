// The built module in a host that behaves like Ardour 7.3 with no editor open: blocks run on a
// process thread, the host's controls follow the plug-in's performEdit calls and its
// restartComponent (kParamValuesChanged), and output parameter changes refresh only the host's
// internal copy of each value. With no editor, JUCE's Linux wrapper runs its message thread on a
// thread of the plug-in's own, so every call the test makes arrives off that thread.
//
// This program links no JUCE, only the VST3 SDK's interface headers, as a host would.

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/Vst3SdkHost.h"

using namespace Steinberg;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace
{
    // How long the plug-in's own thread may take to tell the host on a loaded machine; a passing
    // run stops as soon as the values are there.
    constexpr milliseconds settleLimit { 10000 };
    // How long the host keeps running after that, so that a call posted later still lands.
    constexpr milliseconds afterwards { 300 };
    // Values pass through float in the plug-in and through text in its state.
    constexpr double tolerance = 1.0e-4;

    bool near (double a, double b) { return std::abs (a - b) < tolerance; }

    //==============================================================================================
    // The host's parameter changes: what it hands the processor with a block, and what it gets back.

    class ParamValueQueue : public HostObject<Vst::IParamValueQueue, Vst::IParamValueQueue_iid>
    {
    public:
        explicit ParamValueQueue (Vst::ParamID idIn) : id (idIn) {}

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
        {
            if (index < 0 || index >= (int32) points.size())
                return kInvalidArgument;
            sampleOffset = points[(size_t) index].first;
            value = points[(size_t) index].second;
            return kResultOk;
        }

        tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
        {
            index = (int32) points.size();
            points.emplace_back (sampleOffset, value);
            return kResultOk;
        }

        const std::vector<std::pair<int32, Vst::ParamValue>>& all() const { return points; }

    private:
        Vst::ParamID id;
        std::vector<std::pair<int32, Vst::ParamValue>> points;
    };

    class ParameterChanges : public HostObject<Vst::IParameterChanges, Vst::IParameterChanges_iid>
    {
    public:
        int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
        }

        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
        {
            for (size_t i = 0; i < queues.size(); ++i)
                if (queues[i]->getParameterId() == id)
                {
                    index = (int32) i;
                    return queues[i].get();
                }
            index = (int32) queues.size();
            queues.push_back (std::make_unique<ParamValueQueue> (id));
            return queues.back().get();
        }

        const std::vector<std::unique_ptr<ParamValueQueue>>& all() const { return queues; }

    private:
        std::vector<std::unique_ptr<ParamValueQueue>> queues;
    };

    /** One value the host received, by which path. */
    struct Received
    {
        std::string path;   // "performEdit", "output", "restart", or the host's own edit
        double value;
        Clock::time_point when;
    };

    /** The host's side of the controller, as Ardour 7.3 has it: a control and an internal copy of
        every value, and the edits queued for the processor's next block. */
    class ArdourLikeHandler : public HostObject<Vst::IComponentHandler, Vst::IComponentHandler_iid>
    {
    public:
        void setController (Vst::IEditController* c, std::vector<Vst::ParamID> ids)
        {
            controller = c;
            allParameters = std::move (ids);
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto id : allParameters)
                copy[id] = controls[id] = controller->getParamNormalized (id);
        }

        /** The test's own edit, as a host control moved by the user. */
        void hostEdit (Vst::ParamID id, double value)
        {
            controller->setParamNormalized (id, value);
            const std::lock_guard<std::mutex> lock (mutex);
            copy[id] = controls[id] = value;
            history[id].push_back ({ hostEditPath, value, Clock::now() });
            queued.emplace_back (id, value);
        }

        std::vector<std::pair<Vst::ParamID, double>> takeQueued()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return std::exchange (queued, {});
        }

        void receiveOutput (const ParameterChanges& changes)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto now = Clock::now();
            for (const auto& queue : changes.all())
                for (const auto& point : queue->all())
                {
                    copy[queue->getParameterId()] = point.second;
                    history[queue->getParameterId()].push_back ({ "output", point.second, now });
                }
        }

        std::optional<double> control (Vst::ParamID id) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = controls.find (id);
            return found == controls.end() ? std::nullopt : std::optional<double> (found->second);
        }

        std::optional<double> lastByPerformEdit (Vst::ParamID id) const { return last (id, "performEdit"); }
        std::optional<double> lastReceived (Vst::ParamID id) const { return last (id, ""); }

        /** Every value received for the parameter, oldest first, for failure messages. */
        std::string historyOf (Vst::ParamID id) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            std::string text;
            const auto found = history.find (id);
            if (found != history.end())
                for (const auto& r : found->second)
                    text += " (" + r.path + " " + std::to_string (r.value) + ")";
            const auto c = controls.find (id);
            return (text.empty() ? " nothing" : text) + "; control " + (c == controls.end() ? "none" : std::to_string (c->second));
        }

        tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

        tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            copy[id] = controls[id] = value;
            history[id].push_back ({ "performEdit", value, Clock::now() });
            // Ardour hands an edit of the plug-in's back to its processor.
            queued.emplace_back (id, value);
            return kResultOk;
        }

        tresult PLUGIN_API restartComponent (int32 flags) override
        {
            if ((flags & Vst::kParamValuesChanged) == 0 || controller == nullptr)
                return kResultOk;
            // Read outside the lock: the controller is the plug-in's, and may take locks of its own.
            std::vector<double> values;
            for (auto id : allParameters)
                values.push_back (controller->getParamNormalized (id));

            const std::lock_guard<std::mutex> lock (mutex);
            const auto now = Clock::now();
            for (size_t i = 0; i < allParameters.size(); ++i)
            {
                const auto id = allParameters[i];
                if (copy[id] == values[i])
                    continue;
                copy[id] = controls[id] = values[i];
                history[id].push_back ({ "restart", values[i], now });
                queued.emplace_back (id, values[i]);
            }
            return kResultOk;
        }

    private:
        // Shown in the histories for context; not a value the host received from the plug-in.
        static constexpr const char* hostEditPath = "host edit";

        std::optional<double> last (Vst::ParamID id, const std::string& path) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = history.find (id);
            if (found == history.end())
                return std::nullopt;
            for (auto r = found->second.rbegin(); r != found->second.rend(); ++r)
                if (path.empty() ? r->path != hostEditPath : r->path == path)
                    return r->value;
            return std::nullopt;
        }

        mutable std::mutex mutex;
        Vst::IEditController* controller = nullptr;
        std::vector<Vst::ParamID> allParameters;
        std::map<Vst::ParamID, double> controls, copy;
        std::map<Vst::ParamID, std::vector<Received>> history;
        std::vector<std::pair<Vst::ParamID, double>> queued;
    };

    /** A parameter the tests follow, by title, with its id in the plug-in's state. */
    struct Followed
    {
        const char* title;
        const char* stateId;
        double distortion;   // what the program "05 Distortion" sets
        double restored;     // what the saved session holds
    };

    constexpr Followed followed[] {
        { "Drive", "distdrive", 0.6, 0.6 },
        { "Dist Mix", "distmix", 0.7, 0.25 },
        { "Delay Time 1", "dlytime1", 0.55, 0.3 },
        { "Delay Time 2", "dlytime2", 0.7, 0.7 },
        { "Delay FB", "dlyfb", 0.33, 0.33 },
        { "Delay Mix", "dlymix", 0.5, 0.5 },
        { "Volume", "volume", 0.75, 0.8 },
    };

    constexpr int organ = 0, distortion = 4;

    /** A value of the plug-in's state ("VC2!", a 32-bit little-endian length, then XML). */
    std::optional<double> stateValue (const MemoryStream& state, const std::string& stateId)
    {
        const auto& bytes = state.contents();
        if (bytes.size() < 8 || std::memcmp (bytes.data(), "VC2!", 4) != 0)
            return std::nullopt;
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= (uint32_t) (unsigned char) bytes[(size_t) (4 + i)] << (8 * i);
        const std::string xml (bytes.data() + 8, std::min ((size_t) length, bytes.size() - 8));
        const std::string key = "<PARAM id=\"" + stateId + "\" value=\"";
        const auto at = xml.find (key);
        if (at == std::string::npos)
            return std::nullopt;
        return std::strtod (xml.c_str() + at + key.size(), nullptr);
    }
}

//==================================================================================================
/** One instance as Ardour runs it with no editor: loaded, created, initialised, connected, given the
    component's state and a component handler, processing with blocks from a thread of the host's. */
class Vst3HostControls : public HostTest
{
protected:
    Vst3HostControls() : HostTest ("Quillmar controller test host") {}

    void SetUp() override
    {
        loadInstance (handler);
        if (HasFatalFailure())
            return;
        findParameters();
        if (HasFatalFailure())
            return;
        startProcessing();
    }

    void TearDown() override
    {
        running = false;
        if (processThread.joinable())
            processThread.join();
        if (processor != nullptr)
        {
            if (processing)
                processor->setProcessing (false);
            processor->release();
        }
        if (active)
            component->setActive (false);

        unloadInstance();
    }

    /** Chooses a factory program through the program parameter, as Ardour's preset list does. */
    void chooseProgram (int index)
    {
        controller->setParamNormalized (programParameter, (double) index / programSteps);
    }

    void pauseBlocks (bool paused) { blocksPaused = paused; }

    std::atomic<int> blocksDone { 0 };

    template <typename Condition>
    static bool waitUntil (Condition done, milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (! done())
        {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for (milliseconds (5));
        }
        return true;
    }

    bool controlsShowDistortion() const
    {
        return std::all_of (std::begin (followed), std::end (followed), [this] (const Followed& p) {
            const auto value = handler.control (idOf (p));
            return value.has_value() && near (*value, p.distortion);
        });
    }

    bool performEditsCarriedDistortion() const
    {
        return std::all_of (std::begin (followed), std::end (followed), [this] (const Followed& p) {
            const auto value = handler.lastByPerformEdit (idOf (p));
            return value.has_value() && near (*value, p.distortion);
        });
    }

    /** What the host received for every followed parameter, for failure messages. */
    std::string histories() const
    {
        std::string text;
        for (const auto& p : followed)
            text += std::string ("\n    ") + p.title + ":" + handler.historyOf (idOf (p));
        return text;
    }

    Vst::ParamID idOf (const Followed& p) const { return ids.at (p.title); }

    MemoryStream savedState() const
    {
        MemoryStream state;
        EXPECT_EQ (component->getState (&state), kResultOk);
        return state;
    }

    /** The host's last received value, its control and the plug-in's state all hold `expected`. */
    void expectEverywhere (const Followed& p, double expected, const MemoryStream& plugInState) const
    {
        const auto id = idOf (p);
        const auto last = handler.lastReceived (id);
        EXPECT_TRUE (last.has_value() && near (*last, expected))
            << p.title << ": the last value the host received is not " << expected << ";" << histories();
        const auto control = handler.control (id);
        EXPECT_TRUE (control.has_value() && near (*control, expected))
            << p.title << ": the host's control does not show " << expected << ";" << histories();
        const auto held = stateValue (plugInState, p.stateId);
        EXPECT_TRUE (held.has_value() && near (*held, expected))
            << p.title << ": the plug-in holds " << (held.has_value() ? std::to_string (*held) : "nothing")
            << ", not " << expected << ";" << histories();
    }

    ArdourLikeHandler handler;
    Vst::ParamID programParameter = 0;
    double programSteps = 0.0;
    std::map<std::string, Vst::ParamID> ids;

private:
    void findParameters()
    {
        std::vector<Vst::ParamID> all;
        bool foundProgram = false;
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
            all.push_back (info.id);
            ids[narrow (info.title)] = info.id;
            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
            {
                programParameter = info.id;
                programSteps = info.stepCount;
                foundProgram = true;
            }
        }
        ASSERT_TRUE (foundProgram) << "no parameter is flagged kIsProgramChange";
        ASSERT_EQ (programSteps, 4.0) << "five factory programs";
        for (const auto& p : followed)
            ASSERT_EQ (ids.count (p.title), 1u) << "no parameter is titled \"" << p.title << "\"";
        handler.setController (controller, all);
    }

    void startProcessing()
    {
        ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&processor)), kResultOk);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 44100.0 };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);

        for (auto direction : { Vst::kInput, Vst::kOutput })
        {
            auto& buses = direction == Vst::kInput ? inputs : outputs;
            for (int32 bus = 0; bus < component->getBusCount (Vst::kAudio, direction); ++bus)
            {
                Vst::BusInfo info {};
                ASSERT_EQ (component->getBusInfo (Vst::kAudio, direction, bus, info), kResultOk);
                // The main buses, and whatever the plug-in has active by default.
                const bool on = info.busType == Vst::kMain || (info.flags & Vst::BusInfo::kDefaultActive) != 0;
                component->activateBus (Vst::kAudio, direction, bus, on);
                buses.push_back (std::vector<std::vector<float>> ((size_t) info.channelCount, std::vector<float> (blockSize)));
            }
        }
        for (auto& buses : { &inputs, &outputs })
            for (auto& bus : *buses)
            {
                auto& pointers = channelPointers.emplace_back();
                for (auto& channel : bus)
                    pointers.push_back (channel.data());
            }

        ASSERT_EQ (component->setActive (true), kResultOk);
        active = true;
        processor->setProcessing (true);   // JUCE answers kNotImplemented; hosts go on
        processing = true;

        running = true;
        processThread = std::thread ([this] { processLoop(); });
    }

    void processLoop()
    {
        std::vector<Vst::AudioBusBuffers> in (inputs.size()), out (outputs.size());
        for (size_t i = 0; i < in.size(); ++i)
        {
            in[i].numChannels = (int32) inputs[i].size();
            in[i].channelBuffers32 = channelPointers[i].data();
        }
        for (size_t i = 0; i < out.size(); ++i)
        {
            out[i].numChannels = (int32) outputs[i].size();
            out[i].channelBuffers32 = channelPointers[inputs.size() + i].data();
        }

        while (running)
        {
            std::this_thread::sleep_for (milliseconds (10));
            if (blocksPaused)
                continue;

            for (auto& bus : inputs)
                for (auto& channel : bus)
                    std::fill (channel.begin(), channel.end(), 0.0f);

            ParameterChanges inputChanges, outputChanges;
            for (const auto& [id, value] : handler.takeQueued())
            {
                int32 index = 0, point = 0;
                inputChanges.addParameterData (id, index)->addPoint (0, value, point);
            }

            Vst::ProcessData data {};
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = (int32) in.size();
            data.numOutputs = (int32) out.size();
            data.inputs = in.data();
            data.outputs = out.data();
            data.inputParameterChanges = &inputChanges;
            data.outputParameterChanges = &outputChanges;
            processor->process (data);
            handler.receiveOutput (outputChanges);
            ++blocksDone;
        }
    }

    static constexpr int32 blockSize = 512;

    Vst::IAudioProcessor* processor = nullptr;
    bool active = false, processing = false;

    std::vector<std::vector<std::vector<float>>> inputs, outputs;
    std::vector<std::vector<float*>> channelPointers;
    std::atomic<bool> running { false }, blocksPaused { false };
    std::thread processThread;
};

//==================================================================================================
TEST_F (Vst3HostControls, ProgramChosenOffTheMessageThreadReachesTheHostsControls)
{
    chooseProgram (distortion);
    EXPECT_TRUE (waitUntil ([this] { return performEditsCarriedDistortion(); }, settleLimit))
        << "the host's controls never learnt \"05 Distortion\" through performEdit;" << histories();
    std::this_thread::sleep_for (afterwards);
    EXPECT_TRUE (performEditsCarriedDistortion() && controlsShowDistortion())
        << "the host's controls did not keep \"05 Distortion\";" << histories();
}

TEST_F (Vst3HostControls, RestoreRightAfterAProgramKeepsTheRestoredValues)
{
    // A session saved with the program and three of its values changed by the host.
    chooseProgram (distortion);
    ASSERT_TRUE (waitUntil ([this] { return controlsShowDistortion(); }, settleLimit)) << histories();
    std::map<std::string, double> edits { { "Dist Mix", 0.25 }, { "Volume", 0.8 }, { "Delay Time 1", 0.3 } };
    for (const auto& [title, value] : edits)
        handler.hostEdit (ids.at (title), value);
    std::this_thread::sleep_for (afterwards);
    const auto saved = savedState();
    for (const auto& [title, value] : edits)
        ASSERT_TRUE (near (stateValue (saved, std::find_if (std::begin (followed), std::end (followed),
                                                            [t = title] (const Followed& p) { return t == p.title; })->stateId)
                               .value_or (-1.0), value))
            << "the saved state lacks the host's edit of " << title << ";" << histories();

    chooseProgram (organ);
    ASSERT_TRUE (waitUntil ([this] { return near (handler.control (ids.at ("Dist Mix")).value_or (-1.0), 0.0); }, settleLimit))
        << histories();
    std::this_thread::sleep_for (afterwards);

    // Ardour reopening the session: the program parameter's saved value, then the state.
    struct Row
    {
        const char* name;
        bool stall;          // blocks paused, and the host's thread held up between program and restore
        bool blockBetween;   // a whole block runs between program and restore
    };
    for (const Row& row : { Row { "blocks running", false, false }, Row { "blocks paused, host stalled", true, false },
                            Row { "a block between program and restore", false, true } })
    {
        SCOPED_TRACE (row.name);
        if (row.stall)
            pauseBlocks (true);
        const int blocksBefore = blocksDone;
        chooseProgram (distortion);
        if (row.stall)
            std::this_thread::sleep_for (milliseconds (400));
        // Two, so that one began after the choice and its output has reached the host.
        if (row.blockBetween)
        {
            ASSERT_TRUE (waitUntil ([&] { return blocksDone >= blocksBefore + 2; }, settleLimit));
        }
        auto state = saved;
        state.rewind();
        EXPECT_EQ (component->setState (&state), kResultTrue);
        state.rewind();
        controller->setComponentState (&state);
        // Ardour then sets its controls from the session, which keeps what they showed when it
        // was saved: the restored values. Nothing the plug-in tells the host later may undo them.
        for (const auto& p : followed)
            handler.hostEdit (idOf (p), p.restored);
        pauseBlocks (false);

        std::this_thread::sleep_for (milliseconds (1500));
        const auto held = savedState();
        for (const auto& p : followed)
            expectEverywhere (p, p.restored, held);

        // The next row starts from another program.
        chooseProgram (organ);
        ASSERT_TRUE (waitUntil ([this] { return near (handler.control (ids.at ("Dist Mix")).value_or (-1.0), 0.0); }, settleLimit))
            << histories();
        std::this_thread::sleep_for (afterwards);
    }
}

TEST_F (Vst3HostControls, HostEditStraightAfterAProgramIsTheLastWord)
{
    chooseProgram (distortion);
    handler.hostEdit (ids.at ("Dist Mix"), 0.25);
    std::this_thread::sleep_for (milliseconds (1500));

    const auto held = savedState();
    const auto& distMix = *std::find_if (std::begin (followed), std::end (followed),
                                         [] (const Followed& p) { return std::string (p.title) == "Dist Mix"; });
    expectEverywhere (distMix, 0.25, held);
    EXPECT_TRUE (near (handler.control (ids.at ("Drive")).value_or (-1.0), 0.6))
        << "the host's control of Drive does not show the program's 0.6;" << histories();
}
