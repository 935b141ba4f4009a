#!/usr/bin/env python3
"""Judges one ardour7-lua run of the Ardour session test from its log: passed, failed, or died of a
fault of Ardour's own runner (worth running once more).

Usage: phase_judging.py LOG EXIT_CODE
EXIT_CODE is that of the command that ran the runner under `timeout` (124 or 137: timed out).
Prints the verdict's reason (and a stack, where one decides it) and exits 0 for a pass, 1 for a
failure, 3 for a run to repeat.

The log holds the script's lines ("QUILLMAR-ARDOUR-RESULT: PASS", the marker
"QUILLMAR-ARDOUR-PLUGIN: ..." just before the first step that loads the instrument) and, from
runner-stack.gdb, how the runner ended ("QUILLMAR-RUNNER: ...") with the stopped thread's frames
("QUILLMAR-STACK: ... in MODULE") and, when an exception ended it, the frames of the exceptions
thrown on that thread just before. The runner itself dies now and then on a loaded machine (in its
exit(), or registering a track's ports), so a death whose stack holds no frame of the instrument's
module is Ardour's; one with such a frame is always ours. A death with no whole stack to read is
cleared only while the instrument was not yet loaded, or after the script had passed."""
import re
import sys
from dataclasses import dataclass, field

RESULT_TAG = "QUILLMAR-ARDOUR-RESULT:"
PLUGIN_TAG = "QUILLMAR-ARDOUR-PLUGIN:"
RUNNER_TAG = "QUILLMAR-RUNNER:"
STACK_TAG = "QUILLMAR-STACK:"
INSTRUMENT_MODULE = "Quillmar.so"
TIMED_OUT = (124, 137)  # timeout's own code, and its code after the KILL that follows

PASS, FAIL, RETRY = "pass", "fail", "retry"


@dataclass
class Verdict:
    kind: str
    reason: str
    stack: list = field(default_factory=list)


def _is_instrument_frame(line):
    return re.search(r" in (\S*/)?" + re.escape(INSTRUMENT_MODULE) + r"$", line) is not None


def judge(log, exit_code):
    lines = log.splitlines()
    results = [l[len(RESULT_TAG):].strip() for l in lines if l.startswith(RESULT_TAG)]
    result = results[-1] if results else None
    loaded = any(l.startswith(PLUGIN_TAG) for l in lines)
    runner = [l[len(RUNNER_TAG):].strip() for l in lines if l.startswith(RUNNER_TAG)]
    stopped = next((r for r in runner if r.startswith("stopped by ")), None)
    lost = [r[len("gdb: "):] for r in runner if r.startswith("gdb: ")]
    exited = next((int(m.group(1)) for r in runner for m in [re.match(r"exited with code (\d+)$", r)] if m), None)
    stack = [l[len(STACK_TAG):].strip() for l in lines if l.startswith(STACK_TAG)]
    # A stack cut short may hide the instrument's frames further down: it clears nothing.
    whole = bool(stack) and not any(r.startswith("stack cut short") for r in runner)

    if exit_code in TIMED_OUT:
        return Verdict(FAIL, "timed out" + (f"; the runner was {stopped}" if stopped else ""), stack)
    if any(_is_instrument_frame(f) for f in stack):
        return Verdict(FAIL, f"the runner was {stopped or 'stopped'} with the instrument's code on its stack", stack)
    if result == "FAIL":
        return Verdict(FAIL, "the script's checks failed", stack)

    code = exited if exited is not None else exit_code
    if stopped:
        died = f"the runner was {stopped}" + (", with no frame of the instrument on its stack" if whole
                                               else ", its stack cut short" if stack else ", with no stack to read")
    elif exited is None and exit_code > 128:
        died = f"the runner was killed by signal {exit_code - 128}, with no stack to read"
    elif exited is None and lost:
        died = f"gdb lost the runner ({lost[-1]}), with no stack to read"
    else:
        died = None
    if result == "PASS":
        if died:
            return Verdict(RETRY, f"{died}, after the script had passed", stack)
        return Verdict(PASS, "passed") if code == 0 else Verdict(FAIL, f"passed, then exited with code {code}")
    # No result line: the run ended early.
    if died and whole:
        return Verdict(RETRY, died, stack)
    ended = died or f"the runner exited with code {code}"
    if not loaded:
        return Verdict(RETRY, f"{ended}, with no result, before it loaded the instrument", stack)
    return Verdict(FAIL, f"{ended}, with no result, after it loaded the instrument", stack)


def main():
    log_file, exit_code = sys.argv[1], int(sys.argv[2])
    with open(log_file, encoding="utf-8", errors="replace") as f:
        verdict = judge(f.read(), exit_code)
    print(verdict.reason)
    for frame in verdict.stack:
        print("    " + frame)
    return {PASS: 0, FAIL: 1, RETRY: 3}[verdict.kind]


if __name__ == "__main__":
    sys.exit(main())
