#!/bin/sh
# Shoots the main window of every built client program, under a virtual X
# server with a window manager (Xvfb and openbox), against a demo server of
# its own (scripts/seed-demo.sh), into OUT/<Program>.png, and some of their
# dialogs, reached by the programs' keys, into OUT/<Program>-<Dialog>.png
# (Kelso's save dialog among them: Qt's own dialog, in Japanese).
# The tools get the command line the tool bar client writes, for the demo
# user admin. The radio tools (Pellam, Ortley) find the server's ZB and
# XBEE services on simulated modules (tests/tools/xbee-module-sim.py over
# socat pairs); their settings editor is opened from the list with the
# keyboard and every page of it shot too, as <Program>-editor-<n>.png.
# Prints one line per picture: "<Name> <file> <width>x<height>".
# Every step waits on what the screen shows, never for a set time: a
# picture is taken once its window is framed, has painted, has no window
# over it (a start box or busy box) and stands still (two pictures in a
# row alike, its title and size the same), a key is sent once the window it is for
# stands, and a page turned by a key is shot once the picture has changed;
# a loaded machine gets the same pictures, only later. A picture that
# cannot be taken is named on standard error and the others are still
# taken.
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
# xdotool reads a window's title through the locale: without a UTF-8 one
# (a bare environment, as CI's) no Japanese title matches, and every window
# found by its title is missed. The programs see what a desktop gives them.
export LC_ALL=C.UTF-8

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
#   login:USER  none; the login dialog is typed into as the demo user USER
#          and the tool bar it shows is shot as OUT/<Program>-USER.png
#          (admin has every tool, user1 the script tester only)
PROGRAMS="
Kelso plain
Rundle plain
Quillon plain
ProbeTool tool
Vesper tool
Mulgrave tool
Tormod plain
Farrow plain
Farrow login:admin
Farrow login:user1
JobRoster plain
Hadley plain
Cadwin users
Pellam radio
Ortley radio
Setlow wizard
"

