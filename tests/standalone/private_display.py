"""A private Xvfb display for the standalone application's tests, and the XTest gestures they use."""
import os
import select
import subprocess
import time

from Xlib import X, XK, Xatom, display as xdisplay
from Xlib.ext import xtest


def window_title(d, w):
    # JUCE stores WM_NAME as UTF8_STRING, which get_wm_name() does not decode.
    for atom in (d.intern_atom("_NET_WM_NAME"), Xatom.WM_NAME):
        prop = w.get_full_property(atom, X.AnyPropertyType)
        if prop and prop.value:
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
    return ""


class PrivateDisplay:
    """Xvfb on a display number it picks itself and reports through -displayfd, so that tests running
    side by side never meet on one display; closing it stops the server."""

    def __init__(self, width=1600, height=1200):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            number = b""
            deadline = time.time() + 20
            while not number.endswith(b"\n") and time.time() < deadline:
                if select.select([read_end], [], [], 0.5)[0]:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
            if not number.strip().isdigit():
                raise SystemExit("Xvfb did not start")
            self.name = ":" + number.strip().decode()
            self.d = xdisplay.Display(self.name)
        except BaseException:
            self.close()
            raise
        finally:
            os.close(read_end)
        self.nudge_target = None   # the application's window, once found

    def close(self):
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def find_window(self, name):
        d = self.d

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

    def wait_for_window(self, name, proc, seconds=60):
        """The application's viewable top-level window, or None when it does not appear in time or
        the process ends first."""
        deadline = time.time() + seconds
        while time.time() < deadline and proc.poll() is None:
            window = self.find_window(name)
            if window:
                return window
            time.sleep(0.25)
        return None

    def click(self, x, y):
        d = self.d
        xtest.fake_input(d, X.MotionNotify, x=x, y=y)
        d.sync()
        time.sleep(0.2)
        xtest.fake_input(d, X.ButtonPress, 1)
        d.sync()
        time.sleep(0.1)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()

    def key(self, keysym_name, down):
        """Presses (down) or releases one key."""
        code = self.d.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        xtest.fake_input(self.d, X.KeyPress if down else X.KeyRelease, code)
        self.d.sync()

    def press_key(self, keysym_name):
        self.key(keysym_name, True)
        time.sleep(0.05)
        self.key(keysym_name, False)
        time.sleep(0.2)

    def nudge(self):
        """Sends the application's window a property change that JUCE ignores. JUCE reads its X
        connection when the socket has data; events that one of its own round trips (a pointer
        query, a paint's completion check) has already moved into Xlib's queue wait there for the
        next event, which an idle private display may never send."""
        if self.nudge_target is not None:
            self.nudge_target.change_property(self.d.intern_atom("QUILLMAR_TEST_NUDGE"), Xatom.INTEGER, 32,
                                              [int(time.time())])
            self.d.flush()

    def wait_for(self, condition, seconds=8.0):
        """Polls until condition() holds or the time runs out; a loaded machine repaints late."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if condition():
                return True
            self.nudge()
            time.sleep(0.2)
        return condition()


def editor_origin(window, root, editor_width, editor_height):
    """Where the editor sits on the screen: the standalone wrapper shows it below its title and
    notification bars, centred between equal side borders."""
    geometry = window.get_geometry()
    origin = window.translate_coords(root, 0, 0)
    border = (geometry.width - editor_width) // 2
    return -origin.x + border, -origin.y + geometry.height - border - editor_height
