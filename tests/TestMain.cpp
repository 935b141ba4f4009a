#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/PrivateXDisplay.h"
#include "support/TestScreen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    // Suites that open the editor's alert windows (JUCE puts an alert window on the desktop as it
    // is made, and gives it keyboard focus when it goes modal, which it allows only on a screen) or
    // put the editor in a window of its own. A process that runs one of them gets a private X display.
    constexpr const char* suitesWithWindowsOnScreen[] { "EditorPresets", "PresetSnapshots", "MappingFileTest",
                                                        "EditorAudioThreadConcurrency" };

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
            // A DISPLAY where no server answers counts as none, as for the programs that start
            // their own display.
            if (! PrivateXDisplay::existingDisplayAnswers())
            {
                if (aSelectedTestNeedsAScreen())
                {
                    // Stops its server when the process ends, after JUCE has let go of it at
                    // tear-down.
                    static PrivateXDisplay privateDisplay;
                }
                else
                {
                    setenv ("DISPLAY", TestScreen::none, 1);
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
