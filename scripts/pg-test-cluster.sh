#!/bin/sh
# The PostgreSQL server the ORACLE service's tests and benchmark run
# against (Debian has no Oracle client; the service reaches PostgreSQL
# through the same SOCI layer as an Oracle server through ODBC).
#
#   scripts/pg-test-cluster.sh [start|stop|status]     (default: start)
#
# A private cluster of Debian's PostgreSQL 15 in a folder of its own
# (CASTRA_PG_DIR, default /tmp/castra-pg-15), listening on 127.0.0.1 port
# CASTRA_PG_PORT (default 55432) only, with its socket in that folder. It
# runs as the package's user "postgres" when started by root, else as the
# caller. The tests log in over TCP as CASTRA_PG_USER (default castra,
# allowed to create databases) with CASTRA_PG_PASSWORD (default
# castra-test); each test makes a database of its own and drops it.
#
# Safe to run again and from several processes at once: a running cluster
# is left alone, a missing one is made, and the role's password is set to
# the configured one each time. The password never appears on a command
# line. The system's own clusters (pg_ctlcluster) are not touched.
set -eu

PG_DIR=${CASTRA_PG_DIR:-/tmp/castra-pg-15}
PG_PORT=${CASTRA_PG_PORT:-55432}
PG_USER=${CASTRA_PG_USER:-castra}
PG_PASSWORD=${CASTRA_PG_PASSWORD:-castra-test}
ACTION=${1:-start}

BIN=/usr/lib/postgresql/15/bin
if [ ! -x "$BIN/pg_ctl" ]; then
    echo "pg-test-cluster: PostgreSQL 15 is not installed; run scripts/install-deps.sh first" >&2
    exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
    if ! id postgres >/dev/null 2>&1; then
        echo "pg-test-cluster: the user postgres (made by the postgresql-15 package) is missing" >&2
        exit 1
    fi
    as_owner() { runuser -u postgres -- "$@"; }
    OWNER=postgres
else
    as_owner() { "$@"; }
    OWNER=$(id -un)
fi

# The cluster's own superuser, through its socket (trusted there only).
admin_sql() {
    as_owner "$BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PG_DIR" -p "$PG_PORT" -U postgres -d postgres "$@"
}

# The cluster answers on its socket (pg_ctl's own test would take a
# process that reused a dead server's pid for the server).
running() {
    "$BIN/pg_isready" -q -h "$PG_DIR" -p "$PG_PORT" >/dev/null 2>&1
}

# Lock files a server left behind when it was killed; the server refuses
# to start while the pid they name belongs to any process.
drop_stale_locks() {
    for f in "$PG_DIR/postmaster.pid" "$PG_DIR/.s.PGSQL.$PG_PORT.lock"; do
        [ -f "$f" ] || continue
        pid=$(head -n 1 "$f" | tr -dc '0-9')
        if [ -z "$pid" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != postgres ]; then
            rm -f "$f"
        fi
    done
}

make_cluster() {
    rm -rf "$PG_DIR"
    mkdir -p "$PG_DIR"
    chown "$OWNER" "$PG_DIR"
    chmod 700 "$PG_DIR"
    as_owner "$BIN/initdb" -D "$PG_DIR" -U postgres -E UTF8 --no-locale \
        --auth-local=trust --auth-host=scram-sha-256 >"$PG_DIR.initdb.log" 2>&1 || {
        cat "$PG_DIR.initdb.log" >&2
        exit 1
    }
    rm -f "$PG_DIR.initdb.log"
    # A scratch server: speed over durability, room for the pools of many
    # servers started by tests running side by side.
    cat >>"$PG_DIR/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $PG_PORT
unix_socket_directories = '$PG_DIR'
max_connections = 300
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
}

start_cluster() {
    if [ ! -f "$PG_DIR/PG_VERSION" ]; then
        make_cluster
    fi
    if ! running; then
        drop_stale_locks
        # The server must not inherit the lock (fd 9): it would hold it
        # for as long as it runs.
        as_owner "$BIN/pg_ctl" -D "$PG_DIR" -l "$PG_DIR/server.log" -w -t 60 start >/dev/null 9>&- || {
            tail -n 20 "$PG_DIR/server.log" >&2 || true
            exit 1
        }
    fi
    # The role the tests use, with the configured password (read from
    # standard input, never from the command line).
    quoted=$(printf '%s' "$PG_PASSWORD" | sed "s/'/''/g")
    {
        printf "select 'create role \"%s\" login createdb' where not exists " "$PG_USER"
        printf "(select 1 from pg_roles where rolname = '%s') \\gexec\n" "$PG_USER"
        printf "alter role \"%s\" with login createdb password '%s';\n" "$PG_USER" "$quoted"
    } | admin_sql -f - >/dev/null
}

cd /
case "$ACTION" in
start)
    # One start at a time: tests that find the server down may all call this.
    exec 9>"$PG_DIR.lock"
    flock 9
    start_cluster
    ;;
stop)
    if as_owner "$BIN/pg_ctl" -D "$PG_DIR" status >/dev/null 2>&1; then
        as_owner "$BIN/pg_ctl" -D "$PG_DIR" -m fast -w stop >/dev/null
    fi
    ;;
status)
    running
    ;;
*)
    echo "usage: $0 [start|stop|status]" >&2
    exit 2
    ;;
esac
