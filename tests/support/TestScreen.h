#pragma once

#include <cstdlib>
#include <cstring>

/** Whether a test process has an X display. Test programs without one point DISPLAY at `none`:
    no server answers there, so JUCE finds no screen instead of trying ":0", which another test
    program's private Xvfb may hold meanwhile (ctest runs them side by side), and a window opened
    there without a window manager would end the process in Xlib's error handler. */
namespace TestScreen
{
    constexpr const char* none = "unix:65000";

    inline bool available()
    {
        const char* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0 && std::strcmp (display, none) != 0;
    }
}
