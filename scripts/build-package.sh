#!/bin/sh
# Installs what is needed, builds the server and the client programs and
# makes their Debian packages: castra_VERSION_amd64.deb (the server,
# castra-dbinit, the schema and the systemd unit of the service
# NVAppService) and castra-clients_VERSION_amd64.deb (the client programs
# with their desktop entries).
# Usage: scripts/build-package.sh [OUT_DIR]   (default: the current folder)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}
OUT_DIR=$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)

"$ROOT/scripts/install-deps.sh"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Castra castra-dbinit castra-clients
cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$OUT_DIR"
cpack --config "$BUILD_DIR/CPackClientsConfig.cmake" -G DEB -B "$OUT_DIR"
rm -rf "$OUT_DIR/_CPack_Packages"
ls "$OUT_DIR"/castra_*.deb "$OUT_DIR"/castra-clients_*.deb
