#pragma once

/** A plain top-level X11 window for a plug-in's editor to embed into, made with Xlib as a Linux host
    makes its plug-in window, on a connection of its own to $DISPLAY. Xlib's headers (and their
    macros: None, Bool, Status) stay in the .cpp, away from the VST3 and GoogleTest headers. */
class X11ParentWindow
{
public:
    /** Opens the display and maps the window; isOpen() tells whether both worked. */
    X11ParentWindow (int width, int height);
    ~X11ParentWindow();

    X11ParentWindow (const X11ParentWindow&) = delete;
    X11ParentWindow& operator= (const X11ParentWindow&) = delete;

    bool isOpen() const noexcept { return window != 0; }

    /** The window's id, as a view attached with kPlatformTypeX11EmbedWindowID expects it. */
    unsigned long id() const noexcept { return window; }

    void resize (int width, int height);

    /** The number of windows embedded in it (asked from the server). */
    unsigned int numChildren() const;

private:
    void* display = nullptr;   // a Display*
    unsigned long window = 0;
};
