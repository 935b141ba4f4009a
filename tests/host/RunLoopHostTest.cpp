// The built module in a Linux host that serves the plug-in's run loop (Steinberg::Linux::IRunLoop),
// as Ardour does. Once an editor is attached through a frame that offers that run loop, JUCE makes
// the host's GUI thread its message thread, and the host's calls on that thread reach the plug-in
// on JUCE's message thread. A host may hold a lock while it sets the program parameter or restores
// the component's state and take the same lock in restartComponent (Ardour 7.3 does): the plug-in
// must ask for the restart only after such a call has returned, or the host hangs. A program
// chosen on that thread (as from the plug-in's own preset menu) must also reach Ardour's preset box:
// the plug-in tells Ardour, from the loop, that its program list changed, when the values are the
// program's.
//
// This program links no JUCE, only the VST3 SDK's interface headers, as a host would.

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/Vst3SdkHost.h"
#include "host/X11ParentWindow.h"
#include "support/PrivateXDisplay.h"

using namespace Steinberg;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace
{
    // The editor needs a display; without one this program brings its own Xvfb.
    PrivateXDisplay privateDisplay;

    // How long the loop may take to bring a posted notification on a loaded machine; a passing run
    // stops as soon as the values are there.
    constexpr milliseconds settleLimit { 10000 };
    // How long the loop keeps running after that, so that a notification posted later still lands.
    constexpr milliseconds afterwards { 300 };

    std::string restartFlagNames (int32 flags)
    {
        const char* names[] { "kReloadComponent", "kIoChanged", "kParamValuesChanged", "kLatencyChanged",
                              "kParamTitlesChanged", "kMidiCCAssignmentChanged", "kNoteExpressionChanged",
                              "kIoTitlesChanged", "kPrefetchableSupportChanged", "kRoutingInfoChanged" };
        std::string text;
        for (int32 bit = 0; bit < 32; ++bit)
            if ((flags & (1 << bit)) != 0)
                text += (text.empty() ? "" : " | ") + (bit < 10 ? std::string (names[bit]) : "1 << " + std::to_string (bit));
        return text.empty() ? "0" : text;
    }

    /** The host's side of the controller: notes every restartComponent, performEdit and program
        list notice (IUnitHandler, which Ardour offers on the same object), which of the test's calls
        into the plug-in was running when it came, and whether it came on the host's GUI thread
        (the test's), the one the plug-in may call back on. */
    class RecordingComponentHandler : public HostObject<Vst::IComponentHandler, Vst::IComponentHandler_iid>,
                                      public Vst::IUnitHandler
    {
    public:
        struct Notification
        {
            std::string what;
            std::string insideHostCall;   // empty: it came from the host's own loop
            bool onHostThread;
        };

        /** A notifyProgramListChange, with the program the controller showed when it came: what
            Ardour reads then and takes as its current, unchanged preset. */
        struct ProgramListNotice
        {
            Vst::ProgramListID listId;
            int32 programIndex;
            long programShown;   // -1: the controller was not known yet
            std::string insideHostCall;
            bool onHostThread;
        };

        /** Names the host call into the plug-in that runs while it lives. */
        class HostCall
        {
        public:
            HostCall (RecordingComponentHandler& handlerIn, std::string name) : handler (handlerIn)
            {
                const std::lock_guard<std::mutex> lock (handler.mutex);
                handler.currentHostCall = std::move (name);
            }
            ~HostCall()
            {
                const std::lock_guard<std::mutex> lock (handler.mutex);
                handler.currentHostCall.clear();
            }

            HostCall (const HostCall&) = delete;
            HostCall& operator= (const HostCall&) = delete;

        private:
            RecordingComponentHandler& handler;
        };

        /** The controller whose program parameter a notice is checked against, as Ardour reads it. */
        void watchProgram (Vst::IEditController* controllerIn, Vst::ParamID programParameterIn, double programStepsIn)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            controller = controllerIn;
            programParameter = programParameterIn;
            programSteps = programStepsIn;
        }

        /** The restarts asked for from inside the named host call, as text for a failure message. */
        std::string restartsInside (const std::string& hostCall) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            std::string found;
            for (const auto& n : notifications)
                if (n.insideHostCall == hostCall && n.what.rfind ("restartComponent", 0) == 0)
                    found += (found.empty() ? "" : ", ") + n.what;
            return found;
        }

        std::vector<ProgramListNotice> programListNotices() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return notices;
        }

        /** What the plug-in told the host, in order, for failure messages; a run of edits made in
            the same place is one line. */
        std::string history() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            std::string text;
            for (size_t i = 0; i < notifications.size();)
            {
                const auto& n = notifications[i];
                const bool isEdit = n.what.rfind ("performEdit", 0) == 0;
                size_t end = i + 1;
                while (isEdit && end < notifications.size() && notifications[end].insideHostCall == n.insideHostCall
                       && notifications[end].onHostThread == n.onHostThread && notifications[end].what.rfind ("performEdit", 0) == 0)
                    ++end;
                text += "\n    " + (isEdit ? std::to_string (end - i) + " x performEdit" : n.what)
                      + (! n.onHostThread ? " from a thread not the host's"
                         : n.insideHostCall.empty() ? " from the host's loop" : " inside " + n.insideHostCall);
                i = end;
            }
            return text.empty() ? " (nothing)" : text;
        }

        //==========================================================================================
        tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
        {
            if (! sameIid (asked, Vst::IUnitHandler_iid))
                return HostObject::queryInterface (asked, obj);
            addRef();
            *obj = static_cast<Vst::IUnitHandler*> (this);
            return kResultOk;
        }

        uint32 PLUGIN_API addRef() override { return HostObject::addRef(); }
        uint32 PLUGIN_API release() override { return HostObject::release(); }

        tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

        tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
        {
            record ("performEdit (" + std::to_string (id) + ", " + std::to_string (value) + ")");
            return kResultOk;
        }

        tresult PLUGIN_API restartComponent (int32 flags) override
        {
            record ("restartComponent (" + restartFlagNames (flags) + ")");
            return kResultOk;
        }

        tresult PLUGIN_API notifyUnitSelection (Vst::UnitID) override { return kResultOk; }

        tresult PLUGIN_API notifyProgramListChange (Vst::ProgramListID listId, int32 programIndex) override
        {
            // Read as Ardour reads it on this notice: the program parameter's value, as an index. The
            // controller is the plug-in's, so it is read outside the lock.
            std::unique_lock<std::mutex> lock (mutex);
            auto* const watched = controller;
            const auto id = programParameter;
            const auto steps = programSteps;
            lock.unlock();
            const long shown = watched == nullptr ? -1 : std::lround (watched->getParamNormalized (id) * steps);
            const bool onHostThread = std::this_thread::get_id() == hostThread;
            lock.lock();
            notices.push_back ({ listId, programIndex, shown, currentHostCall, onHostThread });
            char listText[16];
            std::snprintf (listText, sizeof (listText), "0x%08x", (unsigned) listId);
            notifications.push_back ({ "notifyProgramListChange (" + std::string (listText) + ", " + std::to_string (programIndex)
                                           + "), the controller showing program " + std::to_string (shown),
                                       currentHostCall, onHostThread });
            return kResultOk;
        }

    private:
        void record (std::string what)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            notifications.push_back ({ std::move (what), currentHostCall, std::this_thread::get_id() == hostThread });
        }

        // A plug-in calls back on a thread of its choosing; the test reads on its own.
        mutable std::mutex mutex;
        const std::thread::id hostThread = std::this_thread::get_id();
        std::vector<Notification> notifications;
        std::vector<ProgramListNotice> notices;
        std::string currentHostCall;
        Vst::IEditController* controller = nullptr;
        Vst::ParamID programParameter = 0;
        double programSteps = 0.0;
    };

    /** The plug-in window's frame, which also offers the host's run loop: file descriptors the
        plug-in registers are polled and handed back through onFDIsSet, timers fire at their
        interval, all on the thread that runs the loop (the test's, the host's GUI thread). */
    class RunLoopFrame : public IPlugFrame, public Linux::IRunLoop
    {
    public:
        /** The window that follows the view's size requests. */
        void setWindow (X11ParentWindow* windowIn) { window = windowIn; }

        /** Serves the loop until `done` holds or `limit` has passed; returns whether it holds. */
        template <typename Condition>
        bool runUntil (Condition done, milliseconds limit)
        {
            const auto deadline = Clock::now() + limit;
            while (! done())
            {
                if (Clock::now() >= deadline)
                    return false;
                dispatchOnce (milliseconds (10));
            }
            return true;
        }

        void runFor (milliseconds duration)
        {
            runUntil ([] { return false; }, duration);
        }

        size_t numEventHandlers() const { return eventHandlers.size(); }
        size_t numTimers() const { return timers.size(); }

        //==========================================================================================
        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
        {
            if (view == nullptr || newSize == nullptr)
                return kInvalidArgument;
            if (window != nullptr)
                window->resize (newSize->getWidth(), newSize->getHeight());
            return view->onSize (newSize);
        }

        tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
        {
            if (handler == nullptr || fd < 0)
                return kInvalidArgument;
            eventHandlers.push_back ({ handler, fd });
            return kResultOk;
        }

        tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
        {
            const auto before = eventHandlers.size();
            eventHandlers.erase (std::remove_if (eventHandlers.begin(), eventHandlers.end(),
                                                 [handler] (const auto& r) { return r.handler == handler; }),
                                 eventHandlers.end());
            return eventHandlers.size() < before ? kResultOk : kInvalidArgument;
        }

        tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval interval) override
        {
            if (handler == nullptr || interval == 0)
                return kInvalidArgument;
            timers.push_back ({ handler, milliseconds (interval), Clock::now() + milliseconds (interval) });
            return kResultOk;
        }

        tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
        {
            const auto before = timers.size();
            timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t.handler == handler; }),
                          timers.end());
            return timers.size() < before ? kResultOk : kInvalidArgument;
        }

        tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
        {
            if (sameIid (asked, IPlugFrame_iid) || sameIid (asked, FUnknown_iid))
                *obj = static_cast<IPlugFrame*> (this);
            else if (sameIid (asked, Linux::IRunLoop_iid))
                *obj = static_cast<Linux::IRunLoop*> (this);
            else
            {
                *obj = nullptr;
                return kNoInterface;
            }
            addRef();
            return kResultOk;
        }

        uint32 PLUGIN_API addRef() override { return ++references; }
        uint32 PLUGIN_API release() override { return --references; }

    private:
        struct EventRegistration
        {
            Linux::IEventHandler* handler;
            Linux::FileDescriptor fd;
        };

        struct TimerRegistration
        {
            Linux::ITimerHandler* handler;
            milliseconds interval;
            Clock::time_point due;
        };

        bool isRegistered (const EventRegistration& r) const
        {
            return std::any_of (eventHandlers.begin(), eventHandlers.end(),
                                [&r] (const auto& e) { return e.handler == r.handler && e.fd == r.fd; });
        }

        /** Waits up to `maxWait` (less when a timer is due sooner) for a registered descriptor to
            become readable, then serves the ready descriptors and the due timers. A handler the
            plug-in unregisters meanwhile (JUCE re-registers its whole set whenever one changes) is
            not called. */
        void dispatchOnce (milliseconds maxWait)
        {
            auto wait = maxWait;
            for (const auto& t : timers)
                wait = std::min (wait, std::max (milliseconds (0), std::chrono::duration_cast<milliseconds> (t.due - Clock::now())));

            const auto ready = eventHandlers;
            std::vector<pollfd> fds;
            for (const auto& r : ready)
                fds.push_back ({ r.fd, POLLIN, 0 });
            if (poll (fds.data(), (nfds_t) fds.size(), (int) wait.count()) > 0)
            {
                for (size_t i = 0; i < fds.size(); ++i)
                    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && isRegistered (ready[i]))
                        ready[i].handler->onFDIsSet (ready[i].fd);
            }

            const auto now = Clock::now();
            for (const auto& t : std::vector<TimerRegistration> (timers))
            {
                auto current = std::find_if (timers.begin(), timers.end(), [&t] (const auto& c) { return c.handler == t.handler; });
                if (current == timers.end() || current->due > now)
                    continue;
                current->due = now + current->interval;
                t.handler->onTimer();
            }
        }

        X11ParentWindow* window = nullptr;
        std::vector<EventRegistration> eventHandlers;
        std::vector<TimerRegistration> timers;
        std::atomic<uint32> references { 1 };
    };

    /** What the controller shows for a factory program: the program parameter's text and the
        text of Dist Mix, which the programs set apart (Organ to 0, Distortion to 0.7). */
    struct ProgramLook
    {
        int index;
        const char* programText;
        const char* distMixText;
    };

    constexpr ProgramLook organ { 0, "01 Organ", "7:00" };
    constexpr ProgramLook distortion { 4, "05 Distortion", "2:00" };
}

