#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    // Timers, async updaters and components need JUCE's message manager in every test.
    class JuceEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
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
