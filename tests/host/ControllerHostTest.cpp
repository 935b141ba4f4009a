// The built module in a host that behaves like Ardour 7.3 with no editor open: blocks run on a
// process thread, the host's controls follow the plug-in's performEdit calls and its
// restartComponent (kParamValuesChanged), and output parameter changes refresh only the host's
// internal copy of each value. With no editor, JUCE's Linux wrapper runs its message thread on a
// thread of the plug-in's own, so every call the test makes arrives off that thread. The host can
// hold one of the plug-in's performEdit calls in the plug-in's thread, to land it inside a restore
// or after an edit of its own; named as Ardour, it also hears the plug-in's program-list notices.
//
// This program links no JUCE, only the VST3 SDK's interface headers, as a host would.

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace
{
    // How long the plug-in's own thread may take to tell the host on a loaded machine; a passing
    // run stops as soon as the values are there.
    constexpr milliseconds settleLimit { 10000 };
    // How long the host keeps running after that, so that a call posted later still lands.
    constexpr milliseconds afterwards { 300 };
    // How long the host waits for an Ardour notice that must not come, once the announcement it
    // would follow is in: the plug-in would send it in the timer round (every 33 ms) that ends it.
    constexpr milliseconds noticeWindow { 2000 };
    // Values pass through float in the plug-in and through text in its state.
    constexpr double tolerance = 1.0e-4;

    bool near (double a, double b) { return std::abs (a - b) < tolerance; }

    // How many of the host's calls into the plug-in the calling thread is inside. A call the
    // plug-in makes into the host on a thread where this is not 0 comes from inside a host call.
    thread_local int hostCallDepth = 0;

    /** Marks the calling thread as inside a host call into the plug-in for as long as it lives. */
    struct InHostCall
    {
        InHostCall() { ++hostCallDepth; }
        ~InHostCall() { --hostCallDepth; }
        InHostCall (const InHostCall&) = delete;
        InHostCall& operator= (const InHostCall&) = delete;
    };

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

    /** One IUnitHandler::notifyProgramListChange the host received. */
    struct Notice
    {
        Vst::ProgramListID list;
        int32 program;
        Clock::time_point when;
        bool insideHostCall;
    };

    // JUCE's wrapper names its one program list after the program parameter, 'prst'.
    constexpr Vst::ProgramListID programList = 0x70727374;

    /** The unit handler Ardour offers beside its component handler: it records every program-list
        notice. An object of its own, so that its references are counted apart from the handler's. */
    class UnitHandler : public HostObject<Vst::IUnitHandler, Vst::IUnitHandler_iid>
    {
    public:
        tresult PLUGIN_API notifyUnitSelection (Vst::UnitID) override { return kResultOk; }

        tresult PLUGIN_API notifyProgramListChange (Vst::ProgramListID list, int32 program) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            notices.push_back ({ list, program, Clock::now(), hostCallDepth > 0 });
            return kResultOk;
        }

        std::vector<Notice> all() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return notices;
        }

    private:
        mutable std::mutex mutex;
        std::vector<Notice> notices;
    };

    /** The host's side of the controller, as Ardour 7.3 has it: a control and an internal copy of
        every value, and the edits queued for the processor's next block. It can hold one of the
        plug-in's performEdit calls in the calling thread, to let the test choose when it lands. */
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

        /** The test's own edit, as a host control moved by the user: the host's control, its copy
            and its queue for the processor, then the controller. The controller's call may wait:
            JUCE takes the parameter's listener lock, which the plug-in's thread holds while it is
            in a performEdit of the same parameter. */
        void hostEdit (Vst::ParamID id, double value)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                copy[id] = controls[id] = value;
                history[id].push_back ({ hostEditPath, value, Clock::now() });
                queued.emplace_back (id, value);
            }
            const InHostCall call;
            controller->setParamNormalized (id, value);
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
        std::optional<double> lastByOutput (Vst::ParamID id) const { return last (id, "output"); }
        std::optional<double> lastReceived (Vst::ParamID id) const { return last (id, ""); }

        /** When a performEdit first carried the value, if one did. */
        std::optional<Clock::time_point> firstPerformEdit (Vst::ParamID id, double value) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = history.find (id);
            if (found != history.end())
                for (const auto& r : found->second)
                    if (r.path == "performEdit" && near (r.value, value))
                        return r.when;
            return std::nullopt;
        }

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

        //==========================================================================================
        /** From now on, the nth performEdit (of the parameter `only`, when given) waits in the
            plug-in's calling thread, before anything of it is recorded, until releaseHeld or until
            `goOn` (polled in that thread) says so. */
        void holdPerformEdit (int nth, std::optional<Vst::ParamID> only = std::nullopt, std::function<bool()> goOn = {})
        {
            const std::lock_guard<std::mutex> lock (holdMutex);
            holdCountdown = nth;
            holdOnly = only;
            holdGoOn = std::move (goOn);
            holding = released = false;
        }

        /** Whether the held performEdit came within the limit. */
        bool waitUntilHolding (milliseconds limit)
        {
            std::unique_lock<std::mutex> lock (holdMutex);
            return holdChanged.wait_for (lock, limit, [this] { return holding; });
        }

        /** Lets the held performEdit through, recorded as if it arrived now, and disarms the hold. */
        void releaseHeld()
        {
            {
                const std::lock_guard<std::mutex> lock (holdMutex);
                holdCountdown = 0;
                holdGoOn = nullptr;
                released = true;
            }
            holdChanged.notify_all();
        }

        //==========================================================================================
        tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
        {
            if (sameIid (asked, Vst::IUnitHandler_iid))
            {
                units.addRef();
                *obj = static_cast<Vst::IUnitHandler*> (&units);
                return kResultOk;
            }
            return HostObject::queryInterface (asked, obj);
        }

        std::vector<Notice> notices() const { return units.all(); }
        uint32 unitHandlerReferenceCount() const { return units.referenceCount(); }

        tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

        tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
        {
            holdIfArmed (id);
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

        void holdIfArmed (Vst::ParamID id)
        {
            std::unique_lock<std::mutex> lock (holdMutex);
            if (holdCountdown == 0 || (holdOnly.has_value() && *holdOnly != id) || --holdCountdown > 0)
                return;
            holding = true;
            holdChanged.notify_all();
            // The condition is polled here, in the held thread, which then goes on at once.
            while (! holdChanged.wait_for (lock, microseconds (50), [this] { return released || (holdGoOn && holdGoOn()); }))
            {
            }
            holdCountdown = 0;
        }

        mutable std::mutex mutex;
        Vst::IEditController* controller = nullptr;
        std::vector<Vst::ParamID> allParameters;
        std::map<Vst::ParamID, double> controls, copy;
        std::map<Vst::ParamID, std::vector<Received>> history;
        std::vector<std::pair<Vst::ParamID, double>> queued;

        // The hold, apart from the lock above: the held thread must not keep the host from its values.
        std::mutex holdMutex;
        std::condition_variable holdChanged;
        int holdCountdown = 0;   // 0: not armed
        std::optional<Vst::ParamID> holdOnly;
        std::function<bool()> holdGoOn;
        bool holding = false, released = false;

        UnitHandler units;
    };

    /** A state stream that tells when JUCE has read all of it: JUCE's setState reads the whole
        stream first, then restores the processor with its change notifications dropped. */
    class WatchedStream : public MemoryStream
    {
    public:
        explicit WatchedStream (const MemoryStream& source) : MemoryStream (source) { rewind(); }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto result = MemoryStream::read (buffer, numBytes, numBytesRead);
            int64 at = 0;
            if (tell (&at) == kResultOk && at == (int64) size() && ! readToTheEnd)
            {
                readAt = Clock::now();
                readToTheEnd = true;
            }
            return result;
        }

        bool wasReadToTheEnd() const { return readToTheEnd; }
        /** When the last byte was read; set before wasReadToTheEnd turns true. */
        Clock::time_point whenRead() const { return readAt; }

    private:
        std::atomic<Clock::time_point> readAt {};
        std::atomic<bool> readToTheEnd { false };
    };

    /** Whether the thread, by its kernel id, sleeps (waits for a lock, in these tests). */
    bool isAsleep (pid_t thread)
    {
        std::ifstream stat ("/proc/self/task/" + std::to_string (thread) + "/stat");
        const std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
        // The state follows the name in parentheses, which may itself hold parentheses.
        const auto nameEnd = text.rfind (')');
        return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
    }

    /** A parameter the tests follow, by title, with its id in the plug-in's state. */
    struct Followed
    {
        const char* title;
        const char* stateId;
        double distortion;   // what the program "05 Distortion" sets
        double restored;     // what the saved session holds: the program with three host edits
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

    /** Which value of a followed parameter a check expects. */
    using ValueOf = double (*) (const Followed&);
    double programValue (const Followed& p) { return p.distortion; }
    double restoredValue (const Followed& p) { return p.restored; }
    bool isDistMix (const Followed& p) { return std::strcmp (p.title, "Dist Mix") == 0; }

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
    explicit Vst3HostControls (const char* hostName = "Quillmar controller test host", bool handlerBeforeConnecting = false)
        : HostTest (hostName), handlerFirst (handlerBeforeConnecting)
    {
    }

    void SetUp() override
    {
        handlerReferencesBeforeLoading = handler.referenceCount();
        loadInstance (handler, handlerFirst);
        if (HasFatalFailure())
            return;
        findParameters();
        if (HasFatalFailure())
            return;
        startProcessing();
    }

    void TearDown() override { unload(); }

    /** Stops the blocks and takes the instance down, once; TearDown does it unless the test did. */
    void unload()
    {
        if (unloaded)
            return;
        unloaded = true;
        // A performEdit still held would keep the plug-in's thread, and so its shutdown, waiting.
        handler.releaseHeld();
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
        const InHostCall call;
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

    /** Whether the host's record `read` (a member of the handler) holds the expected value of
        every followed parameter. */
    bool allFollowed (std::optional<double> (ArdourLikeHandler::*read) (Vst::ParamID) const, ValueOf expected) const
    {
        return std::all_of (std::begin (followed), std::end (followed), [&] (const Followed& p) {
            const auto value = (handler.*read) (idOf (p));
            return value.has_value() && near (*value, expected (p));
        });
    }

    bool controlsShowDistortion() const { return allFollowed (&ArdourLikeHandler::control, programValue); }
    bool performEditsCarriedDistortion() const { return allFollowed (&ArdourLikeHandler::lastByPerformEdit, programValue); }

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
        const InHostCall call;
        EXPECT_EQ (component->getState (&state), kResultOk);
        return state;
    }

    /** The host restores the component (IComponent::setState), as Ardour does first. */
    void restoreComponent (MemoryStream& state)
    {
        state.rewind();
        const InHostCall call;
        EXPECT_EQ (component->setState (&state), kResultTrue);
    }

    /** The host hands the restored state to the controller, as Ardour does next. */
    void restoreController (MemoryStream& state)
    {
        state.rewind();
        const InHostCall call;
        controller->setComponentState (&state);
    }

    /** The session the restores reopen: "05 Distortion" with three of its values changed by the
        host, saved in `saved`. Then showOrgan. */
    void saveSession()
    {
        chooseProgram (distortion);
        ASSERT_TRUE (waitUntil ([this] { return controlsShowDistortion(); }, settleLimit)) << histories();
        for (const auto& p : followed)
            if (! near (p.restored, p.distortion))
                handler.hostEdit (idOf (p), p.restored);
        std::this_thread::sleep_for (afterwards);
        {
            const InHostCall call;
            ASSERT_EQ (component->getState (&saved), kResultOk);
        }
        for (const auto& p : followed)
            ASSERT_TRUE (near (stateValue (saved, p.stateId).value_or (-1.0), p.restored))
                << "the saved state lacks the host's value of " << p.title << ";" << histories();

        showOrgan();
    }

    /** Chooses "01 Organ" and waits until the host's controls show it and its announcement is over. */
    void showOrgan()
    {
        chooseProgram (organ);
        ASSERT_TRUE (waitUntil ([this] { return near (handler.control (ids.at ("Dist Mix")).value_or (-1.0), 0.0); }, settleLimit))
            << histories();
        std::this_thread::sleep_for (afterwards);
    }

    /** Where a followed parameter stands: the host's last received value, its control, and what the
        plug-in's state holds. */
    struct Standing
    {
        std::optional<double> lastReceived, control, plugIn;
    };

    Standing standingOf (const Followed& p, const MemoryStream& plugInState) const
    {
        return { handler.lastReceived (idOf (p)), handler.control (idOf (p)), stateValue (plugInState, p.stateId) };
    }

    static bool holds (const std::optional<double>& value, double expected) { return value.has_value() && near (*value, expected); }

    /** The host's last received value, its control and the plug-in's state all hold `expected`. */
    void expectEverywhere (const Followed& p, double expected, const MemoryStream& plugInState) const
    {
        const auto standing = standingOf (p, plugInState);
        const auto value = std::to_string (expected);
        EXPECT_TRUE (holds (standing.lastReceived, expected))
            << p.title << ": the last value the host received is not " << value << ";" << histories();
        EXPECT_TRUE (holds (standing.control, expected))
            << p.title << ": the host's control does not show " << value << ";" << histories();
        EXPECT_TRUE (holds (standing.plugIn, expected))
            << p.title << ": the plug-in holds " << (standing.plugIn.has_value() ? std::to_string (*standing.plugIn) : "nothing")
            << ", not " << value << ";" << histories();
    }

    /** Waits until every followed parameter holds its expected value everywhere, then a while
        longer, and checks that it still does. */
    void expectSettled (ValueOf expected) const
    {
        waitUntil ([&] {
            const auto state = savedState();
            return std::all_of (std::begin (followed), std::end (followed), [&] (const Followed& p) {
                const auto standing = standingOf (p, state);
                return holds (standing.lastReceived, expected (p)) && holds (standing.control, expected (p))
                    && holds (standing.plugIn, expected (p));
            });
        }, settleLimit);
        std::this_thread::sleep_for (afterwards);
        const auto held = savedState();
        for (const auto& p : followed)
            expectEverywhere (p, expected (p), held);
    }

    ArdourLikeHandler handler;
    uint32 handlerReferencesBeforeLoading = 0;
    Vst::ParamID programParameter = 0;
    double programSteps = 0.0;
    std::map<std::string, Vst::ParamID> ids;
    MemoryStream saved;   // filled by saveSession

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
            {
                const InHostCall call;
                processor->process (data);
            }
            handler.receiveOutput (outputChanges);
            ++blocksDone;
        }
    }

    static constexpr int32 blockSize = 512;

    const bool handlerFirst;
    bool unloaded = false;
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

