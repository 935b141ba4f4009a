// The built module in a Linux host that serves the plug-in's run loop (Steinberg::Linux::IRunLoop),
// as Ardour does. Once an editor is attached through a frame that offers that run loop, JUCE makes
// the host's GUI thread its message thread, and the host's calls on that thread reach the plug-in
// on JUCE's message thread. A host may hold a lock while it sets the program parameter or restores
// the component's state and take the same lock in restartComponent (Ardour 7.3 does): the plug-in
// must ask for the restart only after such a call has returned, or the host hangs.
//
// This program links no JUCE, only the VST3 SDK's interface headers, as a host would.

#include <pluginterfaces/gui/iplugview.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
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

    /** The host's side of the controller: notes every restartComponent and performEdit, and which
        of the test's calls into the plug-in was running when it came. */
    class RecordingComponentHandler : public HostObject<Vst::IComponentHandler, Vst::IComponentHandler_iid>
    {
    public:
        struct Notification
        {
            std::string what;
            std::string insideHostCall;   // empty: it came from the host's own loop
        };

        /** Names the host call into the plug-in that runs while it lives. */
        class HostCall
        {
        public:
            HostCall (RecordingComponentHandler& handlerIn, std::string name) : handler (handlerIn)
            {
                handler.currentHostCall = std::move (name);
            }
            ~HostCall() { handler.currentHostCall.clear(); }

            HostCall (const HostCall&) = delete;
            HostCall& operator= (const HostCall&) = delete;

        private:
            RecordingComponentHandler& handler;
        };

        /** The restarts asked for from inside the named host call, as text for a failure message. */
        std::string restartsInside (const std::string& hostCall) const
        {
            std::string found;
            for (const auto& n : notifications)
                if (n.insideHostCall == hostCall && n.what.rfind ("restartComponent", 0) == 0)
                    found += (found.empty() ? "" : ", ") + n.what;
            return found;
        }

        /** What the plug-in told the host, in order, for failure messages; a run of edits made in
            the same place is one line. */
        std::string history() const
        {
            std::string text;
            for (size_t i = 0; i < notifications.size();)
            {
                const auto& n = notifications[i];
                const bool isEdit = n.what.rfind ("performEdit", 0) == 0;
                size_t end = i + 1;
                while (isEdit && end < notifications.size() && notifications[end].insideHostCall == n.insideHostCall
                       && notifications[end].what.rfind ("performEdit", 0) == 0)
                    ++end;
                text += "\n    " + (isEdit ? std::to_string (end - i) + " x performEdit" : n.what)
                      + (n.insideHostCall.empty() ? " from the host's loop" : " inside " + n.insideHostCall);
                i = end;
            }
            return text.empty() ? " (nothing)" : text;
        }

        tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

        tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
        {
            notifications.push_back ({ "performEdit (" + std::to_string (id) + ", " + std::to_string (value) + ")",
                                       currentHostCall });
            return kResultOk;
        }

        tresult PLUGIN_API restartComponent (int32 flags) override
        {
            notifications.push_back ({ "restartComponent (" + restartFlagNames (flags) + ")", currentHostCall });
            return kResultOk;
        }

    private:
        std::vector<Notification> notifications;
        std::string currentHostCall;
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
    Vst3RunLoopHost() : HostTest ("Quillmar run-loop test host") {}

    void SetUp() override
    {
        loadInstance (handler);
        if (HasFatalFailure())
            return;
        findParameters();
        if (HasFatalFailure())
            return;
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
