#!/bin/sh
# Installs what is needed, builds everything and runs every test.
# Usage: scripts/run-tests.sh            (from the repository root)
# BUILD_DIR (default: build) and JOBS (default: the number of cores) may be set.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}
JOBS=${JOBS:-$(nproc)}

"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/start-services.sh"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" --timeout 600