TEST_F (Vst3HostControls, HostEditStraightAfterAProgramIsTheLastWord)
{
    chooseProgram (distortion);
    handler.hostEdit (ids.at ("Dist Mix"), 0.25);
    std::this_thread::sleep_for (milliseconds (1500));

    const auto held = savedState();
    const auto& distMix = *std::find_if (std::begin (followed), std::end (followed), isDistMix);
    expectEverywhere (distMix, 0.25, held);
    EXPECT_TRUE (near (handler.control (ids.at ("Drive")).value_or (-1.0), 0.6))
        << "the host's control of Drive does not show the program's 0.6;" << histories();
}

// The plug-in's announcement of a program's values sends Dist Mix 0.7 to the host; the host's
// user sets 0.25 while that performEdit is still on its way. The announcement must read the value
// again after sending it and send the newer one: otherwise the host's last word is the 0.7, which
// Ardour also hands back to the processor after the user's edit.
TEST_F (Vst3HostControls, HostEditWhileItsAnnouncementIsOnItsWayIsTheLastWord)
{
    const auto distMix = ids.at ("Dist Mix");
    handler.holdPerformEdit (1, distMix);
    chooseProgram (distortion);
    ASSERT_TRUE (handler.waitUntilHolding (settleLimit))
        << "the plug-in never announced Dist Mix to the host's controls;" << histories();

    // From a thread of its own, as the host's GUI thread. JUCE sets the controller's value, then
    // the parameter's, then waits for the parameter's listener lock, which the held announcement
    // keeps: once the controller shows the edit, that wait is the only sleep left to the thread.
    // (When a block took the queued edit first, the block waits there and the edit returns.)
    std::atomic<pid_t> guiThread { 0 };
    std::atomic<bool> editReturned { false };
    std::thread hostGuiThread ([&] {
        guiThread = (pid_t) syscall (SYS_gettid);
        handler.hostEdit (distMix, 0.25);
        editReturned = true;
    });
    const bool taken = waitUntil ([&] {
        return near (controller->getParamNormalized (distMix), 0.25) && (editReturned || isAsleep (guiThread));
    }, settleLimit);
    // No block brings back the held 0.7 (the host queues it as it lets it through) before the
    // plug-in has read the value again after that send: a plug-in that then finds its own
    // announced value there cannot know that the host's edit came between.
    pauseBlocks (true);
    handler.releaseHeld();
    hostGuiThread.join();
    ASSERT_TRUE (taken) << "the plug-in never took the host's edit of Dist Mix;" << histories();
    waitUntil ([&] { return near (handler.lastByPerformEdit (distMix).value_or (-1.0), 0.25); }, milliseconds (2000));
    pauseBlocks (false);

    expectSettled ([] (const Followed& p) { return isDistMix (p) ? 0.25 : p.distortion; });
}

