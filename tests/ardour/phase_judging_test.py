#!/usr/bin/python3
"""The judging of one ardour7-lua run of the Ardour session test, fed recorded logs (logs/, cut
down) and variants of them: the runner's own deaths are run again, the instrument's crashes, a
failing result and a timeout fail."""
import os
import subprocess
import sys
import unittest

from phase_judging import FAIL, PASS, RETRY, judge

HERE = os.path.dirname(os.path.abspath(__file__))


def recorded(name):
    with open(os.path.join(HERE, "logs", name + ".log"), encoding="utf-8") as f:
        return f.read()


def without_gdb(log):
    """The same run as ardour7-lua alone prints it (gdb not installed): no word on how it ended."""
    return "\n".join(l for l in log.splitlines() if not l.startswith(("QUILLMAR-RUNNER:", "QUILLMAR-STACK:")))


def before_the_instrument(log):
    """The run cut off before its first step that loads the instrument."""
    return log.split("QUILLMAR-ARDOUR-PLUGIN:")[0]


def cut_short(log, frames):
    """The log with its stack read only to FRAMES frames, as when the thread ends while it is read."""
    lines, seen = [], 0
    for line in log.splitlines():
        if line.startswith("QUILLMAR-STACK:"):
            seen += 1
            if seen == frames + 1:
                lines.append(f"QUILLMAR-RUNNER: stack cut short after {frames} frames: Cannot access memory")
            if seen > frames:
                continue
        lines.append(line)
    return "\n".join(lines)


def runner_lines(log):
    return "\n".join(l for l in log.splitlines() if l.startswith(("QUILLMAR-RUNNER:", "QUILLMAR-STACK:")))


class PhaseJudging(unittest.TestCase):
    def test_logs(self):
        passed, failed = recorded("passed"), recorded("script-check-failed")
        ports, mid_run = recorded("runner-abort-registering-ports"), recorded("runner-crash-mid-run")
        instrument, on_exit = recorded("instrument-thread-crash"), recorded("runner-crash-on-exit")
        # A passing run that then died as instrument-thread-crash did.
        passed_then_instrument = passed.replace(runner_lines(passed), runner_lines(instrument))
        cases = [
            # (what, log, exit code, verdict, words the reason holds)
            ("a passing run", passed, 0, PASS, "passed"),
            ("a failing result line", failed, 0, FAIL, "checks failed"),
            ("the runner failing to register a track's port, no frame of the instrument on its stack",
             ports, 0, RETRY, 'stopped by SIGABRT in thread 1 "luasession", with no frame of the instrument'),
            ("the runner crashing mid-run, no frame of the instrument on its stack", mid_run, 0, RETRY,
             'SIGSEGV in thread 18 "butler", with no frame of the instrument'),
            ("the runner crashing in its exit() after passing", on_exit, 0, RETRY, "after the script had passed"),
            ("a crash with the instrument's code on its stack", instrument, 0, FAIL,
             "SIGSEGV in thread 23 \"JUCE Timer\" with the instrument's code on its stack"),
            ("an abort after an exception thrown through the instrument's code", ports.replace(
                "#1 0x7ffff7426ffa ?? in /usr/lib/ardour7/libardour.so.3",
                "#1 0x7fffa3346e1a ?? in /tmp/home/.vst3/Quillmar.vst3/Contents/x86_64-linux/Quillmar.so"),
             0, FAIL, "the instrument's code on its stack"),
            ("a crash with the instrument's code on its stack after passing", passed_then_instrument, 0, FAIL,
             "the instrument's code on its stack"),
            ("the port abort without gdb, before the instrument is loaded", without_gdb(before_the_instrument(ports)),
             134, RETRY, "killed by signal 6, with no stack to read, with no result, before it loaded"),
            ("the port abort without gdb, after the instrument is loaded", without_gdb(ports), 134, FAIL,
             "killed by signal 6, with no stack to read, with no result, after it loaded"),
            ("a crash in exit() without gdb, after passing", without_gdb(on_exit), 139, RETRY,
             "killed by signal 11, with no stack to read, after the script had passed"),
            ("an exit with no result before the instrument is loaded",
             before_the_instrument(ports) + "QUILLMAR-RUNNER: exited with code 1\n", 0, RETRY,
             "exited with code 1, with no result, before it loaded"),
            ("a stack cut short clears nothing", cut_short(mid_run, 2), 0, FAIL,
             "its stack cut short, with no result, after it loaded"),
            ("gdb losing the runner in its exit() after passing", passed.replace(
                "QUILLMAR-RUNNER: exited with code 0",
                "QUILLMAR-RUNNER: gdb: Cannot find user-level thread for LWP 1200: generic error"), 0, RETRY,
             "gdb lost the runner (Cannot find user-level thread for LWP 1200: generic error), with no stack to "
             "read, after the script had passed"),
            ("a timeout, even with Ardour's frames alone", mid_run, 124, FAIL, "timed out"),
            ("a timeout killed after the interrupt", without_gdb(passed), 137, FAIL, "timed out"),
            ("a passing result, then a plain non-zero exit", passed.replace("exited with code 0", "exited with code 1"),
             0, FAIL, "passed, then exited with code 1"),
        ]
        for what, log, code, kind, words in cases:
            with self.subTest(what):
                verdict = judge(log, code)
                self.assertEqual(verdict.kind, kind, verdict.reason)
                self.assertIn(words, verdict.reason)

    def test_the_command_exits_by_verdict_and_prints_the_deciding_stack(self):
        for name, status in [("passed", 0), ("runner-crash-mid-run", 3), ("instrument-thread-crash", 1)]:
            with self.subTest(name):
                run = subprocess.run([sys.executable, "-B", os.path.join(HERE, "phase_judging.py"),
                                      os.path.join(HERE, "logs", name + ".log"), "0"],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                if name == "instrument-thread-crash":
                    self.assertIn("juce::Timer::TimerThread::run at", run.stdout)
                    self.assertIn("Quillmar.so", run.stdout)


if __name__ == "__main__":
    unittest.main()
