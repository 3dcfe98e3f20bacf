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
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Castra castra-dbinit
mkdir -p "$DATA_DIR"

# The databases (COUNTER.IB, ...) live in the configuration folder and are
# made from schema/*.sql when missing. The database server runs as the
# user firebird, which must be able to reach and write that folder.
NORVANE="$DATA_DIR/Norvane"
mkdir -p "$NORVANE"
if [ "$(id -u)" -eq 0 ] && id firebird >/dev/null 2>&1; then
    chgrp firebird "$NORVANE" && chmod g+rwx "$NORVANE"
fi
if ! "$BUILD_DIR/platform/castra-dbinit" --schema "$ROOT/schema" "$NORVANE"; then
    echo "run-server: the databases could not be created in $NORVANE; the database" >&2
    echo "run-server: server's user firebird must reach it (choose a DATA_DIR such as" >&2
    echo "run-server: /srv/castra). The server starts without them." >&2
fi
exec "$BUILD_DIR/Castra/Castra" --home "$DATA_DIR"
