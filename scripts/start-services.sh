#!/bin/sh
# Starts the outside services that the tests and the server need on this
# machine. Each is started only when it is not running already.
#
# Firebird 3 (Debian's firebird3.0-server): started through systemd where
# systemd runs, else through its init script; then its SYSDBA password is
# made the one the server uses (CASTRA_FIREBIRD_PASSWORD, default the
# built-in value). Safe to run again: a password that is right already is
# left alone. The password is never put on a command line.
#
# PostgreSQL 15 (Debian's postgresql-15), a private cluster for the ORACLE
# service's tests: scripts/pg-test-cluster.sh, which says how.
set -eu

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

FB_PASSWORD=${CASTRA_FIREBIRD_PASSWORD:-pelicanox}
FB_ETC=/etc/firebird/3.0
FB_VAR=/var/lib/firebird/3.0
FB_SECURITY_DB=$FB_VAR/system/security3.fdb

fb_listening() {
    ss -ltn 2>/dev/null | grep -q '[:.]3050 '
}

fb_wait_listening() {
    i=0
    while ! fb_listening; do
        i=$((i + 1))
        if [ "$i" -gt 300 ]; then
            echo "start-services: Firebird does not accept connections on port 3050" >&2
            return 1
        fi
        sleep 0.1
    done
}

fb_start() {
    if fb_listening; then
        return 0
    fi
    if [ -d /run/systemd/system ]; then
        $SUDO systemctl start firebird3.0
    else
        $SUDO /etc/init.d/firebird3.0 start
    fi
    fb_wait_listening
}

fb_stop() {
    if [ -d /run/systemd/system ]; then
        $SUDO systemctl stop firebird3.0
    else
        $SUDO /etc/init.d/firebird3.0 stop
    fi
}

# True when SYSDBA logs in with the password given on standard input.
fb_login_ok() {
    pw=$(cat)
    ISC_USER=SYSDBA ISC_PASSWORD=$pw fbsvcmgr localhost:service_mgr info_server_version \
        >/dev/null 2>&1
}

# Sets the SYSDBA password the way Debian's own maintainer scripts do: with
# the server stopped, through the embedded engine on the security database,
# then gives the database server's user its files back.
fb_set_password() {
    quoted=$(printf '%s' "$FB_PASSWORD" | sed "s/'/''/g")
    fb_stop
    printf "create or alter user SYSDBA password '%s';\n" "$quoted" |
        $SUDO isql-fb -q -user SYSDBA "$FB_SECURITY_DB" >/dev/null
    $SUDO chown -R firebird:firebird "$FB_VAR"
    if [ -d /tmp/firebird ]; then
        $SUDO chown -R firebird:firebird /tmp/firebird
    fi
    # Keep Debian's note of the password in step, as its header asks.
    if [ -f "$FB_ETC/SYSDBA.password" ]; then
        escaped=$(printf '%s' "$FB_PASSWORD" | sed -e 's/[\/&]/\\&/g' -e 's/"/\\"/g')
        $SUDO sed -i "s/^ *ISC_PASSWORD=.*/ISC_PASSWORD=\"$escaped\"/" "$FB_ETC/SYSDBA.password"
    fi
    fb_start
}

if [ ! -x /usr/sbin/fbguard ]; then
    echo "start-services: Firebird is not installed; run scripts/install-deps.sh first" >&2
    exit 1
fi

fb_start
if ! printf '%s' "$FB_PASSWORD" | fb_login_ok; then
    echo "start-services: setting the Firebird SYSDBA password to the configured one"
    fb_set_password
    if ! printf '%s' "$FB_PASSWORD" | fb_login_ok; then
        echo "start-services: the Firebird SYSDBA password could not be set" >&2
        exit 1
    fi
fi

sh "$(dirname "$0")/pg-test-cluster.sh" start
exit 0
