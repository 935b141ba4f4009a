#!/usr/bin/env bash
# Proves the built VST3 bundle in Ardour, headless: scans it with Ardour's own VST3 scanner, then
# runs quillmar-session.lua with ardour7-lua (Dummy backend): once to create, change and save a
# session, then twice to reopen it, check what came back and save it again, each in a fresh process.
#
# Usage: run-ardour-session-test.sh BUNDLE WORK_FOLDER
# Everything Ardour writes (its configuration, its plug-in cache, the session) stays in
# WORK_FOLDER, which is emptied first: the user's own Ardour settings are never touched.
set -uo pipefail

bundle=$1
work=$2
here="$(cd "$(dirname "$0")" && pwd)"
script="$here/quillmar-session.lua"

rm -rf "$work"
mkdir -p "$work/home/.vst3" "$work/home/.config" "$work/home/.cache"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
# Ardour looks in ~/.vst3 and in VST3_PATH; a copy of the bundle in the throwaway home is what a
# user's install looks like (cmake --install puts it in ~/.vst3).
cp -r "$bundle" "$HOME/.vst3/"
# Ardour trusts its scan cache only when the module is older than the cache file (whole seconds):
# date the fresh copy back so the scan below always counts as current.
find "$HOME/.vst3" -exec touch -d '-1 minute' {} +
export VST3_PATH="$HOME/.vst3"
# The session runs headless. With DISPLAY unset, JUCE inside the plug-in tries ":0", which another
# test's private Xvfb may hold for a moment while ctest runs tests side by side; when that server goes,
# Xlib ends the whole session. A display that does not exist keeps the plug-in windowless.
if [ -z "${DISPLAY:-}" ]; then export DISPLAY="unix:65000"; fi

echo "== scan"
# The scanner exits 0 even when the bundle fails to load: its output tells.
scan=$(LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f -v \
           "$HOME/.vst3/$(basename "$bundle")" 2>&1)
echo "$scan"
if ! grep -q "Found Plugin: Quillmar" <<<"$scan" || grep -qiE "error|fail|cannot|exception" <<<"$scan"; then
    echo "FAIL: Ardour's VST3 scanner did not index Quillmar"
    exit 1
fi

# runPhase PHASE LABEL: one phase of quillmar-session.lua in ardour7-lua (each attempt's log is
# LABEL-ATTEMPT.log), judged by phase_judging.py. The runner runs under gdb, so a run that dies
# leaves the stack it died on. Ardour's runner dies now and then on a loaded machine on its own (in
# its exit() after the script has finished, or setting up a track's ports): a run that dies with no
# frame of Quillmar on that stack, or before the script's first step that loads Quillmar, or after
# a passing result line, is run again, up to three attempts in all. A stack with a frame of Quillmar,
# a failing result line and a timeout fail at once.
attempts=3
if command -v gdb >/dev/null; then
    runner=(gdb -q -nx -batch -x "$here/runner-stack.gdb" --args /bin/sh "$(command -v ardour7-lua)")
else
    echo "(gdb is not installed: a run that dies leaves no stack, and is run again only when it died before loading Quillmar or after passing)"
    runner=(ardour7-lua)
fi
runPhase() {
    local phase=$1 label=$2 attempt log code verdict
    for ((attempt = 1; attempt <= attempts; attempt++)); do
        log="$work/$label-$attempt.log"
        [ "$phase" = create ] && rm -rf "$work/session"
        # On a timeout gdb stops the runner first, so the log shows where it hung.
        timeout -s INT -k 15 120 stdbuf -oL -eL "${runner[@]}" "$script" "$phase" "$work/session" </dev/null >"$log" 2>&1
        code=$?
        cat "$log"
        verdict=$(python3 -B "$here/phase_judging.py" "$log" $code)
        case $? in
            0) return 0 ;;
            3) if [ $attempt -lt $attempts ]; then
                   echo "== $phase: Ardour's runner failed on its own (attempt $attempt of $attempts), running it once more: $verdict"
                   continue
               fi
               echo "FAIL: phase $phase: Ardour's runner failed on its own in all $attempts attempts, the last: $verdict" ;;
            *) echo "FAIL: phase $phase (attempt $attempt): $verdict" ;;
        esac
        return 1
    done
}

# checkSession AFTER: what the saved session holds for the instrument: Quillmar's own state (the
# hand-set values, and the program under the later edits on both program tracks), and Ardour's own
# controls of it after a program chosen from Ardour's preset list: the program's values where the
# edits did not reach, the edits where they did; on the track with the program alone, Ardour keeps
# the program as its current preset, unchanged (no "*"), and where a value was edited after the
# program, Ardour shows it as changed ("*"). A failed check is noted and the phases go on, so that
# one run tells which of them hold.
failed=0
checkSession() {
    local file="$work/session/quillmar.ardour" wrong=0
    python3 "$here/saved-plugin-state.py" "$file" Edited factoryProgram=0 distmix=0.25 volume=0.8 dlytime1=0.3 || wrong=1
    for track in Program "At once"; do
        python3 "$here/saved-plugin-state.py" "$file" "$track" factoryProgram=4 distdrive=0.6 dlyfb=0.33 \
            distmix=0.25 volume=0.8 dlytime1=0.3 || wrong=1
    done
    python3 "$here/saved-plugin-state.py" --controls "$file" Program "Drive=0.6" "Delay FB=0.33" \
        "Dist Mix=0.25" "Volume=0.8" "Delay Time 1=0.3" "parameter-changed-since-last-preset=1" || wrong=1
    python3 "$here/saved-plugin-state.py" --controls "$file" "Program only" "Drive=0.6" "Delay FB=0.33" \
        "Dist Mix=0.7" "Volume=0.75" "Delay Time 1=0.55" "last-preset-label=05 Distortion" \
        "parameter-changed-since-last-preset=0" || wrong=1
    # One value edited at once after the program. Ardour saves the "changed" mark with the session and
    # reloads it, and the reopened plug-in holds the edit, so the mark must outlive every reopen.
    python3 "$here/saved-plugin-state.py" "$file" "Program then edit" factoryProgram=4 distdrive=0.6 distmix=0.25 || wrong=1
    python3 "$here/saved-plugin-state.py" --controls "$file" "Program then edit" "Drive=0.6" "Dist Mix=0.25" \
        "Volume=0.75" "last-preset-label=05 Distortion" "parameter-changed-since-last-preset=1" || wrong=1
    if [ $wrong -ne 0 ]; then
        echo "FAIL: after $1, the saved session does not hold what it should for the instrument"
        failed=1
    fi
}

echo "== create, change, save"
runPhase create create || exit 1
checkSession create

for round in 1 2; do
    echo "== reopen, check, save ($round)"
    runPhase reopen "reopen-$round" || exit 1
    checkSession "reopen $round"
done
[ $failed -eq 0 ] || { echo "FAIL: checks of the saved session failed (see above)"; exit 1; }
echo "PASS"