for t in Xvfb openbox xdotool xprop import compare python3 socat; do
    command -v "$t" >/dev/null 2>&1 || { echo "gui-gallery: $t is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$BUILD_DIR/Castra/Castra" ] || { echo "gui-gallery: no server in $BUILD_DIR (build it first)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/castra-gallery-XXXXXX)
chmod 755 "$WORK"
PIDS=""
PROGRAM=""  # the program being shot
# end_process PID: SIGTERM, and SIGKILL when it has not ended 20 s later.
end_process() {
    kill "$1" 2>/dev/null || return 0
    en=100
    while kill -0 "$1" 2>/dev/null && [ "$en" -gt 0 ]; do
        sleep 0.2
        en=$((en - 1))
    done
    kill -9 "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    [ -x "$BUILD_DIR/Clients/castra-svc" ] && [ -d "$WORK/services" ] &&
        CASTRA_SERVICE_DIR=$WORK/services "$BUILD_DIR/Clients/castra-svc" stop NVAppService >/dev/null 2>&1
    for p in $PROGRAM $PIDS; do end_process "$p"; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

note() { echo "gui-gallery: $*" >&2; }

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
# openbox manages the screen once it names itself on the root window.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }
wait_for 30 wm_ready || { cat "$WORK/openbox.log" >&2; note "openbox did not start"; exit 1; }

# The demo server: its own folder, databases and ports.
HOME_DIR=$WORK/home
NORVANE=$HOME_DIR/Norvane
mkdir -p "$NORVANE"
if [ "$(id -u)" -eq 0 ] && id firebird >/dev/null 2>&1; then
    chgrp firebird "$NORVANE" && chmod g+rwx "$NORVANE"
fi
"$BUILD_DIR/platform/castra-dbinit" --schema "$ROOT/schema" "$NORVANE" >"$WORK/dbinit.log" 2>&1 ||
    note "the databases could not be made (is Firebird running?)"
# The server's port and its CSV packet listener's, and the event log's
# UDP port, held until the end (scripts/hold-ports.py): a port merely free
# when drawn may be taken by a test running beside before the server binds
# it.
/usr/bin/python3 "$ROOT/scripts/hold-ports.py" 2 1 >"$WORK/ports-held" 2>"$WORK/ports-held.log" &
PIDS="$PIDS $!"
wait_for 30 test -s "$WORK/ports-held" || { cat "$WORK/ports-held.log" >&2; note "no ports could be held"; exit 1; }
read -r PORT CSV_PORT LOG_PORT <"$WORK/ports-held"
# The radio modules: a ZigBee coordinator with a router and an end device
# on COM1 (ZB), an XBee 802.15.4 module with one node on COM2 (XBEE), each
# a simulator behind a socat pair, fed its settings through a FIFO.
PORTS=$WORK/ports
mkdir -p "$PORTS"
# radio_sim NAME COM [--zigbee]: starts the pair and the simulator; its
# commands go to descriptor 4 (ZB) or 5 (XBEE).
radio_sim() {
    name=$1 com=$2
    shift 2
    socat "pty,raw,echo=0,link=$PORTS/$com" "pty,raw,echo=0,link=$WORK/sim-$com" 2>"$WORK/socat-$com.log" &
    PIDS="$PIDS $!"
    wait_for 10 test -e "$WORK/sim-$com" || { note "socat made no pair for $com"; return 1; }
    mkfifo "$WORK/$name.in"
    /usr/bin/python3 "$ROOT/tests/tools/xbee-module-sim.py" --device "$WORK/sim-$com" "$@" <"$WORK/$name.in" \
        >"$WORK/$name.out" 2>&1 &
    PIDS="$PIDS $!"
}
# The values every simulated module holds for the settings editor (hex).
RADIO_VALUES="VR 21A7 CH 0F ID 0000000000001234 DH 00000000 DL 0000FFFF MP 0000 NC 0C NP 0054 DD 000A0003
OP 00000000000000AB NH 1E BH 00 OI 5A3C NT 3C NO 03 SC 7FFF SD 03 ZS 00 NJ FF JV 01 NW 1C20 JN 00 AR FF
DJ 00 II 00 EE 01 EO 00 PL 04 PM 01 DB 28 PP 0012 AP 01 AO 00 BD 03 NB 00 SB 00 IR 0000 LT 0000 RP 0028
%V 0C20 V+ 0A80 HV 1E41 AI 00 SM 00 SN 0001 SP 0020 ST 1388 SO 00 WH 0000 PO 0000 PR 0010 IC 0000
D0 01 D1 00 D2 02 D3 03 D4 04 D5 01 D6 00 D7 01 D8 00 P0 01 P1 00 P2 00 IT 01"
# radio_values FD WHO: the values for one module.
radio_values() {
    fd=$1 who=$2
    set -- $RADIO_VALUES
    while [ $# -ge 2 ]; do
        echo "set $who $1 $2" >&"$fd"
        shift 2
    done
}
RADIO=""
if radio_sim zb COM1 --zigbee && radio_sim xbee COM2; then
    exec 4>"$WORK/zb.in" 5>"$WORK/xbee.in"
    wait_for 15 grep -q ready "$WORK/zb.out" && wait_for 15 grep -q ready "$WORK/xbee.out" && RADIO=yes
fi
if [ -n "$RADIO" ]; then
    {
        echo "node 0013A20040000001 1001 ZB-ROUTER-1"
        echo "node 0013A20040000002 1002 ZB-SENSOR-2"
        echo "nd parent 0013A20040000002 1001 02"
        echo "ndself on"
    } >&4
    for who in local 0013A20040000001 0013A20040000002; do
        radio_values 4 "$who"
    done
    echo "node 0013A20040001001 1001 XB-SENSOR-1 30" >&5
    for who in local 0013A20040001001; do
        radio_values 5 "$who"
    done
    RADIO_XML="<ZB><AutoOnline>True</AutoOnline><COMPort>COM1</COMPort></ZB>
    <XBEE><AutoOnline>True</AutoOnline><COMPort>COM2</COMPort></XBEE>"
else
    note "no radio module simulators: the radio tools show empty lists"
    RADIO_XML=""
fi
cat >"$NORVANE/NVAppService.xml" <<XML
<?xml version="1.0" encoding="Shift_JIS"?>
<Document xmlns="http://www.norvane.jp/kovel">
  <ServiceMain><PortNumber>$PORT</PortNumber><SerialPortFolder>$PORTS</SerialPortFolder></ServiceMain>
  <Class><CSVIF><ServerPort>$CSV_PORT</ServerPort></CSVIF>
    $RADIO_XML</Class>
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
if [ -n "$RADIO" ]; then
    # Discovery fills the masters the radio tools list.
    wait_for 30 call ZB GetSelfSerialNumber && call ZB UpdateDeviceMaster >/dev/null ||
        note "the ZigBee discovery failed"
    wait_for 30 call XBEE GetSelfSerialNumber && call XBEE UpdateDeviceMaster >/dev/null ||
        note "the XBee discovery failed"
fi

# The windows of a program, each found afresh whenever it is needed (a
# program may replace a window's X window while it settles).
# only_window PID: the program's one visible window; fails while it shows
# more (its busy box over it) or none.
only_window() {
    ow=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null) || return 1
    [ "$(echo "$ow" | wc -l)" -eq 1 ] && echo "$ow"
}

# other_window PID WINDOW: a visible window of PID other than WINDOW.
other_window() {
    xdotool search --onlyvisible --pid "$1" | grep -vx "$2" | tail -n 1 | grep .
}

# named_window PID TITLE OTHER: a visible window of PID whose title holds
# TITLE, other than OTHER; fails when there is none. (Without --all,
# xdotool takes either condition: any window of PID would do, a start box
# among them.)
named_window() {
    xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | grep -vx "$3" | tail -n 1 | grep .
}

# any_named TITLE: the last visible window whose title holds TITLE.
any_named() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1 | grep .
}

# framed WINDOW: the window manager has framed the window.
framed() {
    xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q "= *[0-9]"
}

# on_top WINDOW: no window stands over WINDOW: it is the last of the window
# manager's stacking list (a box of its program, or the start box a
# program shows before its window, would stand above it).
on_top() {
    top=$(xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | sed -n 's/.*[ ,]\(0x[0-9a-fA-F]*\)$/\1/p')
    [ -n "$top" ] && [ "$((top))" -eq "$1" ]
}

# window_state WINDOW: its title and size, which a picture only counts
# with while they hold.
window_state() {
    xdotool getwindowname "$1" 2>/dev/null && xdotool getwindowgeometry "$1" 2>/dev/null | grep Geometry
}

# grab WINDOW FILE [OPTION]: import's picture of the window. A window gone
# before import finds it makes import wait for a mouse click on the screen
# instead: it is stopped then.
grab() {
    timeout 30 import ${3:-} -window "$1" "$2" 2>/dev/null
}

# painted WINDOW: the window's inside is not all black: an X window that
# its program has not painted yet shows the black of the screen beneath.
painted() {
    grab "$1" "$WORK/inside.png" || return 1
    pmax=$(identify -format '%[max]' "$WORK/inside.png" 2>/dev/null) || return 1
    [ -n "$pmax" ] && [ "$pmax" != 0 ]
}

# alike A B: two pictures of one size that differ in at most a text
# cursor's worth of pixels (a blinking cursor never lets a field stand still).
alike() {
    [ "$(identify -format '%wx%h\n' "$1" "$2" 2>/dev/null | uniq | wc -l)" = 1 ] || return 1
    px=$(compare -metric AE "$1" "$2" null: 2>&1)
    awk -v px="$px" 'BEGIN { exit !(px ~ /^[0-9.e+]+$/ && px + 0 <= 64) }'
}

# settle FILE FIND...: FILE, a picture of the window that the command
# FIND... names, with its frame, once it is framed, has painted and stands
# still: no window over it, and two pictures in a row alike, with the same
# window, title and size. With UNLIKE set to a picture, only once it has
# also changed from that one (a page turned by a key). Gives up after 150
# tries and takes the window as it last stood (named on standard error).
UNLIKE=""
settle() {
    sfile=$1
    shift
    prev="" prevstate="" last="" stood="" ready="" tries=150 k=0
    while [ -z "$stood" ] && [ "$tries" -gt 0 ]; do
        tries=$((tries - 1))
        k=$((k + 1))
        shot=$WORK/shot-$k.png
        # (Framed and painted once, a window stays so.)
        if pwin=$("$@" 2>/dev/null) && [ -n "$pwin" ] &&
            { [ "$pwin" = "$ready" ] || { framed "$pwin" && painted "$pwin" && ready=$pwin; }; } &&
            pstate="$pwin $(window_state "$pwin")" && grab "$pwin" "$shot" -frame; then
            last=$shot
            if ! on_top "$pwin" || { [ -n "$UNLIKE" ] && alike "$UNLIKE" "$shot"; }; then
                prev=""
            elif [ -n "$prev" ] && [ "$pstate" = "$prevstate" ] && alike "$prev" "$shot"; then
                stood=$shot
            else
                prev=$shot prevstate=$pstate
            fi
        fi
        [ -n "$stood" ] || sleep 0.2
    done
    UNLIKE=""
    if [ -z "$stood" ]; then
        [ -n "$last" ] || { note "$(basename "$sfile"): no window to shoot"; return 1; }
        note "$(basename "$sfile"): the window did not settle; taken as it last stood"
        stood=$last
    fi
    cp "$stood" "$sfile"
    rm -f "$WORK"/shot-*.png
}

# picture NAME FIND...: OUT/NAME.png of the window FIND... names, settled.
picture() {
    pname=$1
    shift
    settle "$OUT/$pname.png" "$@" || return 1
    echo "$pname $OUT/$pname.png $(identify -format '%wx%h' "$OUT/$pname.png")"
}

# press WINDOW KEYS...: types KEYS into the window once it is active.
press() {
    pw=$1
    shift
    [ -n "$pw" ] || return 1
    timeout 60 xdotool windowactivate --sync "$pw" 2>/dev/null ||
        timeout 60 xdotool windowfocus --sync "$pw" 2>/dev/null || return 1
    xdotool key --clearmodifiers "$@"
}

# shoot_pages NAME PAGES KEY FIND...: PAGES pictures of a window with
# pages, OUT/NAME<n>.png, KEY turning to the next: each page is shot once
# the picture has changed from the one before.
shoot_pages() {
    sname=$1 spages=$2 skey=$3
    shift 3
    sn=1
    while [ "$sn" -le "$spages" ]; do
        [ "$sn" -gt 1 ] && UNLIKE=$OUT/$sname$((sn - 1)).png
        picture "$sname$sn" "$@" || return 0
        swin=$("$@") && press "$swin" "$skey" || { note "$sname: no window for $skey"; return 0; }
        sn=$((sn + 1))
    done
}

# shoot_radio_editor NAME PID PAGES: opens the settings editor of the
# list's first row with the keyboard (Down, Enter) and shoots each of its
# pages (Ctrl+PageDown moves on).
shoot_radio_editor() {
    name=$1 pid=$2
    win=$(named_window "$pid" "デバイス管理" "") && press "$win" Down Return || true
    if ! wait_for 60 named_window "$pid" "の詳細設定" ""; then
        note "$name opened no settings editor"
        return 0
    fi
    shoot_pages "$name-editor-" "$3" ctrl+Next named_window "$pid" "の詳細設定" ""
    editor=$(named_window "$pid" "の詳細設定" "") && press "$editor" Escape || true
}

# dialogs NAME PID: the dialogs of a program, reached by its keys as a user
# would.
dialogs() {
    case $1 in
    Kelso)
        # Ctrl+S opens the save dialog: Qt's own, in Japanese.
        press "$(only_window "$2")" ctrl+s || return 0
        wait_for 60 named_window "$2" "名前を付けて保存" "" || { note "Kelso: no save dialog on Ctrl+S"; return 0; }
        picture Kelso-SaveDialog named_window "$2" "名前を付けて保存" "" || true
        ;;
    Vesper)
        # Ctrl+N asks whether to add; Enter answers OK; the device dialog.
        main=$(only_window "$2") && press "$main" ctrl+n || return 0
        wait_for 60 other_window "$2" "$main" || { note "Vesper: no question on Ctrl+N"; return 0; }
        press "$(other_window "$2" "$main")" Return || true
        wait_for 60 any_named "新規アラームデバイスの情報" || { note "Vesper: no device dialog"; return 0; }
        picture Vesper-DeviceForm any_named "新規アラームデバイスの情報" || true
        ;;
    esac
}

