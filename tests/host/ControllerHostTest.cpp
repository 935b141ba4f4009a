// The built module in a host that behaves like Ardour 7.3 with no editor open: blocks run on a
// process thread, the host's controls follow the plug-in's performEdit calls and its
// restartComponent (kParamValuesChanged), and output parameter changes refresh only the host's
// internal copy of each value. With no editor, JUCE's Linux wrapper runs its message thread on a
// thread of the plug-in's own, so every call the test makes arrives off that thread.
//
// This program links no JUCE, only the VST3 SDK's interface headers, as a host would.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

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

using namespace Steinberg;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace
{
    const std::string modulePath = std::string (QUILLMAR_VST3_BUNDLE) + "/Contents/x86_64-linux/Quillmar.so";

    // How long the plug-in's own thread may take to tell the host on a loaded machine; a passing
    // run stops as soon as the values are there.
    constexpr milliseconds settleLimit { 10000 };
    // How long the host keeps running after that, so that a call posted later still lands.
    constexpr milliseconds afterwards { 300 };
    // Values pass through float in the plug-in and through text in its state.
    constexpr double tolerance = 1.0e-4;

    bool sameIid (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

    std::string narrow (const Vst::TChar* text)
    {
        std::string result;
        for (; *text != 0; ++text)
            result += *text < 128 ? (char) *text : '?';
        return result;
    }

    void copyString (Vst::String128 target, const char* text)
    {
        size_t i = 0;
        for (; text[i] != 0 && i < 127; ++i)
            target[i] = (Vst::TChar) text[i];
        target[i] = 0;
    }

    bool near (double a, double b) { return std::abs (a - b) < tolerance; }

    //==============================================================================================
    // The host's objects. The test owns them, so their counts never delete them.

    template <typename Interface, const TUID& interfaceIid>
    class HostObject : public Interface
    {
    public:
        HostObject() = default;
        // A copy is a new object of the test's: its count starts afresh.
        HostObject (const HostObject&) : Interface() {}

        tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
        {
            if (sameIid (asked, interfaceIid) || sameIid (asked, FUnknown_iid))
            {
                addRef();
                *obj = this;
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return ++references; }
        uint32 PLUGIN_API release() override { return --references; }

    private:
        std::atomic<uint32> references { 1 };
    };

    class HostApplication : public HostObject<Vst::IHostApplication, Vst::IHostApplication_iid>
    {
    public:
        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            copyString (name, "Quillmar controller test host");
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
        {
            *obj = nullptr;
            return kResultFalse;
        }
    };

    class MemoryStream : public HostObject<IBStream, IBStream_iid>
    {
    public:
        void rewind() { position = 0; }
        const std::vector<char>& contents() const { return bytes; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto count = std::min ((size_t) std::max (numBytes, 0), bytes.size() - position);
            std::memcpy (buffer, bytes.data() + position, count);
            position += count;
            if (numBytesRead != nullptr)
                *numBytesRead = (int32) count;
            return kResultOk;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            const auto count = (size_t) std::max (numBytes, 0);
            if (bytes.size() < position + count)
                bytes.resize (position + count);
            std::memcpy (bytes.data() + position, buffer, count);
            position += count;
            if (numBytesWritten != nullptr)
                *numBytesWritten = (int32) count;
            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            const auto base = mode == kIBSeekCur ? (int64) position : mode == kIBSeekEnd ? (int64) bytes.size() : 0;
            if (base + pos < 0 || base + pos > (int64) bytes.size())
                return kInvalidArgument;
            position = (size_t) (base + pos);
            if (result != nullptr)
                *result = (int64) position;
            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos == nullptr)
                return kInvalidArgument;
            *pos = (int64) position;
            return kResultOk;
        }

    private:
        std::vector<char> bytes;
        size_t position = 0;
    };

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
class Vst3HostControls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry"));
        moduleExit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit"));
        auto* getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (module, "GetPluginFactory"));
        ASSERT_TRUE (moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
        ASSERT_TRUE (moduleEntry (module));
        entered = true;
        factory = getFactory();
        ASSERT_NE (factory, nullptr);

        createComponentAndController();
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

        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }
        for (auto* connection : { componentConnection, controllerConnection })
            if (connection != nullptr)
                connection->release();

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (factory != nullptr)
            factory->release();
        if (entered)
        {
            EXPECT_TRUE (moduleExit());
        }
        if (module != nullptr)
        {
            EXPECT_EQ (dlclose (module), 0) << dlerror();
        }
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
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::ParamID programParameter = 0;
    double programSteps = 0.0;
    std::map<std::string, Vst::ParamID> ids;

private:
    void createComponentAndController()
    {
        for (int32 index = 0; index < factory->countClasses() && component == nullptr; ++index)
        {
            PClassInfo info {};
            ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component)), kResultOk);
            }
        }
        ASSERT_NE (component, nullptr) << "the factory lists no audio module class";
        ASSERT_EQ (component->initialize (&hostApplication), kResultOk);

        TUID controllerClass {};
        ASSERT_EQ (component->getControllerClassId (controllerClass), kResultOk);
        ASSERT_EQ (factory->createInstance (controllerClass, Vst::IEditController_iid, reinterpret_cast<void**> (&controller)), kResultOk);
        ASSERT_NE (controller, nullptr);
        ASSERT_EQ (controller->initialize (&hostApplication), kResultOk);

        ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&componentConnection)), kResultOk);
        ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&controllerConnection)), kResultOk);
        ASSERT_EQ (componentConnection->connect (controllerConnection), kResultOk);
        ASSERT_EQ (controllerConnection->connect (componentConnection), kResultOk);

        MemoryStream state;
        ASSERT_EQ (component->getState (&state), kResultOk);
        state.rewind();
        controller->setComponentState (&state);
        ASSERT_EQ (controller->setComponentHandler (&handler), kResultOk);
    }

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

    HostApplication hostApplication;
    void* module = nullptr;
    bool (*moduleExit)() = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;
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
