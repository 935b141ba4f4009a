#!/usr/bin/python3
"""Plays the standalone application through JACK and listens to it.

Starts a private JACK server (dummy driver, 48 kHz, 512-frame periods, a server name of its own),
starts the application on a private Xvfb display with a settings file that chooses JACK, records
its two output ports with jack_capture, holds the computer key "1" (pad 1) and lets it go, and
checks that the pad sounds at its pitch on both outputs and dies away after the release. Every
wait is bounded; the server, the application, the recorder and the display are stopped on every
path. The throwaway home (argument 2) keeps the recording and the logs for a person to judge; a
failed run's are also copied to a folder of their own beside it, which the next run leaves alone."""
import array
import math
import os
import shutil
import signal
import subprocess
import sys
import time
import wave

from channel_judging import judge_channels, reported_xruns
from private_display import PrivateDisplay, editor_origin

SAMPLE_RATE = 48000
SERVER = f"quillmar-test-{os.getpid()}"   # never a user's server, nor another run's

# What the default patch does when pad 1 is held by its key. The editor presses a pad with 0.75
# from its key; voice 1 is tuned to 65.4 Hz and decays at 0.2425 /s. Held, its envelope settles
# where touch, decay and the full-press term balance:
#   U = (4 P^2 + (k + 0.025) P^4) / (4 P^2 + k) = 0.937,
# and the envelope raises the pitch by 1.5 % at U = 1: 65.4 (1 + 0.015 U) = 66.3 Hz.
KEY_PRESSURE, DECAY, TUNE_HZ = 0.75, 0.2425, 65.4
HELD_ENVELOPE = (4 * KEY_PRESSURE ** 2 + (DECAY + 0.025) * KEY_PRESSURE ** 4) / (4 * KEY_PRESSURE ** 2 + DECAY)
EXPECTED_HZ = TUNE_HZ * (1 + 0.015 * HELD_ENVELOPE)
PITCH_TOLERANCE = 0.02

# Timing of the take, in seconds: LEAD of idle sound before the key goes down, the key held for
# HOLD, and RELEASE of the take judged after it comes up. The envelope opens with a time constant
# of about 0.4 s, so the pad is steady 2 s after the press. Released, the envelope falls as e^(-0.2425 t) and the sound
# with its 1.6th power, about 3.4 dB a second: from the held level (some 35 dB above the bleed of
# the idle oscillators) it needs about 11 s to sink into that floor.
LEAD, HOLD, RELEASE = 1.5, 3.5, 14.0
SETTLED_AFTER_PRESS = 2.0

SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
"""


def stop(proc, name):
    """Ends a process this test started: politely, then for good."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        print(f"{name} ignored SIGTERM; killing it")
        proc.kill()
        proc.wait()


def jack_lsp(env, *options):
    try:
        return subprocess.run(["jack_lsp", *options], env=env, capture_output=True, text=True, timeout=10).stdout
    except subprocess.TimeoutExpired:
        return ""


def wait_until(condition, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.2)
    if not condition():
        raise SystemExit(f"timed out after {seconds} s waiting for {what}")


def recorded_seconds(path):
    """How much of the take is on disk so far: jack_capture writes as it records (two 32-bit
    channels after a 44-byte header). This, not the wall clock, says where the take stands: under
    load the recorder starts late and the server's clock may slip."""
    try:
        return max(0, os.path.getsize(path) - 44) / (8 * SAMPLE_RATE)
    except OSError:
        return 0.0


def read_take(path):
    """The recording's two channels as floats."""
    with wave.open(path) as w:
        if w.getframerate() != SAMPLE_RATE or w.getnchannels() != 2 or w.getsampwidth() != 4:
            raise SystemExit(f"unexpected recording format in {path}")
        frames = array.array("i", w.readframes(w.getnframes()))
    scale = 1.0 / 2 ** 31
    return [v * scale for v in frames[0::2]], [v * scale for v in frames[1::2]]


def level_db(samples):
    return 20 * math.log10(math.sqrt(sum(v * v for v in samples) / len(samples)) + 1e-12)


