#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/** Gives a test program that opens windows an X display of its own: when DISPLAY is unset it starts
    Xvfb on a free display number (Xvfb picks it and reports it through -displayfd) and sets DISPLAY
    for JUCE. Create one as a static object, so the display exists before JUCE connects at start-up;
    listing the tests (gtest discovery) starts nothing. The server is stopped when the program ends. */
class PrivateXDisplay
{
public:
    PrivateXDisplay()
    {
        if (const char* existing = std::getenv ("DISPLAY"); existing != nullptr && *existing != 0)
            return;
        if (onlyListingTests())
            return;

        int fds[2];
        if (pipe (fds) != 0)
            return;

        server = fork();
        if (server == 0)
        {
            close (fds[0]);
            const auto fd = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                    (char*) nullptr);
            _exit (127);
        }
        close (fds[1]);

        std::string number;
        char c = 0;
        while (server > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);

        if (! number.empty())
            setenv ("DISPLAY", (":" + number).c_str(), 1);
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

private:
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
