#!/usr/bin/python3
"""Starts the standalone application on a private Xvfb display, waits for its window, saves a
screenshot, opens the options panel through the preset menu (another screenshot) and closes it,
clicks the window's close button and expects a clean exit."""
import os
import subprocess
import sys
import time

from Xlib import X

from private_display import PrivateDisplay, editor_origin

app, shot = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None

# The editor opens at 1000 x 898, its 1240-wide design scaled down.
editor_w, editor_h = 1000, 898


def options_border_shown(d, x, y, width):
    """True when the options panel's 1-pixel orange outline (0xff9829) runs along its top edge."""
    image = d.screen().root.get_image(x, y, width, 1, X.ZPixmap, 0xffffffff)
    pixels = [tuple(image.data[i:i + 3]) for i in range(0, len(image.data), 4)]
    orange = sum(1 for b, g, r in pixels if abs(r - 0xff) < 12 and abs(g - 0x98) < 12 and abs(b - 0x29) < 12)
    return orange > width * 0.9


def open_options(screen, window, shot):
    """Opens the options panel through the preset menu's "Options..." command, saves a screenshot
    and closes it with "Done". The panel is 680 x 550, centred on the editor."""
    d = screen.d
    ex, ey = editor_origin(window, d.screen().root, editor_w, editor_h)
    scale = editor_w / 1240.0
    panel_x, panel_y = ex + (editor_w - 680) // 2, ey + (editor_h - 550) // 2
    if options_border_shown(d, panel_x, panel_y, 680):
        raise SystemExit("the options panel shows before it was opened")

    # The preset menu sits at (566, 12, 350, 32) of the 1240-wide design; "Options..." is the
    # second item from the end of its popup.
    shown = lambda: options_border_shown(d, panel_x, panel_y, 680)
    for attempt in range(2):   # a popup that opened too late for its keys gets a second try
        screen.click(int(ex + (566 + 175) * scale), int(ey + (12 + 16) * scale))
        time.sleep(1.5)
        for key in ("Up", "Up", "Return"):
            screen.press_key(key)
        if screen.wait_for(shown):
            break
        screen.press_key("Escape")
    if not shown():
        raise SystemExit("the options panel did not open from the preset menu")
    time.sleep(0.5)
    print("options panel shown at", panel_x - ex, panel_y - ey)
    if shot:
        subprocess.run(["import", "-display", screen.name, "-window", "root", shot.replace(".png", "-options.png")],
                       check=False)

    screen.click(panel_x + 544 + 55, panel_y + 490 + 16)   # "Done"
    if not screen.wait_for(lambda: not shown()):
        raise SystemExit("Done did not close the options panel")
    print("options panel closed")


if shot:
    os.makedirs(os.path.dirname(shot), exist_ok=True)

proc = None
with PrivateDisplay() as screen:
    try:
        d = screen.d
        env = dict(os.environ, DISPLAY=screen.name,
                   HOME=os.environ.get("SMOKE_HOME", os.environ.get("HOME", "/tmp")))
        proc = subprocess.Popen([app], env=env)
        window = screen.wait_for_window("Quillmar", proc)
        if not window:
            raise SystemExit(f"no Quillmar window appeared (exit code {proc.poll()})")
        print("window found:", window.get_geometry().width, "x", window.get_geometry().height)
        screen.nudge_target = window
        d.set_error_handler(lambda *args: None)   # a nudge may meet the window just as it closes

        time.sleep(2)  # let it paint
        if shot:
            subprocess.run(["import", "-display", screen.name, "-window", "root", shot], check=False)

        open_options(screen, window, shot)

        # Close it as a person would: click the close button at the right end of the title bar.
        geometry = window.get_geometry()
        origin = window.translate_coords(d.screen().root, 0, 0)
        screen.click(-origin.x + geometry.width - 16, -origin.y + 12)

        screen.wait_for(lambda: proc.poll() is not None, 30.0)
        screen.nudge_target = None
        code = proc.wait(timeout=1)
        print("exit code", code)
        sys.exit(0 if code == 0 else 1)
    finally:
        if proc and proc.poll() is None:
            proc.kill()
