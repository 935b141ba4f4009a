#!/usr/bin/python3
"""Starts the standalone application on a private Xvfb display, waits for its window, saves a
screenshot, clicks its close button and expects a clean exit."""
import os
import subprocess
import sys
import time

from Xlib import X, Xatom, display as xdisplay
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

    time.sleep(2)  # let it paint
    if shot:
        subprocess.run(["import", "-display", disp, "-window", "root", shot], check=False)

    # Close it as a person would: click the close button at the right end of the title bar.
    geometry = window.get_geometry()
    origin = window.translate_coords(d.screen().root, 0, 0)
    x, y = -origin.x + geometry.width - 16, -origin.y + 12
    xtest.fake_input(d, X.MotionNotify, x=x, y=y)
    d.sync()
    time.sleep(0.2)
    xtest.fake_input(d, X.ButtonPress, 1)
    d.sync()
    time.sleep(0.1)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()

    code = proc.wait(timeout=30)
    print("exit code", code)
    sys.exit(0 if code == 0 else 1)
finally:
    if proc and proc.poll() is None:
        proc.kill()
    xvfb.terminate()
