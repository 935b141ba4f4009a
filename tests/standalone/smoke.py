#!/usr/bin/python3
"""Starts the standalone application on a private Xvfb display, waits for its window, saves a
screenshot, opens the options panel through the preset menu (another screenshot) and closes it,
clicks the window's close button and expects a clean exit."""
import os
import subprocess
import sys
import time

from Xlib import X, XK, Xatom, display as xdisplay
from Xlib.ext import xtest

app, shot = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise SystemExit("no free X display")


def window_title(d, w):
    # JUCE stores WM_NAME as UTF8_STRING, which get_wm_name() does not decode.
    for atom in (d.intern_atom("_NET_WM_NAME"), Xatom.WM_NAME):
        prop = w.get_full_property(atom, X.AnyPropertyType)
        if prop and prop.value:
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
    return ""


def find_window(d, name):
    def walk(w):
        try:
            if window_title(d, w) == name and w.get_attributes().map_state == X.IsViewable:
                return w
            for child in w.query_tree().children:
                found = walk(child)
                if found:
                    return found
        except Exception:
            pass
        return None
    return walk(d.screen().root)


def click(d, x, y):
    xtest.fake_input(d, X.MotionNotify, x=x, y=y)
    d.sync()
    time.sleep(0.2)
    xtest.fake_input(d, X.ButtonPress, 1)
    d.sync()
    time.sleep(0.1)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()


def press_key(d, keysym_name):
    code = d.keysym_to_keycode(XK.string_to_keysym(keysym_name))
    xtest.fake_input(d, X.KeyPress, code)
    d.sync()
    time.sleep(0.05)
    xtest.fake_input(d, X.KeyRelease, code)
    d.sync()
    time.sleep(0.2)


def options_border_shown(d, x, y, width):
    """True when the options panel's 1-pixel orange outline (0xff9829) runs along its top edge."""
    image = d.screen().root.get_image(x, y, width, 1, X.ZPixmap, 0xffffffff)
    pixels = [tuple(image.data[i:i + 3]) for i in range(0, len(image.data), 4)]
    orange = sum(1 for b, g, r in pixels if abs(r - 0xff) < 12 and abs(g - 0x98) < 12 and abs(b - 0x29) < 12)
    return orange > width * 0.9


nudge_target = None   # the application's window, once found


def nudge():
    """Sends the application's window a property change that JUCE ignores. JUCE reads its X
    connection when the socket has data; events that one of its own round trips (a pointer query,
    a paint's completion check) has already moved into Xlib's queue wait there for the next event,
    which an idle private display may never send."""
    if nudge_target is not None:
        nudge_target.change_property(d.intern_atom("QUILLMAR_TEST_NUDGE"), Xatom.INTEGER, 32, [int(time.time())])
        d.flush()


def wait_for(condition, seconds=8.0):
    """Polls until condition() holds or the time runs out; a loaded machine repaints late."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        nudge()
        time.sleep(0.2)
    return condition()


def open_options(d, disp, geometry, left, top, shot):
    """Opens the options panel through the preset menu's "Options..." command, saves a screenshot
    and closes it with "Done". The editor opens at 1000 x 898 below the wrapper's title and
    notification bars, centred between equal side borders; the panel is 680 x 550, centred."""
    editor_w, editor_h = 1000, 898
    border = (geometry.width - editor_w) // 2
    ex, ey = left + border, top + geometry.height - border - editor_h
    scale = editor_w / 1240.0
    panel_x, panel_y = ex + (editor_w - 680) // 2, ey + (editor_h - 550) // 2
    if options_border_shown(d, panel_x, panel_y, 680):
        raise SystemExit("the options panel shows before it was opened")

    # The preset menu sits at (566, 12, 350, 32) of the 1240-wide design; "Options..." is the
    # second item from the end of its popup.
    shown = lambda: options_border_shown(d, panel_x, panel_y, 680)
    for attempt in range(2):   # a popup that opened too late for its keys gets a second try
        click(d, int(ex + (566 + 175) * scale), int(ey + (12 + 16) * scale))
        time.sleep(1.5)
        for key in ("Up", "Up", "Return"):
            press_key(d, key)
        if wait_for(shown):
            break
        press_key(d, "Escape")
    if not shown():
        raise SystemExit("the options panel did not open from the preset menu")
    time.sleep(0.5)
    print("options panel shown at", panel_x - ex, panel_y - ey)
    if shot:
        subprocess.run(["import", "-display", disp, "-window", "root", shot.replace(".png", "-options.png")],
                       check=False)

    click(d, panel_x + 544 + 55, panel_y + 490 + 16)   # "Done"
    if not wait_for(lambda: not shown()):
        raise SystemExit("Done did not close the options panel")
    print("options panel closed")


if shot:
    os.makedirs(os.path.dirname(shot), exist_ok=True)

disp = free_display()
xvfb = subprocess.Popen(["Xvfb", disp, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
env = dict(os.environ, DISPLAY=disp, HOME=os.environ.get("SMOKE_HOME", os.environ.get("HOME", "/tmp")))
proc = None
try:
    d = None
    for _ in range(100):
        try:
            d = xdisplay.Display(disp)
            break
        except Exception:
            time.sleep(0.1)
    if d is None:
        raise SystemExit("Xvfb did not start")

    proc = subprocess.Popen([app], env=env)
    window = None
    deadline = time.time() + 60
    while time.time() < deadline and proc.poll() is None:
        window = find_window(d, "Quillmar")
        if window:
            break
        time.sleep(0.25)
    if not window:
        raise SystemExit(f"no Quillmar window appeared (exit code {proc.poll()})")
    print("window found:", window.get_geometry().width, "x", window.get_geometry().height)
    nudge_target = window
    d.set_error_handler(lambda *args: None)   # a nudge may meet the window just as it closes

    time.sleep(2)  # let it paint
    if shot:
        subprocess.run(["import", "-display", disp, "-window", "root", shot], check=False)

    geometry = window.get_geometry()
    origin = window.translate_coords(d.screen().root, 0, 0)
    open_options(d, disp, geometry, -origin.x, -origin.y, shot)

    # Close it as a person would: click the close button at the right end of the title bar.
    click(d, -origin.x + geometry.width - 16, -origin.y + 12)

    wait_for(lambda: proc.poll() is not None, 30.0)
    nudge_target = None
    code = proc.wait(timeout=1)
    print("exit code", code)
    sys.exit(0 if code == 0 else 1)
finally:
    if proc and proc.poll() is None:
        proc.kill()
    xvfb.terminate()
