#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit and plug-in tests, the
# VST3 host and module tests, the Ardour session test, the standalone smoke and JACK tests, short
# fuzzing runs of the state, preset-file and mapping-document readers, the unit tests again under
# JUCE's debug checks and the ThreadSanitizer concurrency tests. Every stage treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# NOHASHDIR: a fresh clone in another folder still hits the cache (debug info keeps the old path).
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.ccache}" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
jobs=$(nproc)

echo "== build (release with debug info)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_WERROR=ON
cmake --build build -j "$jobs"

echo "== tests"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)

echo "== libFuzzer: state blobs, preset files and mapping documents (bounded runs)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_WERROR=ON \
    -DQUILLMAR_SANITIZER=fuzzer -DQUILLMAR_BUILD_PLUGIN=OFF -DQUILLMAR_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target quillmar_state_fuzz quillmar_preset_fuzz quillmar_mapping_fuzz

# fuzz NAME SEED_FOLDER [libFuzzer options...]: runs one harness for a bounded time; a crash, a
# leak or an input that hangs for ten seconds fails the run. The random seed is fixed so that a
# CI failure can be replayed; set FUZZ_SEED (0 = random) and FUZZ_SECONDS for longer hunts.
fuzz() {
    local name=$1 seeds=$2
    shift 2
    mkdir -p "build-fuzz/$name-corpus"
    [ -d "$seeds" ] && cp "$seeds"/* "build-fuzz/$name-corpus/" 2>/dev/null || true
    "./build-fuzz/tests/quillmar_${name}_fuzz" -max_total_time="${FUZZ_SECONDS:-60}" -seed="${FUZZ_SEED:-1}" -timeout=10 \
        -rss_limit_mb=4096 -artifact_prefix="build-fuzz/$name-" "$@" "build-fuzz/$name-corpus"
}
fuzz state tests/fuzz/corpus/state
fuzz preset tests/fuzz/corpus/preset
fuzz mapping tests/fuzz/corpus/mapping -max_len=8192 -dict=tests/fuzz/mapping.dict

# JUCE's debug checks (assertions, leak detectors, message-thread checks) are on in the last two
# builds, and the test program fails a test in which a JUCE assertion fires. Both use clang, so
# the tests meet its warnings as well as GCC's (and GCC's ThreadSanitizer refuses fences). The
# compiler is named on the command line, so that a folder configured earlier with GCC is redone.
echo "== JUCE's debug checks: unit tests"
cmake -S . -B build-debug -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_WERROR=ON \
    -DQUILLMAR_JUCE_DEBUG_CHECKS=ON -DQUILLMAR_BUILD_PLUGIN=OFF -DQUILLMAR_BUILD_BENCH=OFF
cmake --build build-debug -j "$jobs" --target quillmar_tests
(cd build-debug && ctest -j "$jobs" --output-on-failure --timeout 600 -L unit)

echo "== ThreadSanitizer with JUCE's debug checks: concurrency tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_SANITIZER=thread \
    -DQUILLMAR_WERROR=ON -DQUILLMAR_JUCE_DEBUG_CHECKS=ON -DQUILLMAR_BUILD_PLUGIN=OFF -DQUILLMAR_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target quillmar_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest -j "$jobs" --output-on-failure --timeout 900 -R 'Concurrency')

echo "== all tests passed"