//==================================================================================================
/** A host session with one instance and its editor open: the module loaded, the component and its
    controller created, initialised, connected and given the component's state, the controller's
    component handler set, and the editor attached to an X11 window through the run-loop frame.
    Taken down in the order hosts use. */
class Vst3RunLoopHost : public HostTest
{
protected:
    explicit Vst3RunLoopHost (const char* hostName = "Quillmar run-loop test host", bool handlerBeforeConnectingIn = false)
        : HostTest (hostName), handlerBeforeConnecting (handlerBeforeConnectingIn)
    {
    }

    void SetUp() override
    {
        referencesBeforeLoading = handler.referenceCount();
        loadInstance (handler, handlerBeforeConnecting);
        if (HasFatalFailure())
            return;
        findParameters();
        if (HasFatalFailure())
            return;
        handler.watchProgram (controller, programParameter, programSteps);
        openEditor();
    }

    void TearDown() override
    {
        if (view != nullptr)
        {
            if (attached)
            {
                EXPECT_EQ (view->removed(), kResultOk);
            }
            view->setFrame (nullptr);
            view->release();
            view = nullptr;
            EXPECT_EQ (frame.numEventHandlers(), 0u) << "descriptors left on the host's run loop after the editor was removed";
            EXPECT_EQ (frame.numTimers(), 0u) << "timers left on the host's run loop after the editor was removed";
        }

        unloadInstance();
        EXPECT_EQ (handler.referenceCount(), referencesBeforeLoading)
            << "the unloaded instance kept references to the host's component handler";
    }

