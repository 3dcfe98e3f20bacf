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

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Castra
mkdir -p "$DATA_DIR"
exec "$BUILD_DIR/Castra/Castra" --home "$DATA_DIR"
