// The order of the latch reader's first two loads, shown with a deterministic interleaving: two
// writers begin between them. No other thread can hit that window reliably, so the CPU stops the
// reading thread there: the page holding the two words is made inaccessible, the reader's first
// load faults, the fault handler opens the page again and sets the CPU's trap flag, so the load
// completes and the next instruction traps; the trap handler lets the writers begin and returns
// only once both are at work. x86-64 Linux, as the project.

#include "plugin/StateTestSupport.h"
#include "support/ProcessorInternals.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <new>
#include <thread>

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

using namespace ProcessorTest;

namespace
{
    /** Runs an action on the arming thread right after its first access to the pages around a
        stretch of memory, while the arming thread stands between that access and its next
        instruction. Other threads that touch the pages meanwhile only open them again (the action
        then does not run: ran() tells). One at a time. */
    class AfterFirstAccess
    {
    public:
        AfterFirstAccess (const void* begin, size_t bytes, std::function<void()> actionToRun)
            : action (std::move (actionToRun)), reader (pthread_self())
        {
            const auto page = (uintptr_t) sysconf (_SC_PAGESIZE);
            const auto first = (uintptr_t) begin & ~(page - 1);
            pages = (char*) first;
            pagesLength = (((uintptr_t) begin + bytes + page - 1) & ~(page - 1)) - first;

            struct sigaction handler {};
            handler.sa_flags = SA_SIGINFO;
            handler.sa_sigaction = onFault;
            sigaction (SIGSEGV, &handler, &formerFault);
            handler.sa_sigaction = onTrap;
            sigaction (SIGTRAP, &handler, &formerTrap);

            active.store (this);
            mprotect (pages, pagesLength, PROT_NONE);
        }

        ~AfterFirstAccess()
        {
            mprotect (pages, pagesLength, PROT_READ | PROT_WRITE);
            active.store (nullptr);
            sigaction (SIGSEGV, &formerFault, nullptr);
            sigaction (SIGTRAP, &formerTrap, nullptr);
        }

        bool ran() const noexcept { return actionRan.load(); }
        /** The address the arming thread accessed first, nullptr before it did. */
        const void* firstAccess() const noexcept { return firstAddress.load(); }

        AfterFirstAccess (const AfterFirstAccess&) = delete;
        AfterFirstAccess& operator= (const AfterFirstAccess&) = delete;

    private:
        static constexpr greg_t trapFlag = 0x100;   // EFLAGS.TF: trap after the next instruction

        static void onFault (int, siginfo_t* info, void* context)
        {
            auto* self = active.load();
            const auto* address = static_cast<const char*> (info->si_addr);
            if (self == nullptr || address < self->pages || address >= self->pages + self->pagesLength)
            {
                sigaction (SIGSEGV, &formerFault, nullptr);   // not ours: it recurs there
                return;
            }

            mprotect (self->pages, self->pagesLength, PROT_READ | PROT_WRITE);
            if (pthread_equal (pthread_self(), self->reader) != 0)
            {
                self->firstAddress.store (address);
                self->stepping.store (true);
                static_cast<ucontext_t*> (context)->uc_mcontext.gregs[REG_EFL] |= trapFlag;
            }
        }

        static void onTrap (int, siginfo_t*, void* context)
        {
            auto* self = active.load();
            if (self == nullptr || pthread_equal (pthread_self(), self->reader) == 0 || ! self->stepping.exchange (false))
            {
                sigaction (SIGTRAP, &formerTrap, nullptr);
                raise (SIGTRAP);
                return;
            }
            static_cast<ucontext_t*> (context)->uc_mcontext.gregs[REG_EFL] &= ~trapFlag;
            // The interrupted code is the reader's, between two loads of atomics: it holds no lock.
            self->action();
            self->actionRan.store (true);
        }

        static inline std::atomic<AfterFirstAccess*> active { nullptr };
        static inline struct sigaction formerFault {}, formerTrap {};

        std::function<void()> action;
        const pthread_t reader;
        char* pages = nullptr;
        size_t pagesLength = 0;
        std::atomic<const void*> firstAddress { nullptr };
        std::atomic<bool> stepping { false }, actionRan { false };
    };

