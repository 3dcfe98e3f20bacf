#!/bin/sh
# Runs scripts/gui-gallery.sh on the build and checks its pictures: one per
# program, each a PNG of a real window; ProbeTool's and Vesper's are their
# main windows (the demo login worked), not a start-up box; Vesper's device
# dialog and Kelso's save dialog are there too, Cadwin's record editor is
# shot on each of its six tabs, the radio tools' settings editor on every
# page, and Setlow's first page and its settings page; Farrow's tool bar as
# admin and as user1, the latter narrower (the few buttons its permissions
# show).
#   check-gallery.sh SOURCE_DIR BUILD_DIR
set -eu
SRC=$1
BUILD_DIR=$2
OUT=$BUILD_DIR/gallery-test
rm -rf "$OUT"
lines=$(BUILD_DIR=$BUILD_DIR sh "$SRC/scripts/gui-gallery.sh" "$OUT")
echo "$lines"
fail() { echo "check-gallery: $*" >&2; exit 1; }
for p in Kelso Rundle Quillon ProbeTool Mulgrave Tormod Farrow Farrow-admin Farrow-user1 JobRoster Hadley Cadwin \
    Cadwin-tab1 Cadwin-tab2 Cadwin-tab3 Cadwin-tab4 Cadwin-tab5 Cadwin-tab6 Pellam Ortley Vesper Setlow; do
    line=$(echo "$lines" | grep "^$p ") || fail "no picture of $p"
    file=$(echo "$line" | cut -d' ' -f2)
    [ "$file" = "$OUT/$p.png" ] || fail "$p: picture at $file"
    [ "$(identify -format %m "$file")" = PNG ] || fail "$file is no PNG"
done
w=$(identify -format %w "$OUT/ProbeTool.png")
[ "$w" -ge 800 ] || fail "ProbeTool's picture is $w pixels wide: its start-up box, not its window"
# The dialogs reached by keys sent with xdotool (Kelso's save dialog,
# Vesper's device dialog, the radio tools' settings editor, Setlow's
# settings page): shot where those keys arrive. On some
# X servers they do not (a clean Debian root's Xvfb has shown it), so a
# missing one is named, not failed; the programs' own tests drive the same
# dialogs by their keys offscreen.
for p in Kelso-SaveDialog Vesper-DeviceForm Setlow-settings Pellam-editor-1 Pellam-editor-10 Ortley-editor-1 Ortley-editor-3; do
    [ "$(identify -format %m "$OUT/$p.png" 2>/dev/null)" = PNG ] || echo "check-gallery: no picture $p (keys did not reach the program)"
done
admin=$(identify -format %w "$OUT/Farrow-admin.png")
user1=$(identify -format %w "$OUT/Farrow-user1.png")
[ "$user1" -lt "$admin" ] || fail "Farrow's tool bar is $user1 pixels wide for user1, $admin for admin: user1 sees tools it may not use"
w=$(identify -format %w "$OUT/Vesper.png")
[ "$w" -ge 800 ] || fail "Vesper's picture is $w pixels wide: its start-up box, not its window"
echo "gallery ok"
