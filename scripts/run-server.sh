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

# Once the server listens, say where its configuration is, which port it
# serves and how to stop it. The server itself runs in the foreground as
# this script's own process, writing its event log to the terminal.
CONFIG_FILE="$NORVANE/NVAppService.xml"
SERVER_PID=$$
(
    i=0
    while [ "$i" -lt 600 ] && kill -0 "$SERVER_PID" 2>/dev/null; do
        sleep 0.2
        i=$((i + 1))
        port=$(sed -n 's:.*<PortNumber[^>]*>\([0-9][0-9]*\)</PortNumber>.*:\1:p' "$CONFIG_FILE" 2>/dev/null | head -n 1)
        if [ -n "$port" ] && ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
            {
                echo "run-server: Castra listens on port $port (KOVEL, every address)."
                echo "run-server: configuration file: $CONFIG_FILE"
                echo "run-server: stop it with Ctrl-C, or: kill -TERM $SERVER_PID"
            } >&2
            exit 0
        fi
    done
) &
exec "$BUILD_DIR/Castra/Castra" --home "$DATA_DIR"
