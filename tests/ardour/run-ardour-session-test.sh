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
resultTag="QUILLMAR-ARDOUR-RESULT:"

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

# runPhase PHASE LABEL: one ardour7-lua run (its log is LABEL-ATTEMPT.log), judged by the script's final result line. About 3 % of
# runs crash inside the runner's own exit() after the script has finished (the Dummy backend's
# thread still runs while the libraries unload): only a crash after a passing result line is
# retried, once, and the retry is judged by its result line alone. A timeout is a failure.
runPhase() {
    local phase=$1 label=$2 attempt log code verdict
    for attempt in 1 2; do
        log="$work/$label-$attempt.log"
        [ "$phase" = create ] && rm -rf "$work/session"
        timeout -k 10 120 stdbuf -oL -eL ardour7-lua "$script" "$phase" "$work/session" >"$log" 2>&1
        code=$?
        cat "$log"
        verdict=$(grep "^$resultTag" "$log" | tail -n 1)
        if [ "$verdict" = "$resultTag PASS" ]; then
            if [ $code -eq 0 ] || [ $attempt -eq 2 ]; then
                return 0
            fi
            if [ $code -gt 128 ] && [ $code -ne 137 ]; then
                echo "== $phase: the runner crashed on exit (code $code) after passing; running it once more"
                continue
            fi
        fi
        echo "FAIL: phase $phase (exit code $code${verdict:+, $verdict})"
        return 1
    done
}

checkSaved() {
    python3 "$here/saved-plugin-state.py" "$@" || { echo "FAIL: the saved session does not hold the instrument's state"; exit 1; }
}

# checkSession: what Quillmar itself stored in the saved session: the hand-set values, and the
# program under the later edits on both program tracks.
checkSession() {
    local file="$work/session/quillmar.ardour"
    checkSaved "$file" Edited factoryProgram=0 distmix=0.25 volume=0.8 dlytime1=0.3
    checkSaved "$file" Program factoryProgram=4 distdrive=0.6 dlyfb=0.33 distmix=0.25 volume=0.8 dlytime1=0.3
    checkSaved "$file" "At once" factoryProgram=4 distdrive=0.6 dlyfb=0.33 distmix=0.25 volume=0.8 dlytime1=0.3
}

echo "== create, change, save"
runPhase create create || exit 1
checkSession

for round in 1 2; do
    echo "== reopen, check, save ($round)"
    runPhase reopen "reopen-$round" || exit 1
    checkSession
done
echo "PASS"
