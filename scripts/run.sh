#!/usr/bin/env bash
# Installs what is missing, builds the standalone application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# NOHASHDIR: a fresh clone in another folder still hits the cache (debug info keeps the old path).
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.ccache}" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target Quillmar_Standalone
exec ./build/targets/Quillmar_artefacts/RelWithDebInfo/Standalone/Quillmar "$@"