//==================================================================================================
// Ardour reopening a session (the program parameter's saved value, then the state) in an instance
// whose controls show another program. After setComponentState the host does nothing more of its
// own: the host's controls must come to the restored values from the plug-in, also when one of the
// plug-in's performEdit calls announcing the program is held up in the host until the restore is
// under way. JUCE drops every change notification while the component is inside setState, and the
// host's re-read after setComponentState passes over every value its copy already holds (the
// program's, from a block's output changes), whatever its control shows.

namespace
{
    /** When the host lets the plug-in's held performEdit through. */
    enum class Release
    {
        nothingHeld,
        afterRead,             // a delay after JUCE read the whole state, so inside setState
        whenSetStateWaits,     // a delay after the host's thread fell asleep inside setState
        afterSetState,         // before setComponentState
        afterComponentState
    };

    struct RestoreRow
    {
        const char* name;
        int heldEdit;             // which performEdit of the program's announcement is held; 0: none
        const char* heldTitle;    // counting only this parameter's performEdits; nullptr: every one
        Release release;
        int releaseDelayUs;       // afterRead, whenSetStateWaits: how long after that point
        bool stall;               // blocks paused, and the host's thread held up between program and restore
        bool blockBetween;        // a whole block runs between program and restore
    };

    void PrintTo (const RestoreRow& row, std::ostream* os) { *os << row.name; }

