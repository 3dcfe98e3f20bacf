#!/bin/sh
# Installs what is needed, builds the server and runs it in the foreground
# with a default configuration in a local data folder.
# Usage: scripts/run-server.sh [DATA_DIR]   (default: ./data)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}
DATA_DIR=${1:-"$ROOT/data"}

"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/start-services.sh"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCASTRA_BUILD_TESTS=OFF -DCASTRA_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"
mkdir -p "$DATA_DIR"
if [ -x "$BUILD_DIR/Castra/Castra" ]; then
    exec "$BUILD_DIR/Castra/Castra" --home "$DATA_DIR"
fi
echo "The server is not built yet: running the library's tests instead." >&2
cd "$BUILD_DIR"
exec ctest --output-on-failure