    /** Chooses a factory program through the program parameter, as a host's preset list does. */
    void chooseProgram (int index)
    {
        const RecordingComponentHandler::HostCall call (handler, programCall);
        controller->setParamNormalized (programParameter, (double) index / programSteps);
    }

    std::string textOf (Vst::ParamID id) const
    {
        Vst::String128 text {};
        controller->getParamStringByValue (id, controller->getParamNormalized (id), text);
        return narrow (text);
    }

    bool shows (const ProgramLook& look) const
    {
        return std::lround (controller->getParamNormalized (programParameter) * programSteps) == look.index
            && textOf (programParameter) == look.programText && textOf (distMix) == look.distMixText;
    }

    /** What the controller shows and what the plug-in told the host, for failure messages. */
    std::string report() const
    {
        return "the controller shows Program \"" + textOf (programParameter) + "\", Dist Mix \"" + textOf (distMix)
             + "\"; the plug-in told the host:" + handler.history();
    }

    void expectNoRestartInside (const std::string& hostCall) const
    {
        const auto restarts = handler.restartsInside (hostCall);
        EXPECT_TRUE (restarts.empty()) << "the plug-in called the host's " << restarts << " from inside " << hostCall
                                       << ", on the host's GUI thread; a host that holds a lock there hangs. "
                                       << report();
    }

