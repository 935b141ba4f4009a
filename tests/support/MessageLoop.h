#pragma once

#include <juce_events/juce_events.h>

// JUCE's Linux message loop step. The test programs build without modal loops, so
// MessageManager::runDispatchLoopUntil is not there; this is what it calls.
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace testloop
{
    /** Message thread: runs every message that is waiting, including those posted while it runs. */
    inline void dispatchPendingMessages()
    {
        for (int round = 0; round < 3; ++round)
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    }
}