    bool releasedInsideSetState (const RestoreRow& row)
    {
        return row.release == Release::afterRead || row.release == Release::whenSetStateWaits;
    }

    // Of the 70 values the plug-in announces; the followed ones come after it.
    constexpr int middleEdit = 35;

    // The component's whole setState takes about half a millisecond here, most of it inside JUCE's
    // setStateInformation, where every change notification is dropped: the delays after the read
    // land early, in the middle and late in it. The held value in the last of those rows is one the
    // restore changes: JUCE's restore then waits for its listener lock, which the held edit keeps,
    // so the host's thread sleeps inside setState until the edit goes on, and the program's value
    // that the host received comes back to the processor after the restore.
    constexpr RestoreRow restoreRows[] {
        { "BlocksRunning", 0, nullptr, Release::nothingHeld, 0, false, false },
        { "BlocksPausedHostStalled", 0, nullptr, Release::nothingHeld, 0, true, false },
        { "BlockBetweenProgramAndRestore", 0, nullptr, Release::nothingHeld, 0, false, true },
        { "FirstEditReleasedInsideSetState0us", 1, nullptr, Release::afterRead, 0, false, false },
        { "FirstEditReleasedInsideSetState100us", 1, nullptr, Release::afterRead, 100, false, false },
        { "FirstEditReleasedInsideSetState300us", 1, nullptr, Release::afterRead, 300, false, false },
        { "MiddleEditReleasedInsideSetState0us", middleEdit, nullptr, Release::afterRead, 0, false, false },
        { "MiddleEditReleasedInsideSetState100us", middleEdit, nullptr, Release::afterRead, 100, false, false },
        { "MiddleEditReleasedInsideSetState300us", middleEdit, nullptr, Release::afterRead, 300, false, false },
        { "RestoredEditReleasedWhileSetStateWaits", 1, "Delay Time 1", Release::whenSetStateWaits, 0, false, false },
        { "FirstEditReleasedAfterSetState", 1, nullptr, Release::afterSetState, 0, false, false },
        { "MiddleEditReleasedAfterSetState", middleEdit, nullptr, Release::afterSetState, 0, false, false },
        { "FirstEditReleasedAfterComponentState", 1, nullptr, Release::afterComponentState, 0, false, false },
        { "MiddleEditReleasedAfterComponentState", middleEdit, nullptr, Release::afterComponentState, 0, false, false },
    };