    /** Runs the host's loop until the controller shows the program, and a little longer to see
        that nothing posted later takes it back. */
    void expectTheLoopToShow (const ProgramLook& look)
    {
        EXPECT_TRUE (frame.runUntil ([&] { return shows (look); }, settleLimit))
            << "expected \"" << look.programText << "\" with Dist Mix \"" << look.distMixText << "\"; " << report();
        frame.runFor (afterwards);
        EXPECT_TRUE (shows (look)) << "expected \"" << look.programText << "\" to stay; " << report();
    }

    static constexpr const char* programCall = "IEditController::setParamNormalized (program parameter)";

    RecordingComponentHandler handler;
    uint32 referencesBeforeLoading = 0;
    RunLoopFrame frame;
    Vst::ParamID programParameter = 0, distMix = 0;
    double programSteps = 0.0;

private:
    void findParameters()
    {
        bool foundProgram = false, foundDistMix = false;
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
            {
                programParameter = info.id;
                programSteps = info.stepCount;
                foundProgram = true;
            }
            else if (narrow (info.title) == "Dist Mix")
            {
                distMix = info.id;
                foundDistMix = true;
            }
        }
        ASSERT_TRUE (foundProgram) << "no parameter is flagged kIsProgramChange";
        ASSERT_TRUE (foundDistMix) << "no parameter is titled \"Dist Mix\"";
        ASSERT_EQ (programSteps, 4.0) << "five factory programs";
        ASSERT_TRUE (shows (organ)) << "a new instance starts on the first program; " << report();
    }

    void openEditor()
    {
        view = controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        ViewRect size {};
        ASSERT_EQ (view->getSize (&size), kResultOk);

        parentWindow = std::make_unique<X11ParentWindow> (size.getWidth(), size.getHeight());
        ASSERT_TRUE (parentWindow->isOpen()) << "no X display (DISPLAY unset and Xvfb did not start?)";
        frame.setWindow (parentWindow.get());

        ASSERT_EQ (view->setFrame (&frame), kResultOk);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (parentWindow->id()), kPlatformTypeX11EmbedWindowID), kResultOk);
        attached = true;

        // From here the plug-in's descriptors are on the host's loop, and the test's thread is the
        // plug-in's message thread: what the cases below depend on.
        ASSERT_GT (frame.numEventHandlers(), 0u) << "the editor did not register with the host's run loop";
        EXPECT_TRUE (frame.runUntil ([this] { return parentWindow->numChildren() > 0; }, settleLimit))
            << "the editor's window never appeared inside the host's window";
    }

    const bool handlerBeforeConnecting;
    std::unique_ptr<X11ParentWindow> parentWindow;
    IPlugView* view = nullptr;
    bool attached = false;
};

