#!/bin/sh
# Installs the pinned xbee-api package (package-lock.json) into DEST, once:
# several test processes may ask at the same time, so the install runs
# under a lock and is skipped when DEST already holds it.
# Usage: install.sh DEST
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
DEST=$1
mkdir -p "$DEST"
exec 9>"$DEST/.install.lock"
flock 9
if [ -f "$DEST/node_modules/xbee-api/package.json" ] && cmp -s "$HERE/package-lock.json" "$DEST/package-lock.json"; then
    exit 0
fi
cp "$HERE/package.json" "$HERE/package-lock.json" "$DEST/"
cd "$DEST"
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