    /** For the held thread to poll, so that it goes on with no wake-up to wait for: true from
        `delay` after JUCE read the whole state or, with afterItSleeps, after the calling (host's)
        thread then fell asleep inside setState. */
    std::function<bool()> insideSetState (const WatchedStream& state, microseconds delay, bool afterItSleeps)
    {
        const auto hostThread = (pid_t) syscall (SYS_gettid);
        return [&state, delay, afterItSleeps, hostThread, from = std::optional<Clock::time_point>()]() mutable {
            if (! from.has_value() && state.wasReadToTheEnd() && (! afterItSleeps || isAsleep (hostThread)))
                from = afterItSleeps ? Clock::now() : state.whenRead();
            return from.has_value() && Clock::now() >= *from + delay;
        };
    }
}

class Vst3HostRestore : public Vst3HostControls, public ::testing::WithParamInterface<RestoreRow>
{
protected:
    /** From another program on the host's controls: "05 Distortion", then the saved session,
        with the row's hold and release; then waits for the restored values everywhere. */
    void restoreAfterTheProgram (const RestoreRow& row)
    {
        WatchedStream state (saved);
        // However the round ends, nothing holds on to the stream or the plug-in's thread after it.
        struct ReleaseOnExit
        {
            ArdourLikeHandler& handler;
            ~ReleaseOnExit() { handler.releaseHeld(); }
        } releaseOnExit { handler };

        // Armed first, so that the announcement cannot begin before the hold.
        if (row.heldEdit > 0)
        {
            handler.holdPerformEdit (row.heldEdit, row.heldTitle != nullptr ? std::optional<Vst::ParamID> (ids.at (row.heldTitle)) : std::nullopt,
                                     releasedInsideSetState (row) ? insideSetState (state, microseconds (row.releaseDelayUs), row.release == Release::whenSetStateWaits)
                                                                  : std::function<bool()>());
        }
        if (row.stall)
            pauseBlocks (true);
        const int blocksBefore = blocksDone;
        chooseProgram (distortion);
        if (row.heldEdit > 0)
        {
            ASSERT_TRUE (waitUntil ([this] { return allFollowed (&ArdourLikeHandler::lastByOutput, programValue); }, settleLimit))
                << "no block told the host \"05 Distortion\";" << histories();
            ASSERT_TRUE (handler.waitUntilHolding (settleLimit))
                << "the plug-in made no performEdit for the host to hold;" << histories();
        }
        if (row.stall)
            std::this_thread::sleep_for (milliseconds (400));
        // Two, so that one began after the choice and its output has reached the host.
        if (row.blockBetween)
        {
            ASSERT_TRUE (waitUntil ([&] { return blocksDone >= blocksBefore + 2; }, settleLimit));
        }

        restoreComponent (state);
        if (row.release == Release::afterSetState)
            handler.releaseHeld();
        restoreController (state);
        if (row.release == Release::afterComponentState)
            handler.releaseHeld();
        pauseBlocks (false);

        expectSettled (restoredValue);
    }
};

