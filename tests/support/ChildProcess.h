#pragma once

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/** Runs body in a forked copy of the test program and returns its result (the child's exit
    status), or -1 when the child did not exit normally. For process-wide settings a test must not
    leak into the rest of the program: a file-size limit, an unprivileged user. The child only
    does file work and leaves with _exit, so no test-framework state is touched twice. */
inline int runInChild (const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit (body());
    if (pid < 0)
        return -1;

    int status = 0;
    if (waitpid (pid, &status, 0) != pid || ! WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}

/** In a child: files may grow to at most maxBytes; a longer write stops short instead of
    killing the process (SIGXFSZ ignored). Root is not exempt from this limit. */
inline bool limitFileSize (rlim_t maxBytes)
{
    std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    if (getrlimit (RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = maxBytes;
    return setrlimit (RLIMIT_FSIZE, &limit) == 0;
}

/** In a child: gives up root for the unprivileged user 65534, so permission bits count again.
    Does nothing for a test program that does not run as root. */
inline bool dropRoot()
{
    if (geteuid() != 0)
        return true;
    return setgid (65534) == 0 && setuid (65534) == 0;
}
