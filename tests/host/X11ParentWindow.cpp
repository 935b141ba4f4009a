/*
 * Opens its own X display connection and makes a top-level window that a plug-in editor can embed
 * into, then resizes it, counts its children and destroys it. If XOpenDisplay fails, display stays
 * null and window stays zero, and each method checks that first.
 */
#include "host/X11ParentWindow.h"

#include <X11/Xlib.h>

#include <algorithm>

namespace
{
    Display* asDisplay (void* display) { return static_cast<Display*> (display); }

    // X refuses a zero-sized window.
    unsigned int dimension (int pixels) { return (unsigned int) std::max (pixels, 1); }
}

X11ParentWindow::X11ParentWindow (int width, int height)
{
    Display* connection = XOpenDisplay (nullptr);
    if (connection == nullptr)
        return;

    display = connection;
    window = XCreateSimpleWindow (connection, XDefaultRootWindow (connection), 0, 0, dimension (width),
                                  dimension (height), 0, 0, 0);
    XMapWindow (connection, window);
    // XSync waits for the server, so the window exists and is mapped before id() is handed out.
    XSync (connection, False);
}

X11ParentWindow::~X11ParentWindow()
{
    if (display == nullptr)
        return;

    if (window != 0)
        XDestroyWindow (asDisplay (display), window);
    XCloseDisplay (asDisplay (display));
}

void X11ParentWindow::resize (int width, int height)
{
    if (window == 0)
        return;

    XResizeWindow (asDisplay (display), window, dimension (width), dimension (height));
    XFlush (asDisplay (display));
}

unsigned int X11ParentWindow::numChildren() const
{
    if (window == 0)
        return 0;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (asDisplay (display), window, &root, &parent, &children, &count) == 0)
        return 0;
    // XQueryTree allocates the child list; only the count is kept.
    if (children != nullptr)
        XFree (children);
    return count;
}
