"""Whether the two outputs of a JACK take carry the same signal, judged so that x-runs cannot fail a
correct application while a wrong or silent channel still fails.

The application writes one mono signal to both outputs, so a correct take has equal channels.
jack_capture reads the application's port buffers in place, with no copy between the two clients,
and copies them frame by frame. When a cycle runs late, the server triggers the application again
while it is still busy, so it starts its next cycle the moment it finishes the late one, just as
that finish wakes the recorder. The application's next cycle first overwrites its
ports (the standalone player fills them with the muted input: zeros), out_1 before out_2, while the
recorder may still be copying them: the take then holds, in one period, zeros in out_1 from some
frame on and out_2's sound for a few frames more. Such a period differs although the application
wrote its channels alike. It happens only in late cycles, which jack_capture counts as x-runs, and
damages a period now and then, always in that shape: equal up to some frame, then one channel
exactly zero to the period's end while the other still sounds. A fault in the application differs
in other shapes (a lower level, an inverted or shifted channel, a dropout that ends within a
period), or, as a silent stretch, tears period after period; either fails whatever the x-runs."""
import math

PERIOD = 512                 # frames per JACK cycle (the server runs with --period 512)
PERIODS_PER_XRUN = 2         # a generous bound: torn periods are far rarer than x-runs
MAX_DIFFERING_SHARE = 0.05   # above this the take shows a fault, whatever the x-runs
MAX_TORN_IN_A_ROW = 2        # one late cycle may spill into the next; a longer run is a dropout


def differing_periods(left, right, period=PERIOD):
    """The indices of the periods of the take in which the channels are not sample for sample
    equal (jack_capture writes whole cycles, so the take's periods are the server's)."""
    return [p for p, start in enumerate(range(0, len(left), period))
            if left[start:start + period] != right[start:start + period]]


def tear(left, right):
    """Why one period of differing channels is not torn by the recorder, or None if it is: from
    the first frame where they part, one channel must be exactly zero to the period's end (the
    cleared port), while the other is not zero there (it was copied before being cleared)."""
    f = next(i for i, (a, b) in enumerate(zip(left, right)) if a != b)
    for name, other, torn in (("out_1", "out_2", left), ("out_2", "out_1", right)):
        if torn[f] == 0.0:
            back = next((i for i in range(f + 1, len(torn)) if torn[i] != 0.0), None)
            if back is None:
                return None
            return (f"{name} falls to zero at frame {f} where {other} sounds, but sounds again at frame "
                    f"{back} ({torn[back]:.4g})")
    return f"the channels part at frame {f} with neither zero ({left[f]:.4g} and {right[f]:.4g})"


def judge_channels(left, right, xruns, sample_rate=48000):
    """Returns (failures, summary). The channels may differ only in periods the recorder tore in
    late cycles: each in the torn shape, no more than MAX_TORN_IN_A_ROW in a row, at most
    PERIODS_PER_XRUN per reported x-run and never more than MAX_DIFFERING_SHARE of the take. A
    channel that is silent throughout fails on its own."""
    if len(left) != len(right) or not left:
        return [f"the take's channels hold {len(left)} and {len(right)} frames"], ""
    silent = [name for name, channel in (("out_1", left), ("out_2", right)) if not any(channel)]
    if silent:
        return [f"{' and '.join(silent)} silent throughout the take"], ""

    def at(p):
        return f"{p * PERIOD / sample_rate:.2f} s (period {p})"

    differing = differing_periods(left, right)
    total = math.ceil(len(left) / PERIOD)
    share = len(differing) / total
    allowed = min(PERIODS_PER_XRUN * xruns, int(MAX_DIFFERING_SHARE * total))
    where = ", ".join(f"{p * PERIOD / sample_rate:.2f} s" for p in differing[:8])
    summary = (f"the outputs differ in {len(differing)} of {total} periods ({100 * share:.1f} %) "
               f"with {xruns} x-runs reported" + (f", from {where}" if differing else ""))

    reasons = []
    if len(differing) > allowed:
        reasons.append(f"no more than {allowed} may differ")

    runs = []   # (first period, length) of each run of adjacent differing periods
    for p in differing:
        if runs and runs[-1][0] + runs[-1][1] == p:
            runs[-1] = (runs[-1][0], runs[-1][1] + 1)
        else:
            runs.append((p, 1))
    first, longest = max(runs, key=lambda run: run[1], default=(0, 0))
    if longest > MAX_TORN_IN_A_ROW:
        reasons.append(f"{longest} periods in a row differ from {at(first)}, and the recorder tears "
                       f"no more than {MAX_TORN_IN_A_ROW} in a row")

    untorn = []
    for p in differing:
        why = tear(left[p * PERIOD:(p + 1) * PERIOD], right[p * PERIOD:(p + 1) * PERIOD])
        if why:
            untorn.append((p, why))
    if untorn:
        p, why = untorn[0]
        reasons.append(f"{len(untorn)} of them not torn by the recorder, the first at {at(p)}: {why}")

    if reasons:
        return [f"{summary}; " + "; ".join(reasons)], summary
    return [], summary


def reported_xruns(capture_log_lines):
    """The x-run count in jack_capture's closing report ("jack_capture encountered 8 jack
    x-runs."), 0 without one."""
    count = 0
    for line in capture_log_lines:
        words = line.split()
        if "encountered" in words and "x-runs." in words:
            position = words.index("encountered") + 1
            if position < len(words) and words[position].isdigit():
                count = int(words[position])
    return count
