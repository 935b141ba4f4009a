#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/PrivateXDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    // Suites whose alert windows enter their modal state and so take keyboard focus, which JUCE
    // allows only to a window on a screen: a process that runs one of them gets a private X display.
    constexpr const char* suitesWithWindowsOnScreen[] { "EditorPresets" };

    bool aSelectedTestNeedsAScreen()
    {
        const auto& tests = *::testing::UnitTest::GetInstance();
        for (int i = 0; i < tests.total_test_suite_count(); ++i)
            if (const auto& suite = *tests.GetTestSuite (i); suite.should_run())
                for (const char* name : suitesWithWindowsOnScreen)
                    if (std::strcmp (suite.name(), name) == 0)
                        return true;
        return false;
    }

    // Timers, async updaters and components need JUCE's message manager in every test. Set up once
    // the tests to run are known and before JUCE looks for a display.
    class JuceEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
            {
                if (aSelectedTestNeedsAScreen())
                {
                    // Kept until the process ends: JUCE closes its connection only when its own
                    // statics go.
                    static PrivateXDisplay privateDisplay;
                }
                else
                {
                    // With DISPLAY unset JUCE still tries ":0", which another test program's
                    // private Xvfb may hold meanwhile (ctest runs them side by side); a window
                    // opened there without a window manager ends the process in Xlib's error
                    // handler.
                    setenv ("DISPLAY", "unix:65000", 1);
                }
            }
            initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }

        void TearDown() override { initialiser.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    };

    // With JUCE's debug checks on, a failed jassert (a broken thread contract, a leaked object at
    // exit) is written to the current logger. Inside a test it fails that test; outside one (the
    // leak detectors run after main) it fails the process.
    class AssertionLogger : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
            if (! message.startsWith ("JUCE Assertion failure"))
                return;

            if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
                ADD_FAILURE() << message;
            else
                std::_Exit (EXIT_FAILURE);
        }
    };
}

int main (int argc, char** argv)
{
    // Never deleted: the leak detectors report while static objects are destroyed.
    juce::Logger::setCurrentLogger (new AssertionLogger());

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
