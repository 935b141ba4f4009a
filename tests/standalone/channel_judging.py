"""Whether the two outputs of a JACK take carry the same signal, judged so that x-runs cannot fail a
correct application while a wrong or silent channel still fails.

The application writes one mono signal to both outputs, so a correct take has equal channels.
jack_capture reads the application's port buffers in place, with no copy between the two clients,
and copies them frame by frame. When a cycle runs late, the server triggers the application again
while it is still busy, so it starts its next cycle the moment it finishes the late one, just as
that finish wakes the recorder. The application and the recorder then work on the same port
buffers at once: the application's next cycle clears its ports (the standalone player fills them
with the muted input: zeros) while the recorder is still copying them, and either may be
interrupted partway. The take then holds, in one period, a run of exact zeros in one channel where
the other still sounds, to the period's end or ending anywhere within it. Such a period differs although the application wrote its
channels alike. It happens only in late cycles, which jack_capture counts as x-runs, and damages a
period now and then, always in that shape: wherever the channels differ, exactly one of them is
zero. A fault in the application differs in other shapes (a lower level, an inverted or shifted
channel), or, as a silent stretch, differs period after period; either fails whatever the x-runs.
A dropout of one channel within a period or two looks like a tear and passes beside x-runs; a
longer one fails as a silent stretch does, and without x-runs any fails."""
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
    """Why one period of differing channels is not torn by the recorder, or None if it is: at every
    frame where they differ, one channel must be exactly zero (cleared, or not copied yet) while the
    other still sounds."""
    for f, (a, b) in enumerate(zip(left, right)):
        if a != b and a != 0.0 and b != 0.0:
            return f"the channels differ at frame {f} with neither zero ({a:.4g} and {b:.4g})"
    return None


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