# shoot NAME KIND: starts the program, waits for its window, shoots it with
# its frame (the caption shows), ends it.
shoot() {
    name=$1 kind=$2
    prog=""
    for d in "$BUILD_DIR/Clients/$name" "$BUILD_DIR/Clients/ListViewer" "$BUILD_DIR/Clients/RadioTools" "$BUILD_DIR/tests/Clients"; do
        [ -x "$d/$name" ] && { prog=$d/$name; break; }
    done
    [ -n "$prog" ] || return 0  # not built here
    mkdir -p "$WORK/run-$name"
    chmod 700 "$WORK/run-$name"
    set --
    [ "$kind" != plain ] && [ "$kind" != wizard ] && set -- 127.0.0.1 "$PORT" "$USER_UID" "*" 100 50 800 38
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
    PROGRAM=$pid
    # Its window, alone (a busy box of its first reading gone).
    if ! wait_for 60 only_window "$pid"; then
        end_process "$pid"
        PROGRAM=""
        note "$name showed no window"
        return 0
    fi
    case $kind in
    users)
        # F5 fills the list (the demo users): shot once it has changed.
        if [ -n "$TOKEN" ] && settle "$WORK/before-F5.png" only_window "$pid"; then
            press "$(only_window "$pid")" F5 || true
            UNLIKE=$WORK/before-F5.png
        fi
        picture "$name" only_window "$pid" || true
        shoot_editor "$name" "$pid"
        ;;
    radio)
        # The main window by its caption, once the first load's busy box is gone.
        picture "$name" named_window "$pid" "デバイス管理" "" || true
        if [ -n "$RADIO" ] && [ -n "$TOKEN" ]; then
            if [ "$name" = Pellam ]; then shoot_radio_editor "$name" "$pid" 10; else shoot_radio_editor "$name" "$pid" 3; fi
        fi
        ;;
    login:*) shoot_toolbar "$name" "$pid" "${kind#login:}" ;;
    wizard)
        picture "$name" only_window "$pid" || true
        shoot_next_page "$name" "$pid" settings "サーバー設定"
        ;;
    *) picture "$name" only_window "$pid" || true ;;
    esac
    dialogs "$name" "$pid"
    end_process "$pid"
    PROGRAM=""
}

