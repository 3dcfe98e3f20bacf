#!/bin/sh
# Publishes the client programs on a server: copies Farrow and its tools
# (Cadwin, Vesper, Ortley, Pellam, Mulgrave) into HOME/Norvane, the folder
# the server hands programs out from, and signs each one into <program>.sig
# with the private key KEY. KEY and KEY.pub are made first when KEY is
# missing; KEY.pub is the public key every client machine needs as
# /etc/castra/tools.pub (or in the file named by CASTRA_TOOLS_KEY), since
# the launcher and the tool bar start no program whose signature does not
# check out against it. Keep KEY itself off the clients.
# Usage: scripts/install-clients.sh HOME KEY [BIN_DIR]
#   BIN_DIR: where the built programs are (default: the folder castra-sign
#   is in, else /usr/bin). CASTRA_SIGN may name the castra-sign program.
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 HOME KEY [BIN_DIR]" >&2
  exit 2
fi
HOME_DIR=$1
KEY=$2
SIGN=${CASTRA_SIGN:-$(command -v castra-sign || true)}
BIN_DIR=${3:-$( [ -n "$SIGN" ] && dirname "$SIGN" || echo /usr/bin )}
[ -n "$SIGN" ] || SIGN="$BIN_DIR/castra-sign"
if [ ! -x "$SIGN" ]; then
  echo "$0: castra-sign not found (set CASTRA_SIGN)" >&2
  exit 1
fi

if [ ! -e "$KEY" ]; then
  mkdir -p "$(dirname "$KEY")"
  "$SIGN" keygen "$KEY" >/dev/null
  echo "made the key pair $KEY and $KEY.pub"
fi

DEST="$HOME_DIR/Norvane"
STAGE="$DEST/.signing"
mkdir -p "$DEST"
rm -rf "$STAGE"
mkdir -m 0700 "$STAGE"
trap 'rm -rf "$STAGE"' EXIT
found=0
for program in Farrow Cadwin Vesper Ortley Pellam Mulgrave; do
  if [ ! -f "$BIN_DIR/$program" ]; then
    echo "$0: $BIN_DIR/$program not built, skipped" >&2
    continue
  fi
  # Signed under its own name in a staging folder, then moved into place:
  # a program and a signature that do not belong together are refused by
  # the clients, never started.
  install -m 0755 "$BIN_DIR/$program" "$STAGE/$program"
  "$SIGN" sign "$KEY" "$STAGE/$program"
  mv -f "$STAGE/$program" "$DEST/$program"
  mv -f "$STAGE/$program.sig" "$DEST/$program.sig"
  found=$((found + 1))
done
[ "$found" -gt 0 ] || { echo "$0: no client program found in $BIN_DIR" >&2; exit 1; }
echo "published $found program(s) in $DEST; the clients' public key is $KEY.pub (install it as /etc/castra/tools.pub)"