TEST_P (Vst3HostRestore, TheHostsControlsEndOnTheRestoredValues)
{
    const auto& row = GetParam();
    saveSession();
    if (HasFatalFailure())
        return;

    // An edit let through inside setState meets the restore at a point that varies from run to
    // run (a loaded machine wakes threads late): a few rounds, each from another program again.
    const int rounds = releasedInsideSetState (row) ? 3 : 1;
    for (int round = 1; round <= rounds && ! HasFailure(); ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        if (round > 1)
        {
            showOrgan();
            if (HasFatalFailure())
                return;
        }
        restoreAfterTheProgram (row);
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, Vst3HostRestore, ::testing::ValuesIn (restoreRows),
                          [] (const ::testing::TestParamInfo<RestoreRow>& row) { return std::string (row.param.name); });

//==================================================================================================
/** The same host calling itself Ardour, which gives the controller its handler before connecting:
    the plug-in then tells it, through the handler's IUnitHandler, when the values its controls
    hold are the current program's, so that Ardour takes the program as its unchanged preset. */
class Vst3ArdourControls : public Vst3HostControls
{
protected:
    Vst3ArdourControls() : Vst3HostControls ("Ardour (Quillmar test host)", true) {}

    void SetUp() override
    {
        started = Clock::now();
        Vst3HostControls::SetUp();
    }

    /** Every notice received, in order, for failure messages. */
    std::string noticesText() const
    {
        const auto notices = handler.notices();
        std::string text = "\n    notices:";
        for (const auto& n : notices)
        {
            char line[128];
            std::snprintf (line, sizeof (line), " (list 0x%08x program %d at %lld ms%s)", (unsigned) n.list, (int) n.program,
                           (long long) std::chrono::duration_cast<milliseconds> (n.when - started).count(),
                           n.insideHostCall ? " inside a host call" : "");
            text += line;
        }
        return (notices.empty() ? text + " none" : text) + histories();
    }

    /** Waits out the time a notice would take, then expects none after the first `before`. */
    void expectNoNoticeAfter (size_t before) const
    {
        std::this_thread::sleep_for (noticeWindow);
        EXPECT_EQ (handler.notices().size(), before) << "Ardour was told its preset is the program;" << noticesText();
    }

    Clock::time_point started;
};

TEST_F (Vst3ArdourControls, ProgramAloneIsNoticedAfterItsValuesReachedTheControls)
{
    chooseProgram (distortion);
    ASSERT_TRUE (waitUntil ([this] { return ! handler.notices().empty(); }, settleLimit))
        << "Ardour was never told its preset is the program;" << noticesText();
    std::this_thread::sleep_for (afterwards);

    for (const auto& n : handler.notices())
    {
        EXPECT_TRUE (n.list == programList && n.program == distortion && ! n.insideHostCall)
            << "a notice other than program 4 of list 'prst' from the plug-in's own thread;" << noticesText();
        for (const auto& p : followed)
        {
            const auto edit = handler.firstPerformEdit (idOf (p), p.distortion);
            EXPECT_TRUE (edit.has_value() && *edit <= n.when)
                << "a notice came before the program's " << p.title << " reached the host's controls;" << noticesText();
        }
    }
}

TEST_F (Vst3ArdourControls, ProgramEditedAtOnceIsNotNoticed)
{
    // The announcement's first performEdit is held until the edit is in, so that the edit comes
    // before the announcement is through however late this thread runs.
    handler.holdPerformEdit (1);
    chooseProgram (distortion);
    handler.hostEdit (ids.at ("Dist Mix"), 0.25);
    ASSERT_TRUE (handler.waitUntilHolding (settleLimit)) << "the program's values never reached the host's controls;" << noticesText();
    handler.releaseHeld();
    const auto edited = [] (const Followed& p) { return isDistMix (p) ? 0.25 : p.distortion; };
    ASSERT_TRUE (waitUntil ([&] { return allFollowed (&ArdourLikeHandler::lastByPerformEdit, edited); }, settleLimit))
        << "the values never reached the host's controls;" << noticesText();

    expectNoNoticeAfter (0);
}

TEST_F (Vst3ArdourControls, AnnouncedRestoreOfNoProgramIsNotNoticed)
{
    saveSession();
    if (HasFatalFailure())
        return;

    // Blocks have run, so the restore is announced to the host's controls. Right after a program,
    // the program's announcement is held until the restore is in: the restore overtakes it.
    for (const bool rightAfterAProgram : { true, false })
    {
        SCOPED_TRACE (rightAfterAProgram ? "right after \"05 Distortion\"" : "with \"01 Organ\" on the controls");
        // The organ's own notice first, so that any later one is the program's or the restore's.
        ASSERT_TRUE (waitUntil ([this] { const auto n = handler.notices(); return ! n.empty() && n.back().program == organ; }, settleLimit))
            << "Ardour was never told its preset is \"01 Organ\";" << noticesText();
        const auto before = handler.notices().size();

        WatchedStream state (saved);
        if (rightAfterAProgram)
        {
            handler.holdPerformEdit (1);
            chooseProgram (distortion);
            ASSERT_TRUE (waitUntil ([this] { return allFollowed (&ArdourLikeHandler::lastByOutput, programValue); }, settleLimit))
                << "no block told the host \"05 Distortion\";" << noticesText();
            ASSERT_TRUE (handler.waitUntilHolding (settleLimit)) << "the program's values never reached the host's controls;" << noticesText();
        }
        restoreComponent (state);
        restoreController (state);
        handler.releaseHeld();
        EXPECT_TRUE (waitUntil ([this] { return allFollowed (&ArdourLikeHandler::lastByPerformEdit, restoredValue); }, settleLimit))
            << "the restored values never reached the host's controls by performEdit;" << noticesText();

        expectNoNoticeAfter (before);
        if (rightAfterAProgram)
        {
            showOrgan();
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F (Vst3ArdourControls, HoldsOneReferenceToTheHandlerUntilUnloaded)
{
    // JUCE's controller keeps one of its own (the SDK's EditController takes one in
    // setComponentHandler); the plug-in keeps the other.
    EXPECT_EQ (handler.referenceCount(), handlerReferencesBeforeLoading + 2);

    // A notice, so that the plug-in has asked for the unit handler too.
    chooseProgram (distortion);
    EXPECT_TRUE (waitUntil ([this] { return ! handler.notices().empty(); }, settleLimit)) << noticesText();

    unload();
    EXPECT_EQ (handler.referenceCount(), handlerReferencesBeforeLoading) << "a reference to the handler outlived the instance";
    EXPECT_EQ (handler.unitHandlerReferenceCount(), 1u) << "a reference to the unit handler outlived the instance";
}
