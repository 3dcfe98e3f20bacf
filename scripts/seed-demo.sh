#!/bin/sh
# Seeds a running Castra server with the demo data the client programs are
# shown and tested with.
#
# Usage: scripts/seed-demo.sh HOME [PORT]
#
# HOME is the folder the server was started on (Castra --home HOME, or
# scripts/run-server.sh HOME); the server must be running, with USER (on
# its database), MASTERS, SCRIPT and ALARM online. The script does not start or
# stop it. PORT defaults to the PortNumber of HOME/Norvane/NVAppService.xml,
# else to CASTRA_PORT, else to 27101; the host is CASTRA_HOST (default
# 127.0.0.1). The request tool is CASTRA_CALL, else castra-call on PATH,
# else build/tests/castra-call of this source tree (BUILD_DIR to change).
#
# What it stores:
#   users        admin / admin-pass  every tool permission (AdminTask too)
#                user1 / user1-pass  AllowLogin and Mulgrave only
#   master       HostsEquiv ("Equivalent hosts list") with this machine's
#                host name
#   scripts      HOME/Norvane/Scripts/demo/set_flag.lua  sets the global
#                    parameter DEMO_FLAG to its parameter a
#                demo/loop.lua   runs until killed
#                demo/pairs.lua  results k1 "a,b" and k2 "x y"
#   alarm device TOWER-A, a RUNDLE signal tower at 127.0.0.1:27113 (the
#                signal-lamp simulator: Rundle 27113 TOWER-A); ALARM is
#                restarted to take it up
# Running it again changes nothing: users, the master and its item and the
# alarm device that exist are kept, the scripts are written anew.
set -eu