//==================================================================================================
// What these show: no restart from inside the host's call, and the controller showing the program
// once the loop has run. The program notice the plug-in posts for after the call has nothing left
// to tell here (the program parameter and the values reached the controller during the call, or
// from setComponentState), so they pass with that notice sending nothing as well.
TEST_F (Vst3RunLoopHost, ProgramChoiceNeverCallsBackIntoTheHostInsideItsCall)
{
    chooseProgram (distortion.index);
    expectNoRestartInside (programCall);
    expectTheLoopToShow (distortion);
}

TEST_F (Vst3RunLoopHost, StateRestoreNeverCallsBackIntoTheHostInsideItsCall)
{
    chooseProgram (distortion.index);
    ASSERT_TRUE (frame.runUntil ([this] { return shows (distortion); }, settleLimit)) << report();
    MemoryStream saved;
    ASSERT_EQ (component->getState (&saved), kResultOk);
    ASSERT_GT (saved.size(), 0u);

    chooseProgram (organ.index);
    ASSERT_TRUE (frame.runUntil ([this] { return shows (organ); }, settleLimit)) << report();

    const std::string setStateCall = "IComponent::setState";
    saved.rewind();
    {
        const RecordingComponentHandler::HostCall call (handler, setStateCall);
        EXPECT_EQ (component->setState (&saved), kResultTrue);
    }
    expectNoRestartInside (setStateCall);

    // Hosts hand the same state to the controller next. JUCE's own setComponentState asks for a
    // restart inside that call whatever the plug-in does, so it is only recorded.
    saved.rewind();
    {
        const RecordingComponentHandler::HostCall call (handler, "IEditController::setComponentState");
        controller->setComponentState (&saved);
    }
    expectTheLoopToShow (distortion);
}

//==================================================================================================
// Ardour 7.3 answers IUnitHandler::notifyProgramListChange by reading the program parameter and
// taking that program as its current, unchanged preset; without it, a program chosen from the
// plug-in's own menu leaves Ardour's preset box on the one before, marked changed. Ardour gives the
// controller its handler before connecting, as these hosts do.
namespace
{
    constexpr const char* ardourHostName = "Ardour (Quillmar run-loop test host)";
    constexpr const char* plainHostName = "Quillmar run-loop test host";
    // JUCE's wrapper names its one program list after the program parameter, 'prst'.
    constexpr Vst::ProgramListID programList = 0x70727374;
    // How long a case that expects no notice keeps the loop running once the host has been told of
    // the program: many timer rounds past the one a notice would come on.
    constexpr milliseconds quietFor { 2000 };

