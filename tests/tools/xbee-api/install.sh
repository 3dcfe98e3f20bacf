#!/bin/sh
# Installs the pinned xbee-api package and its dependencies, as
# package-lock.json lists them, into DEST/node_modules, once: several test
# processes may ask at the same time, so the install runs under a lock and
# is skipped when DEST already holds it.
#
# Each package is fetched alone as its registry tarball (`npm pack`), checked
# against the lock file's integrity and unpacked. No dependency resolution
# runs: xbee-api names one dependency by a GitHub archive address, which
# some npm versions (Debian 12's among them) cannot resolve, and the lock
# file pins the registry package in its place.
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
rm -rf "$DEST/node_modules" "$DEST/packs" "$DEST/package-lock.json"
mkdir -p "$DEST/packs" "$DEST/node_modules"
# name version integrity, one line a package
node -e '
const lock = require(process.argv[1]);
for (const [path, p] of Object.entries(lock.packages)) {
  if (!path.startsWith("node_modules/")) continue;
  console.log(path.slice("node_modules/".length), p.version, p.integrity);
}' "$HERE/package-lock.json" | while read -r name version integrity; do
    file=$(cd "$DEST/packs" && npm pack --json --loglevel=error "$name@$version" |
        node -e 'let t = ""; process.stdin.on("data", d => t += d).on("end", () => console.log(JSON.parse(t)[0].filename))')
    node -e '
const fs = require("fs"), crypto = require("crypto");
const [file, integrity] = process.argv.slice(1);
const [alg, want] = integrity.split("-");
const got = crypto.createHash(alg).update(fs.readFileSync(file)).digest("base64");
if (got !== want) { console.error(file + ": integrity " + alg + "-" + got + " is not the pinned one"); process.exit(1); }
' "$DEST/packs/$file" "$integrity"
    mkdir -p "$DEST/node_modules/$name"
    tar -xzf "$DEST/packs/$file" -C "$DEST/node_modules/$name" --strip-components=1 --no-same-owner
done
rm -rf "$DEST/packs"
cp "$HERE/package.json" "$HERE/package-lock.json" "$DEST/"
