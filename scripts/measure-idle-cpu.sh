#!/usr/bin/env bash
# Measures the standalone application's CPU use while it sits idle with its window open on a
# private Xvfb: utime + stime from /proc/PID/stat over a fixed span, as a percentage of one core,
# and its threads' context switches per second. Idle, nearly all of its time goes into waking up
# (timer thread and message thread hand a message over for every timer that falls due), so the
# wake-ups are the steadier figure: CPU time per wake-up grows with the machine's load, their
# number does not. The application gets a throw-away HOME, so it finds no audio device settings
# and opens none.
#
#   scripts/measure-idle-cpu.sh [APP] [SECONDS] [SETTLE_SECONDS]
#
# APP defaults to the build folder's standalone binary; SECONDS to 30; SETTLE_SECONDS (time the
# window gets to open and paint before the span starts) to 5. Prints the machine's load average
# next to the figure: a busy machine inflates it.
set -euo pipefail
cd "$(dirname "$0")/.."

app=${1:-build/targets/Quillmar_artefacts/RelWithDebInfo/Standalone/Quillmar}
span=${2:-30}
settle=${3:-5}
[ -x "$app" ] || { echo "no application at $app (build it first)" >&2; exit 1; }

home=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    for pid in $app_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$home"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the given descriptor.
numberfile="$home/display"
Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp -noreset >"$numberfile" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$numberfile" ] && break
    sleep 0.1
done
[ -s "$numberfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$numberfile")"

HOME="$home" DISPLAY="$display" "$app" >/dev/null 2>&1 &
app_pid=$!
sleep "$settle"
kill -0 "$app_pid" 2>/dev/null || { echo "the application ended early" >&2; exit 1; }

# With perf at hand, its task clock (exact, where /proc counts in 10 ms ticks) over the same span.
perf_out="$home/perf"
perf_pid=""
if command -v perf >/dev/null 2>&1; then
    perf stat -x, -e task-clock -p "$app_pid" -o "$perf_out" sleep "$span" >/dev/null 2>&1 &
    perf_pid=$!
fi

ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
switches() { cat /proc/"$app_pid"/task/*/status | awk '/ctxt_switches/ { n += $2 } END { print n }'; }
hz=$(getconf CLK_TCK)
before=$(ticks)
switches_before=$(switches)
start=$(date +%s.%N)
sleep "$span"
after=$(ticks)
switches_after=$(switches)
end=$(date +%s.%N)

awk -v t=$((after - before)) -v w=$((switches_after - switches_before)) -v hz="$hz" -v s="$start" -v e="$end" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    'BEGIN { printf "idle CPU: %.2f %% of a core over %.1f s (%d ticks at %d Hz); %.0f context switches/s; load average %s\n",
                    100 * t / hz / (e - s), e - s, t, hz, w / (e - s), load }'
[ -n "$perf_pid" ] && wait "$perf_pid" || true
if [ -s "$perf_out" ]; then
    awk -F, -v s="$span" '$3 == "task-clock" { printf "perf task clock: %.2f %% of a core over %s s\n", $1 / 10 / s, s }' "$perf_out"
fi