usage() {
    sed -n '4,6p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
HOME_DIR=$1
[ -d "$HOME_DIR" ] || { echo "seed-demo: no folder $HOME_DIR" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NORVANE="$HOME_DIR/Norvane"

if [ $# -eq 2 ]; then
    PORT=$2
else
    PORT=$(sed -n 's:.*<PortNumber[^>]*>\([0-9][0-9]*\)</PortNumber>.*:\1:p' \
        "$NORVANE/NVAppService.xml" 2>/dev/null | head -n 1)
    PORT=${PORT:-${CASTRA_PORT:-27101}}
fi
HOST=${CASTRA_HOST:-127.0.0.1}

if [ -n "${CASTRA_CALL:-}" ]; then
    CALL=$CASTRA_CALL
elif command -v castra-call >/dev/null 2>&1; then
    CALL=castra-call
else
    CALL="${BUILD_DIR:-$ROOT/build}/tests/castra-call"
fi
[ -x "$CALL" ] || command -v "$CALL" >/dev/null 2>&1 || {
    echo "seed-demo: the request tool castra-call was not found (set CASTRA_CALL)" >&2
    exit 2
}

# call ARGS...: one request; its reply on standard output. A refused
# request stops the script with the reply's error text.
call() {
    if ! reply=$("$CALL" --host "$HOST" --port "$PORT" "$@"); then
        echo "seed-demo: $1 $2 failed:" >&2
        printf '%s\n' "$reply" | sed -n 's:.*<ErrorText>\(.*\)</ErrorText>.*:  \1:p' >&2
        exit 1
    fi
    printf '%s\n' "$reply"
}

# probe ARGS...: a request whose "Fail" is an answer, not an error.
probe() {
    "$CALL" --host "$HOST" --port "$PORT" "$@" >/dev/null 2>&1
}

# The scripts.
mkdir -p "$NORVANE/Scripts/demo"
cat > "$NORVANE/Scripts/demo/set_flag.lua" <<'LUA'
-- Sets the global parameter DEMO_FLAG to the parameter a.
set_shared_data('DEMO_FLAG', g_params.a or '')
LUA
cat > "$NORVANE/Scripts/demo/loop.lua" <<'LUA'
-- Runs until it is killed, waking once a second.
while true do
  wait_time(1000)
end
LUA
cat > "$NORVANE/Scripts/demo/pairs.lua" <<'LUA'
-- Two results, one with a comma and one with a blank in its value.
script_result(g_taskid, 'k1', 'a,b')
script_result(g_taskid, 'k2', 'x y')
LUA

# seed_user LOGIN PASSWORD KANJI-NAME FLAGS: creates the user unless one
# with that login name exists. FLAGS: the permissions that are "Yes".
seed_user() {
    login=$1 password=$2 kanji=$3 flags=$4
    if call USER SearchUser LoginName="$login" --attr exact_name_match=yes --attr uid_only=yes |
        grep -q '<UID>'; then
        echo "seed-demo: user $login exists, kept"
        return
    fi
    encoded=$(call BASIC EncodeString PlainText="$password" |
        sed -n 's:.*<EncodeText>\(.*\)</EncodeText>.*:\1:p')
    [ -n "$encoded" ] || { echo "seed-demo: no encoded password for $login" >&2; exit 1; }
    perms=""
    for p in AdminTask AllowLogin Cadwin Vesper Ortley Pellam Mulgrave WebLogin; do
        case " $flags " in
            *" $p "*) v=Yes ;;
            *) v=No ;;
        esac
        perms="$perms<$p>$v</$p>"
    done
    call USER CreateUser LogText="seed-demo" --block - >/dev/null <<XML
<Document>
  <User>
    <Account><UID/><UserID>$login</UserID><ReferenceID/><Name>$login</Name><KanjiName>$kanji</KanjiName><KanaName>$login</KanaName><ZIPCode/><Address/><Tel/><Tel2/><EMail/><MailCommandReply/><JobDescription/><Department>Demo</Department><Section/><Institution/><WebProxyAppServer/><Partition/></Account>
    <Permission>$perms</Permission>
    <Login><LoginName>$login</LoginName><EncryptedPassword>$encoded</EncryptedPassword><LastLoginTimeStamp/><LastLogoutTimeStamp/><EffectiveFrom/><ExpirationDate/><MaxConcurrentSession/></Login>
    <History><List/></History>
  </User>
</Document>
XML
    echo "seed-demo: user $login created"
}

seed_user admin admin-pass "管理者" "AdminTask AllowLogin Cadwin Vesper Ortley Pellam Mulgrave WebLogin"
seed_user user1 user1-pass "利用者一" "AllowLogin Mulgrave"

# The master of the hosts whose requests may ask for the permission check.
if ! probe MASTERS MasterExist MasterName=HostsEquiv; then
    call MASTERS CreateMaster MasterName=HostsEquiv Description="Equivalent hosts list" >/dev/null
    echo "seed-demo: master HostsEquiv created"
fi
THIS_HOST=$(hostname)
# (The reply's header names this host too: only its Document counts.)
if call MASTERS GetMaster MasterName=HostsEquiv | sed -n '/<Document>/,$p' |
    grep -q "<HostName>$THIS_HOST</HostName>"; then
    echo "seed-demo: HostsEquiv holds $THIS_HOST, kept"
else
    call MASTERS AddMasterItem MasterName=HostsEquiv --block - >/dev/null <<XML
<Document>
  <Item><HostName>$THIS_HOST</HostName></Item>
</Document>
XML
    echo "seed-demo: HostsEquiv item $THIS_HOST added"
fi
echo "seed-demo: scripts demo/set_flag, demo/loop and demo/pairs in $NORVANE/Scripts/demo"

# wait_alarm STATE: waits at most 60 s until ALARM reports STATE.
wait_alarm() {
    n=120
    until call BASIC GetServerInfo | grep -q "<ALARM>$1</ALARM>"; do
        n=$((n - 1))
        [ "$n" -gt 0 ] || return 1
        sleep 0.5
    done
}

# The signal tower: appended to the alarm device list the server holds.
# The list is one element per line, so its items are the lines between
# its tags.
alarms=$(call ALARM GetAlarmDeviceList)
if printf '%s\n' "$alarms" | sed -n '/<Document>/,$p' | grep -q '<Name>TOWER-A</Name>'; then
    echo "seed-demo: alarm device TOWER-A exists, kept"
else
    stamp=$(printf '%s\n' "$alarms" | sed -n 's:.*<LastUpdate>\(.*\)</LastUpdate>.*:\1:p' | head -n 1)
    {
        echo "<Document>"
        echo "<AlarmDeviceList>"
        printf '%s\n' "$alarms" | sed -n '/<AlarmDeviceList>/,/<\/AlarmDeviceList>/p' | sed '1d;$d'
        echo "<Item><Enabled>True</Enabled><Type>RUNDLE</Type><Name>TOWER-A</Name><Group>Demo</Group><IsSystemAlertDevice>False</IsSystemAlertDevice><HostName>127.0.0.1</HostName><PortNumber>27113</PortNumber></Item>"
        echo "</AlarmDeviceList>"
        echo "</Document>"
    } | call ALARM ReplaceAlarmDeviceList LastUpdate="$stamp" --attr delete_cache=yes --block - >/dev/null
    # ALARM reads its device file when it starts: stop it, wait (at most
    # 60 s) until it is off, start it again and wait until it is on.
    call BASIC ShutdownModules TargetClass=ALARM >/dev/null
    wait_alarm OFFLINE || true
    call BASIC StartupModules TargetClass=ALARM >/dev/null
    wait_alarm ONLINE || { echo "seed-demo: ALARM did not come back within 60 s" >&2; exit 1; }
    echo "seed-demo: alarm device TOWER-A (RUNDLE, 127.0.0.1:27113) added, ALARM restarted"
fi
