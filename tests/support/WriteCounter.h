#pragma once

#include "support/ThreadCount.h"

/** Counts write() calls made by the current thread while a scope is open, so a test can prove
    that audio-thread code posts no message: JUCE's Linux message queue writes a byte to its socket
    for each message posted while fewer than 128 wait (juce_linux_Messaging.cpp, postMessage).
    Run what waits on the message thread first, so that a full queue cannot hide a post.

        WriteCounter::Scope writes;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (writes.count(), 0u);

    The C library's write is replaced in WriteCounter.cpp. Sanitizer builds intercept write
    themselves, so there nothing is replaced and isAvailable() is false. */
namespace WriteCounter
{
    /** True when the replacement is compiled in (no sanitizer in this build). */
    bool isAvailable() noexcept;

    /** Counts write() calls of the thread that opened it until it closes. Scopes do not nest. */
    class Scope : public ThreadCountScope
    {
    public:
        Scope() noexcept;
    };
}
