#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit and plug-in tests, the
# VST3 host test, the standalone smoke test, the ThreadSanitizer concurrency tests and short
# fuzzing runs of the state, preset-file and mapping-document readers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.ccache}" CCACHE_BASEDIR="$PWD"
jobs=$(nproc)

echo "== build (release with debug info)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

echo "== tests"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)

if [ -f tests/fuzz/StateFuzz.cpp ]; then
    echo "== libFuzzer: state blobs (bounded run)"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUILLMAR_SANITIZER=fuzzer -DQUILLMAR_BUILD_PLUGIN=OFF -DQUILLMAR_BUILD_BENCH=OFF
    cmake --build build-fuzz -j "$jobs" --target quillmar_state_fuzz
    mkdir -p build-fuzz/corpus
    ./build-fuzz/tests/quillmar_state_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -rss_limit_mb=4096 -timeout=10 \
        -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus/state
fi

if [ -f tests/fuzz/PresetFileFuzz.cpp ]; then
    echo "== libFuzzer: preset files (bounded run)"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUILLMAR_SANITIZER=fuzzer -DQUILLMAR_BUILD_PLUGIN=OFF -DQUILLMAR_BUILD_BENCH=OFF
    cmake --build build-fuzz -j "$jobs" --target quillmar_preset_fuzz
    mkdir -p build-fuzz/preset-corpus
    ./build-fuzz/tests/quillmar_preset_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=4096 build-fuzz/preset-corpus
fi

echo "== libFuzzer: mapping documents (bounded run, seeded with valid documents)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMAR_SANITIZER=fuzzer -DQUILLMAR_BUILD_PLUGIN=OFF -DQUILLMAR_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target quillmar_mapping_fuzz
mkdir -p build-fuzz/mapping-corpus
cp tests/fuzz/corpus/mapping/* build-fuzz/mapping-corpus/
./build-fuzz/tests/quillmar_mapping_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=4096 -max_len=8192 \
    -dict=tests/fuzz/mapping.dict -artifact_prefix=build-fuzz/ build-fuzz/mapping-corpus

echo "== ThreadSanitizer: concurrency tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_SANITIZER=thread \
      -DQUILLMAR_BUILD_PLUGIN=OFF -DQUILLMAR_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target quillmar_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest -j "$jobs" --output-on-failure --timeout 900 -R 'Concurrency')

echo "== all tests passed"