    /** A processor on pages of its own, so that guarding its words guards nothing else. */
    class ProcessorOnItsOwnPages
    {
    public:
        ProcessorOnItsOwnPages()
            : length ((sizeof (NimbraProcessor) + 4095) & ~(size_t) 4095),
              memory (mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)),
              processor (new (memory) NimbraProcessor (juce::PluginHostType::UnknownHost, {}))
        {
        }

        ~ProcessorOnItsOwnPages()
        {
            processor->~NimbraProcessor();
            munmap (memory, length);
        }

        NimbraProcessor& operator*() const noexcept { return *processor; }
        NimbraProcessor* operator->() const noexcept { return processor; }

    private:
        const size_t length;
        void* const memory;
        NimbraProcessor* const processor;
    };

    /** Holds every host thread that sends a parameter notification until released. */
    struct HeldInNotifications : juce::AudioProcessorListener
    {
        explicit HeldInNotifications (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~HeldInNotifications() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (released.load())
                return;
            held.fetch_add (1);
            while (! released.load())
                std::this_thread::yield();
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::AudioProcessor& processor;
        std::atomic<int> held { 0 };
        std::atomic<bool> released { false };
    };
}

// Two host threads' program changes begin right after the reader's first load and stay at work
// until it has finished: each has stepped the sequence counter once, so it is even again and
// only the count of writers at work shows them. The reader must load the counter before that
// count, so that writers who come between the two loads are either counted or have moved the
// counter past the value it compares against last. Loaded the other way round, the count reads
// 0 from before they came and the counter an even value from after: the read is taken as clean
// while both write.
TEST (NimbraProcessorLatch, AReadIsRefusedWhenTwoWritersBeginBetweenItsFirstTwoLoads)
{
    ProcessorOnItsOwnPages p;
    p->standDownTimer (true);   // its timer's bookkeeping stays off the guarded page
    auto& counter = internals (*p).programChangeCounter;
    // The count of writers at work is the member declared right after the counter.
    const auto* words = reinterpret_cast<const char*> (&counter);
    const size_t wordsLength = 2 * sizeof (std::atomic<int>);

    HeldInNotifications notifications (*p);
    std::atomic<bool> go { false };
    std::thread writers[2];
    for (int w = 0; w < 2; ++w)
        writers[w] = std::thread ([&, w]
        {
            while (! go.load())
                std::this_thread::yield();
            p->setCurrentProgram (w + 1);
        });

    const int start = counter.load();
    std::atomic<bool> bothAtWork { false };
    bool readTakenAsClean = true, trapped = false;
    const void* firstAccess = nullptr;

    // A host thread that touches the guarded page first takes the trap away: try again.
    for (int attempt = 0; attempt < 20 && ! trapped; ++attempt)
    {
        AfterFirstAccess afterFirstLoad (words, wordsLength, [&]
        {
            go.store (true);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! (notifications.held.load() >= 1 && counter.load() == start + 2)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            bothAtWork.store (notifications.held.load() >= 1 && counter.load() == start + 2);
        });

        bool states[8];
        readTakenAsClean = internals (*p).readSoundingLatches (states);
        trapped = afterFirstLoad.ran();
        firstAccess = afterFirstLoad.firstAccess();
    }

    notifications.released.store (true);
    go.store (true);
    for (auto& writer : writers)
        writer.join();

    ASSERT_TRUE (trapped) << "the reader never came to its first load with the page guarded";
    ASSERT_TRUE (firstAccess >= words && firstAccess < words + wordsLength)
        << "the reader's first access was not to the counter or the count of writers";
    ASSERT_TRUE (bothAtWork.load()) << "the two writers did not both begin";
    EXPECT_FALSE (readTakenAsClean) << "a read was taken as clean while two writers were at work";

    bool states[8];
    EXPECT_TRUE (internals (*p).readSoundingLatches (states)) << "both writers done: reads are clean again";
    EXPECT_EQ (counter.load(), start + 4);
}
