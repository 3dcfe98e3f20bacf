#!/bin/sh
# Installs every Debian package the project needs to build, test and run.
# Safe to run again: apt-get install leaves installed packages alone.
# Runs as root on a fresh Debian 12 machine.
set -eu

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

PACKAGES="
    build-essential g++ cmake ninja-build pkg-config git ca-certificates
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libpugixml-dev libssl-dev libboost-dev libboost-system-dev
    iproute2 procps python3
    firebird3.0-server firebird3.0-utils firebird-dev
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    # The Firebird server's first install sets its SYSDBA password from
    # this answer (scripts/start-services.sh keeps it right afterwards).
    case " $missing " in
        *" firebird3.0-server "*)
            echo "firebird3.0-server shared/firebird/sysdba_password/new_password password ${CASTRA_FIREBIRD_PASSWORD:-pelicanox}" |
                $SUDO debconf-set-selections ;;
    esac
    $SUDO apt-get update -q
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi
