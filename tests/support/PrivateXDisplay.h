#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/** Gives a test program that opens windows an X display of its own: when DISPLAY is unset, or names
    a display where no X server answers (JUCE's windows would then fail deep inside), it starts Xvfb
    on a free display number (Xvfb picks it and reports it through -displayfd) and sets DISPLAY for
    JUCE. JUCE looks up the window-manager atoms without creating them and sends requests with the
    missing ones, which a bare server refuses; so they are created here once, and the server keeps
    them (-noreset). Create one as a static object, so the display exists before JUCE connects at
    start-up; listing the tests (gtest discovery) starts nothing. The server is stopped when the
    program ends. */
class PrivateXDisplay
{
public:
    PrivateXDisplay()
    {
        if (onlyListingTests() || existingDisplayAnswers())
            return;

        int fds[2];
        if (pipe (fds) != 0)
            return;

        server = fork();
        if (server == 0)
        {
            close (fds[0]);
            if (const int quiet = open ("/dev/null", O_WRONLY); quiet >= 0)
                dup2 (quiet, STDERR_FILENO);   // its search for a free display number is noisy
            const auto fd = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset",
                    (char*) nullptr);
            _exit (127);
        }
        close (fds[1]);

        std::string number;
        char c = 0;
        while (server > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);

        if (number.empty())
            return;
        setenv ("DISPLAY", (":" + number).c_str(), 1);
        createWindowManagerAtoms();
    }

    ~PrivateXDisplay()
    {
        if (server > 0)
        {
            kill (server, SIGTERM);
            waitpid (server, nullptr, 0);
        }
    }

    PrivateXDisplay (const PrivateXDisplay&) = delete;
    PrivateXDisplay& operator= (const PrivateXDisplay&) = delete;

    /** Whether DISPLAY names a display where an X server answers. */
    static bool existingDisplayAnswers()
    {
        const char* existing = std::getenv ("DISPLAY");
        return existing != nullptr && *existing != 0 && withConnection ([] (void*, void*) {});
    }

private:
    /** Runs use on a connection to DISPLAY, made through libX11 loaded for the call (the programs
        that include this need not link it); false when no X server answered there. */
    template <typename Use>
    static bool withConnection (Use&& use)
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;
        using OpenDisplay = void* (*) (const char*);
        using CloseDisplay = int (*) (void*);
        auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto close = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
        void* display = open != nullptr && close != nullptr ? open (nullptr) : nullptr;
        const bool answered = display != nullptr;
        if (answered)
        {
            use (x11, display);
            close (display);
        }
        dlclose (x11);
        return answered;
    }

    static void createWindowManagerAtoms()
    {
        withConnection ([] (void* x11, void* display)
        {
            using InternAtom = unsigned long (*) (void*, const char*, int);
            if (auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom")))
                for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                          "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                          "_NET_WM_STATE_HIDDEN" })
                    intern (display, name, 0);
        });
    }

    static bool onlyListingTests()
    {
        std::ifstream cmdline ("/proc/self/cmdline");
        std::string argument;
        while (std::getline (cmdline, argument, '\0'))
            if (argument == "--gtest_list_tests")
                return true;
        return false;
    }

    pid_t server = -1;
};