# shoot_toolbar NAME PID USER: types USER and its demo password into the
# login dialog (the login name field has the focus, Tab moves to the
# password, Enter logs in) and shoots the tool bar that follows as
# OUT/NAME-USER.png.
shoot_toolbar() {
    name=$1 pid=$2 user=$3
    dialog=$(only_window "$pid")
    timeout 60 xdotool windowactivate --sync "$dialog" 2>/dev/null ||
        timeout 60 xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    xdotool type --delay 30 "$user"
    xdotool key Tab
    xdotool type --delay 30 "$user-pass"
    xdotool key Return
    wait_for 60 named_window "$pid" "^Farrow ver" "$dialog" || { note "$name: no tool bar for $user"; return 0; }
    picture "$name-$user" named_window "$pid" "^Farrow ver" "$dialog" || true
}

# shoot_next_page NAME PID SUFFIX TITLE: Enter on the program's window,
# then the window titled TITLE is shot as OUT/NAME-SUFFIX.png.
shoot_next_page() {
    name=$1 pid=$2 suffix=$3 title=$4
    first=$(only_window "$pid") && press "$first" Return || return 0
    wait_for 60 named_window "$pid" "$title" "$first" || { note "$name: the page $title did not open"; return 0; }
    picture "$name-$suffix" named_window "$pid" "$title" "$first" || true
}

# shoot_editor NAME PID: Ctrl+N and Enter on the question open the record
# editor; each of its six tabs is shot, Ctrl+Tab turns to the next, Esc
# closes it.
shoot_editor() {
    name=$1 pid=$2
    main=$(only_window "$pid") && press "$main" ctrl+n || return 0
    wait_for 60 other_window "$pid" "$main" || { note "$name: no question on Ctrl+N"; return 0; }
    press "$(other_window "$pid" "$main")" Return || true
    wait_for 60 named_window "$pid" "ユーザー情報" "$main" || { note "$name: the record editor did not open"; return 0; }
    shoot_pages "$name-tab" 6 ctrl+Tab named_window "$pid" "ユーザー情報" "$main"
    editor=$(named_window "$pid" "ユーザー情報" "$main") && press "$editor" Escape || true
}

while read -r name kind; do
    if [ -n "$name" ]; then shoot "$name" "$kind"; fi
done <<PROGRAMS_END
$PROGRAMS
PROGRAMS_END