    struct NoticeRow
    {
        const char* name;
        const char* hostName;
        bool hostEditAtOnce;   // Dist Mix set from the host's control right after the program
        bool noticeExpected;
    };

    void PrintTo (const NoticeRow& row, std::ostream* os) { *os << row.name; }

    const NoticeRow noticeRows[] {
        { "ProgramChosenOnTheMessageThread", ardourHostName, false, true },
        // Ardour would then show the program unchanged while Dist Mix is not the program's.
        { "ProgramWithAnEditAtOnce", ardourHostName, true, false },
        // JUCE's own VST3 hosting rebuilds its program list on the notice: only Ardour gets it.
        { "HostNotNamedArdour", plainHostName, false, false },
    };
}

class Vst3RunLoopProgramNotice : public Vst3RunLoopHost, public ::testing::WithParamInterface<NoticeRow>
{
protected:
    Vst3RunLoopProgramNotice() : Vst3RunLoopHost (GetParam().hostName, true) {}
};

TEST_P (Vst3RunLoopProgramNotice, TellsArdourItsPresetIsTheProgramOnlyWhenTrue)
{
    const auto& row = GetParam();
    constexpr double editedDistMix = 0.25;
    chooseProgram (distortion.index);
    if (row.hostEditAtOnce)
    {
        const RecordingComponentHandler::HostCall call (handler, "IEditController::setParamNormalized (Dist Mix)");
        controller->setParamNormalized (distMix, editedDistMix);
    }
    expectNoRestartInside (programCall);

    if (row.noticeExpected)
    {
        ASSERT_TRUE (frame.runUntil ([this] { return ! handler.programListNotices().empty(); }, settleLimit))
            << "no notifyProgramListChange after the program was chosen on the plug-in's message thread; " << report();
        frame.runFor (afterwards);
        for (const auto& notice : handler.programListNotices())
        {
            EXPECT_TRUE (notice.onHostThread && notice.insideHostCall.empty())
                << "the notice came from inside a host call or off the host's GUI thread; " << report();
            EXPECT_EQ (notice.listId, programList) << report();
            EXPECT_EQ (notice.programIndex, distortion.index) << report();
            EXPECT_EQ (notice.programShown, distortion.index)
                << "Ardour reads the program parameter on the notice, and the controller did not show the program; " << report();
        }
        EXPECT_TRUE (shows (distortion)) << report();
        return;
    }

    // The controller holds the program once the call has returned; a notice would follow within a
    // few timer rounds.
    ASSERT_TRUE (frame.runUntil ([this] { return std::lround (controller->getParamNormalized (programParameter) * programSteps) == distortion.index; },
                                 settleLimit))
        << report();
    frame.runFor (quietFor);
    EXPECT_TRUE (handler.programListNotices().empty()) << "a notice Ardour would take for the unchanged program; " << report();
    if (row.hostEditAtOnce)
    {
        EXPECT_NEAR (controller->getParamNormalized (distMix), editedDistMix, 1.0e-4)
            << "the host's edit of Dist Mix did not stay; " << report();
    }
    else
    {
        EXPECT_TRUE (shows (distortion)) << report();
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, Vst3RunLoopProgramNotice, ::testing::ValuesIn (noticeRows),
                          [] (const ::testing::TestParamInfo<NoticeRow>& row) { return std::string (row.param.name); });

class Vst3RunLoopArdour : public Vst3RunLoopHost
{
protected:
    Vst3RunLoopArdour() : Vst3RunLoopHost (ardourHostName, true) {}
};

// The fixture's tear-down checks that every reference comes back once the instance is unloaded.
TEST_F (Vst3RunLoopArdour, HoldsOneReferenceToTheComponentHandlerItKeeps)
{
    // The SDK's EditController under JUCE's keeps one for itself; the plug-in keeps one for the notice.
    EXPECT_EQ (handler.referenceCount(), referencesBeforeLoading + 2)
        << "expected the references of the test, of the controller and of the plug-in; " << report();
}
