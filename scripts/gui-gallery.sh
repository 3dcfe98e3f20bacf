#!/bin/sh
# Shoots the main window of every built client program, under a virtual X
# server with a window manager (Xvfb and openbox), against a demo server of
# its own (scripts/seed-demo.sh), into OUT/<Program>.png. The tools get the
# command line the tool bar client writes, for the demo user admin.
# Prints one line per picture: "<Program> <file> <width>x<height>".
#
# Usage: scripts/gui-gallery.sh OUT      (BUILD_DIR: default build)
#
# Needs the build (Castra, castra-dbinit, castra-call and the programs),
# Xvfb, openbox, xdotool and ImageMagick (scripts/install-deps.sh), and the
# local Firebird server for the demo users (scripts/start-services.sh);
# without it the tools show their start-up box, which is shot instead.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-"$ROOT/build"}

[ $# -eq 1 ] || { sed -n '9p' "$0" | sed 's/^# //' >&2; exit 2; }
OUT=$(mkdir -p "$1" && cd "$1" && pwd)

# The programs, with the kind of command line each gets:
#   plain  none
#   tool   the tool start-up command line (token in the environment)
#   users  as tool; the list after a search (F5), then the record editor
#          (Ctrl+N) tab by tab as OUT/<Program>-tab<n>.png
#   wizard none; the demo server stands as the running service NVAppService
#          (the pid-file service layer); the first page, then Enter and the
#          settings page as OUT/<Program>-settings.png
PROGRAMS="
Kelso plain
Rundle plain
Quillon plain
ProbeTool tool
Mulgrave tool
Tormod plain
Farrow plain
JobRoster plain
Hadley plain
Cadwin users
Setlow wizard
"

for t in Xvfb openbox xdotool import python3; do
    command -v "$t" >/dev/null 2>&1 || { echo "gui-gallery: $t is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$BUILD_DIR/Castra/Castra" ] || { echo "gui-gallery: no server in $BUILD_DIR (build it first)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/castra-gallery-XXXXXX)
chmod 755 "$WORK"
PIDS=""
cleanup() {
    [ -x "$BUILD_DIR/Clients/castra-svc" ] && [ -d "$WORK/services" ] &&
        CASTRA_SERVICE_DIR=$WORK/services "$BUILD_DIR/Clients/castra-svc" stop NVAppService >/dev/null 2>&1
    for p in $PIDS; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

note() { echo "gui-gallery: $*" >&2; }

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds.
wait_for() {
    n=$(($1 * 5))
    shift
    while ! "$@" >/dev/null 2>&1; do
        n=$((n - 1))
        [ "$n" -gt 0 ] || return 1
        sleep 0.2
    done
}

# The X server picks a free display itself and names it on descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS="$!"
wait_for 15 test -s "$WORK/display" || { cat "$WORK/xvfb.log" >&2; note "Xvfb did not start"; exit 1; }
DISPLAY=":$(cat "$WORK/display")"
export DISPLAY
export QT_QPA_PLATFORM=xcb
openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
PIDS="$PIDS $!"
sleep 1

# The demo server: its own folder, databases and ports.
HOME_DIR=$WORK/home
NORVANE=$HOME_DIR/Norvane
mkdir -p "$NORVANE"
if [ "$(id -u)" -eq 0 ] && id firebird >/dev/null 2>&1; then
    chgrp firebird "$NORVANE" && chmod g+rwx "$NORVANE"
fi
"$BUILD_DIR/platform/castra-dbinit" --schema "$ROOT/schema" "$NORVANE" >"$WORK/dbinit.log" 2>&1 ||
    note "the databases could not be made (is Firebird running?)"
PORT=$(free_port)
LOG_PORT=$(free_port)
cat >"$NORVANE/NVAppService.xml" <<XML
<?xml version="1.0" encoding="Shift_JIS"?>
<Document xmlns="http://www.norvane.jp/kovel">
  <ServiceMain><PortNumber>$PORT</PortNumber></ServiceMain>
  <Class><CSVIF><ServerPort>$(free_port)</ServerPort></CSVIF></Class>
</Document>
XML
"$BUILD_DIR/Castra/Castra" --home "$HOME_DIR" --log-port "$LOG_PORT" --monitor-interval 500 \
    >"$WORK/server.log" 2>&1 &
PIDS="$PIDS $!"
CALL=$BUILD_DIR/tests/castra-call
call() { "$CALL" --host 127.0.0.1 --port "$PORT" "$@"; }
wait_for 30 call BASIC GetServerInfo || { tail -20 "$WORK/server.log" >&2; note "the server did not start"; exit 1; }

TOKEN="" USER_UID=""
if wait_for 30 env CASTRA_CALL="$CALL" "$ROOT/scripts/seed-demo.sh" "$HOME_DIR" "$PORT"; then
    reply=$(call USER LoginUser LoginName=admin Password=admin-pass ApplicationName=Farrow || true)
    TOKEN=$(printf '%s\n' "$reply" | sed -n 's:.*<NewSessionToken>\(.*\)</NewSessionToken>.*:\1:p')
    USER_UID=$(printf '%s\n' "$reply" | sed -n 's:.*<UID>\(.*\)</UID>.*:\1:p' | head -n 1)
fi
[ -n "$TOKEN" ] || note "no demo login: the tools show their start-up box"

# shoot NAME KIND: starts the program, waits for its window, shoots it with
# its frame (the caption shows), ends it.
shoot() {
    name=$1 kind=$2
    prog=""
    for d in "$BUILD_DIR/Clients/$name" "$BUILD_DIR/Clients/ListViewer" "$BUILD_DIR/tests/Clients"; do
        [ -x "$d/$name" ] && { prog=$d/$name; break; }
    done
    [ -n "$prog" ] || return 0  # not built here
    mkdir -p "$WORK/run-$name"
    chmod 700 "$WORK/run-$name"
    set --
    [ "$kind" != plain ] && set -- 127.0.0.1 "$PORT" "$USER_UID" "*" 100 50 800 38
    # A program files folder and a data folder of its own: what a program
    # writes there stays in the work folder.
    mkdir -p "$WORK/home-$name"
    if [ "$kind" = wizard ]; then
        # A stand-in for the service, so that the first page reads it running.
        mkdir -p "$WORK/services"
        printf '[Service]\nExecStart=/bin/sleep 600\n' >"$WORK/services/NVAppService.service"
        CASTRA_SERVICE_DIR=$WORK/services "$BUILD_DIR/Clients/castra-svc" start NVAppService || true
        service_dir=$WORK/services
    else
        service_dir=""
    fi
    CASTRA_SERVICE_DIR=$service_dir CASTRA_HOME=$WORK/home-$name XDG_DATA_HOME=$WORK/home-$name/data XDG_RUNTIME_DIR=$WORK/run-$name CASTRA_LOG_PORT=$LOG_PORT CASTRA_PORT=$PORT \
        CASTRA_SESSION_TOKEN=$TOKEN "$prog" "$@" >"$WORK/$name.log" 2>&1 &
    pid=$!
    if ! wait_for 20 xdotool search --onlyvisible --pid "$pid"; then
        kill "$pid" 2>/dev/null || true
        note "$name showed no window"
        return 0
    fi
    sleep 1  # let it paint
    win=$(xdotool search --onlyvisible --pid "$pid" | tail -n 1)
    if [ "$kind" = users ]; then
        xdotool windowactivate --sync "$win" key F5 2>/dev/null || true
        sleep 1
    fi
    [ "$kind" = wizard ] && sleep 2  # the first reading of the service
    import -frame -window "$win" "$OUT/$name.png"
    [ "$kind" = users ] && shoot_editor "$name" "$pid" "$win"
    [ "$kind" = wizard ] && shoot_next_page "$name" "$pid" "$win" settings "サーバー設定"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$name $OUT/$name.png $(identify -format '%wx%h' "$OUT/$name.png")"
}

# shoot_next_page NAME PID WINDOW SUFFIX TITLE: Enter on WINDOW, then the
# window titled TITLE is shot as OUT/NAME-SUFFIX.png.
shoot_next_page() {
    name=$1 pid=$2 first=$3 suffix=$4 title=$5
    xdotool windowactivate --sync "$first" key Return 2>/dev/null || return 0
    page=""
    n=50
    while [ "$n" -gt 0 ]; do
        page=$(xdotool search --onlyvisible --pid "$pid" --name "$title" 2>/dev/null | tail -n 1)
        [ -n "$page" ] && [ "$page" != "$first" ] && break
        page=""
        n=$((n - 1))
        sleep 0.2
    done
    [ -n "$page" ] || { note "$name: the page $title did not open"; return 0; }
    sleep 1
    import -frame -window "$page" "$OUT/$name-$suffix.png"
    echo "$name-$suffix $OUT/$name-$suffix.png $(identify -format '%wx%h' "$OUT/$name-$suffix.png")"
}

# shoot_editor NAME PID MAIN_WINDOW: Ctrl+N and Enter on the question
# open the record editor; each of its six tabs is shot, Ctrl+Tab turns to
# the next, Esc closes it.
shoot_editor() {
    name=$1 pid=$2 main=$3
    xdotool windowactivate --sync "$main" key ctrl+n 2>/dev/null || return 0
    sleep 1
    xdotool key Return
    editor=""
    n=50
    while [ "$n" -gt 0 ]; do
        editor=$(xdotool search --onlyvisible --pid "$pid" --name "ユーザー情報" 2>/dev/null | tail -n 1)
        [ -n "$editor" ] && [ "$editor" != "$main" ] && break
        editor=""
        n=$((n - 1))
        sleep 0.2
    done
    [ -n "$editor" ] || { note "$name: the record editor did not open"; return 0; }
    sleep 1
    for tab in 1 2 3 4 5 6; do
        import -frame -window "$editor" "$OUT/$name-tab$tab.png"
        echo "$name-tab$tab $OUT/$name-tab$tab.png $(identify -format '%wx%h' "$OUT/$name-tab$tab.png")"
        xdotool key ctrl+Tab
        sleep 0.5
    done
    xdotool key Escape
}

echo "$PROGRAMS" | while read -r name kind; do
    if [ -n "$name" ]; then shoot "$name" "$kind"; fi
done