def fundamental_hz(samples, lowest=45.0, highest=120.0):
    """The period with the strongest normalised autocorrelation between lowest and highest Hz,
    refined by a parabola through its neighbours. Works on 4-sample means (12 kHz), which is fine
    enough for a 66 Hz tone and keeps plain Python quick."""
    step = 4
    y = [sum(samples[i:i + step]) / step for i in range(0, len(samples) - step + 1, step)]
    rate = SAMPLE_RATE / step
    mean = sum(y) / len(y)
    y = [v - mean for v in y]
    lags = list(range(int(rate / highest) - 1, int(rate / lowest) + 2))
    n = len(y) - lags[-1]
    head_energy = sum(v * v for v in y[:n])

    def correlation(lag):
        tail_energy = sum(v * v for v in y[lag:lag + n])
        return sum(y[i] * y[i + lag] for i in range(n)) / math.sqrt(head_energy * tail_energy + 1e-30)

    c = {lag: correlation(lag) for lag in lags}
    best = max(lags[1:-1], key=c.get)
    before, peak, after = c[best - 1], c[best], c[best + 1]
    bend = before - 2 * peak + after
    shift = 0.5 * (before - after) / bend if bend != 0 else 0.0
    return rate / (best + shift), peak


def judge(left, right, hold_seconds, xruns):
    """Finds the pad in the take and checks it. The key went down after LEAD seconds of the take
    were on disk, so what comes before is the idle level; the pad starts where the sound first rises
    10 dB above it, and is released hold_seconds later (the same delay from key to sound holds for
    the press and the release). The outputs must be equal apart from what xruns can explain."""
    second = SAMPLE_RATE
    failures, channels = judge_channels(left, right, xruns, SAMPLE_RATE)
    if channels:
        print(channels)

    idle_end = int((LEAD - 0.2) * second)
    idle = level_db(left[second // 10:idle_end])
    block = second // 100
    rise = next((i for i in range(idle_end, len(left) - block, block) if level_db(left[i:i + block]) > idle + 10),
                None)
    if rise is None:
        failures.append(f"the pad never sounded over the idle level of {idle:.1f} dBFS")
        return failures
    release = rise + int(hold_seconds * second)
    if release + int(RELEASE * second) > len(left):
        raise SystemExit(f"the take ({len(left) / second:.1f} s) ends before the release has died away: the pad "
                         f"rises at {rise / second:.1f} s and is released at {release / second:.1f} s")
    held_samples = left[rise + int(SETTLED_AFTER_PRESS * second):release - second // 10]
    held = level_db(held_samples)
    pitch, clarity = fundamental_hz(held_samples[-second:])
    fading = level_db(left[release + 3 * second:release + int(3.5 * second)])
    gone = level_db(left[release + int((RELEASE - 1) * second):release + int(RELEASE * second)])
    peak = max(abs(v) for v in left)
    print(f"the pad rises {rise / second:.2f} s into the take; idle {idle:.1f} dBFS, "
          f"held {held:.1f} dBFS, pitch {pitch:.2f} Hz (expected {EXPECTED_HZ:.2f}, clarity {clarity:.3f}), "
          f"3 s after the release {fading:.1f} dBFS, {RELEASE - 1:.0f} s after {gone:.1f} dBFS, peak {peak:.3f}")

    if held < idle + 25 or held < -40:
        failures.append(f"the held pad is too quiet: {held:.1f} dBFS over an idle {idle:.1f} dBFS")
    if peak >= 1.0:
        failures.append("the output reaches full scale")
    if abs(pitch / EXPECTED_HZ - 1) > PITCH_TOLERANCE:
        failures.append(f"the pad sounds at {pitch:.2f} Hz, not {EXPECTED_HZ:.2f} Hz")
    if fading > held - 6:
        failures.append(f"the pad does not die away: {fading:.1f} dBFS 3 s after the release")
    if gone > idle + 3:
        failures.append(f"the pad still sounds {RELEASE - 1:.0f} s after the release: {gone:.1f} dBFS")
    return failures


def main(app, home):
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config", "Quillmar.settings"), "w") as f:
        f.write(SETTINGS)
    env = dict(os.environ, HOME=home, JACK_DEFAULT_SERVER=SERVER)
    env.pop("DISPLAY", None)
    take_path = os.path.join(home, "take.wav")
    logs = {name: open(os.path.join(home, name + ".log"), "w") for name in ("jackd", "app", "capture")}

    server = application = recorder = None
    try:
        server = subprocess.Popen(["jackd", "--name", SERVER, "-d", "dummy", "--rate", str(SAMPLE_RATE),
                                   "--period", "512"], env=env, stdout=logs["jackd"], stderr=subprocess.STDOUT)
        wait_until(lambda: server.poll() is None and "system:playback_1" in jack_lsp(env), 20, "the JACK server")

        with PrivateDisplay() as screen:
            try:
                application = subprocess.Popen([app], env=dict(env, DISPLAY=screen.name),
                                               stdout=logs["app"], stderr=subprocess.STDOUT)
                window = screen.wait_for_window("Quillmar", application)
                if not window:
                    raise SystemExit(f"no Quillmar window appeared (exit code {application.poll()})")
                screen.nudge_target = window
                wait_until(lambda: all(p in jack_lsp(env) for p in ("Quillmar:out_1", "Quillmar:out_2")), 30,
                           "the application's JACK output ports")

                # Keys reach the editor once it has the keyboard focus: a click on an empty spot of
                # its header, between the version text and the "PROGRAM" caption (420, 28 of the
                # 1240-wide design).
                ex, ey = editor_origin(window, screen.d.screen().root, 1000, 898)
                screen.click(int(ex + 420 * 1000 / 1240), int(ey + 28 * 1000 / 1240))
                time.sleep(0.5)

                # The recorder stops itself after this long at the latest; it is stopped once the take
                # is in, which under load may be a good while after it started recording.
                duration = LEAD + HOLD + RELEASE + 60.0
                recorder = subprocess.Popen(
                    ["jack_capture", "--recording-time", str(duration), "--bitdepth", "32", "--channels", "2",
                     "--port", "Quillmar:out_1", "--port", "Quillmar:out_2", "--disable-console", "--no-stdin",
                     take_path],
                    env=env, stdout=logs["capture"], stderr=subprocess.STDOUT)
                wait_until(lambda: recorded_seconds(take_path) >= LEAD, 20, f"{LEAD} s of the take")

                press_time = time.time()
                screen.key("1", True)
                time.sleep(HOLD)
                hold_seconds = time.time() - press_time
                screen.key("1", False)
                screen.nudge()
                on_disk_at_release = recorded_seconds(take_path)
                time.sleep(RELEASE + 1.0)
                wait_until(lambda: recorded_seconds(take_path) >= on_disk_at_release + RELEASE + 2.0, 30,
                           "the rest of the take")
                recorder.send_signal(signal.SIGINT)   # jack_capture then finishes its file
                try:
                    recorder.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    raise SystemExit("the recorder did not finish")
            finally:
                stop(recorder, "jack_capture")
                stop(application, "the application")

        if recorder.returncode != 0:
            raise SystemExit(f"jack_capture failed with exit code {recorder.returncode}")
        with open(os.path.join(home, "capture.log"), errors="replace") as f:
            capture_report = f.read().splitlines()
        for line in capture_report:
            if "x-run" in line or "overrun" in line:
                print(line.strip())
        failures = judge(*read_take(take_path), hold_seconds, reported_xruns(capture_report))
    finally:
        stop(server, "jackd")
        for log in logs.values():
            log.close()

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def show_logs(home):
    for name in ("jackd", "app", "capture"):
        path = os.path.join(home, name + ".log")
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                lines = f.read().splitlines()[-15:]
            print(f"--- last lines of {path}:", *lines, sep="\n")


def keep_failed_run(home):
    """Copies the home (take, logs, settings) to a folder named after the time and this process,
    beside the home, where the next run does not clear it. Returns the folder."""
    kept = os.path.join(os.path.dirname(home), "jack-failed",
                        time.strftime("%Y%m%d-%H%M%S", time.gmtime()) + f"-{os.getpid()}")
    shutil.copytree(home, kept, ignore_dangling_symlinks=True)
    return kept


if __name__ == "__main__":
    app_path, home_path = sys.argv[1], os.path.abspath(sys.argv[2])
    # A test runner's timeout ends this script with SIGTERM: stop the server and the application too.
    signal.signal(signal.SIGTERM, lambda *args: sys.exit("terminated"))
    try:
        result = main(app_path, home_path)
    except SystemExit as failure:
        print("FAIL:", failure.code)
        result = 1
    if result != 0:
        show_logs(home_path)
        if os.path.isdir(home_path):
            print("the take and the logs of this run are kept in", keep_failed_run(home_path))
    sys.exit(result)
