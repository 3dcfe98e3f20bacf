#!/bin/sh
# Installs every Debian package the project needs to build, test and run.
# Safe to run again: apt-get install leaves installed packages alone.
# Runs as root on a fresh Debian 12 machine. dpkg-dev and file make the
# Debian package (cpack); systemd brings systemd-analyze, which checks its
# unit (nothing is started: systemd need not be the running init).
# libicu-dev serves CONVERT's width conversions, tzdata its local times;
# socat and python3-serial play serial devices in the tests; nodejs (with
# npm, unless the machine's Node.js brings its own) runs the public xbee-api
# package that cross-checks the XBee frames in the tests.
# MAIL sends through libcurl and reads mail with GMime; its tests run an
# SMTP sink (python3-aiosmtpd) and dovecot's POP3 server of their own.
# libboost-dev (Beast) and libcurl4-openssl-dev serve the HTTP gateway;
# chromium loads the gateway's pages in its tests.
# ORACLE reaches its database through SOCI (libsoci-dev brings the ODBC
# and PostgreSQL backends; its headers need libboost-dev, libpq-dev and
# unixodbc-dev); its tests run on a private PostgreSQL 15 cluster
# (postgresql-15, scripts/pg-test-cluster.sh), also through PostgreSQL's
# ODBC driver (odbc-postgresql) in place of Oracle's.
# The client programs are Qt 6 Widgets programs (qt6-base-dev) that show
# Japanese texts in the Noto CJK fonts (fonts-noto-cjk), Qt's own dialogs
# in Japanese too (qt6-translations-l10n); their window tests
# and screenshots run under a virtual X server (xvfb, xauth) with a window
# manager (openbox), driven by xdotool and wmctrl (the window manager's
# close), read with x11-utils' xprop and shot with ImageMagick's import.
# The kit reads the window manager's close messages through libxcb
# (libxcb1-dev). The programs' thread tests run them with and without a
# session bus of their own (dbus-daemon), as a desktop has one.
# Rundle plays its sounds through libpulse-simple (libpulse-dev); its tests
# run a PulseAudio server (pulseaudio) of their own with a null sink.
set -eu

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

PACKAGES="
    build-essential g++ cmake ninja-build pkg-config git ca-certificates
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libpugixml-dev libssl-dev libicu-dev tzdata liblua5.1-0-dev
    iproute2 procps python3 socat python3-serial nodejs
    firebird3.0-server firebird3.0-utils firebird-dev
    libsoci-dev libboost-dev libpq-dev unixodbc-dev postgresql-15 odbc-postgresql util-linux
    dpkg-dev file systemd
    libcurl4-openssl-dev libgmime-3.0-dev python3-aiosmtpd dovecot-core dovecot-pop3d
    mosquitto mosquitto-clients python3-paho-mqtt
    chromium
    qt6-base-dev libxcb1-dev dbus-daemon qt6-translations-l10n xvfb xauth openbox xdotool wmctrl x11-utils imagemagick fonts-noto-cjk
    libpulse-dev pulseaudio
"

# A Node.js that brings npm itself conflicts with Debian's npm package.
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    # firebird3.0-server asks nothing here: without an answer it makes up
    # a SYSDBA password, which scripts/start-services.sh then replaces.
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi
