#!/bin/sh
# Checks of the Debian packages, run by CTest on the build folder.
#   check-package.sh build    BUILD_DIR  makes both packages (cpack) into BUILD_DIR/package-test
#   check-package.sh contents BUILD_DIR  the server's control fields, files and maintainer scripts
#   check-package.sh clients  BUILD_DIR  the clients' package: fields, programs, desktop entries
#   check-package.sh unit     BUILD_DIR  the unit it installs, with systemd-analyze verify
#   check-package.sh install  BUILD_DIR  installs and purges it with dpkg in a throwaway
#                                        root (overlays in a mount namespace of its own;
#                                        needs root, else skipped with status 77)
set -eu
MODE=$1
BUILD_DIR=$(cd "$2" && pwd)
OUT=$BUILD_DIR/package-test
SKIP=77

fail() {
    echo "check-package: $*" >&2
    exit 1
}

the_deb() {
    set -- "$OUT"/castra_*_amd64.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "expected one package in $OUT, found: $*"
    echo "$1"
}

the_clients_deb() {
    set -- "$OUT"/castra-clients_*_amd64.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "expected one clients' package in $OUT, found: $*"
    echo "$1"
}

TMP=$(mktemp -d /tmp/castra-pkg-XXXXXX)
trap 'rm -rf "$TMP"' EXIT

case "$MODE" in
build)
    rm -rf "$OUT"
    mkdir -p "$OUT"
    cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$OUT" >"$TMP/cpack.log" 2>&1 ||
        { cat "$TMP/cpack.log" >&2; fail "cpack failed"; }
    cpack --config "$BUILD_DIR/CPackClientsConfig.cmake" -G DEB -B "$OUT" >"$TMP/cpack.log" 2>&1 ||
        { cat "$TMP/cpack.log" >&2; fail "cpack of the clients' package failed"; }
    cpack --config "$BUILD_DIR/CPackClientsDevConfig.cmake" -G DEB -B "$OUT" >"$TMP/cpack.log" 2>&1 ||
        { cat "$TMP/cpack.log" >&2; fail "cpack of the clients' development package failed"; }
    rm -rf "$OUT/_CPack_Packages"
    echo "made $(the_deb) $(the_clients_deb)"
    ;;

contents)
    deb=$(the_deb)
    dpkg-deb --info "$deb" >"$TMP/info" || fail "dpkg-deb cannot read $deb"
    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = castra ] || fail "Package is $(field Package)"
    [ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
    depends=$(field Depends)
    for dep in firebird3.0-server adduser libfbclient2 libpugixml1v5 libssl3; do
        case ", $depends," in
            *", $dep"[\ ,]*) ;;
            *) fail "Depends lacks $dep: $depends" ;;
        esac
    done
    dpkg-deb --contents "$deb" | awk '{print $1, $6}' >"$TMP/contents"
    for f in "-rwxr-xr-x ./usr/bin/Castra" "-rwxr-xr-x ./usr/bin/castra-dbinit" \
        "-rw-r--r-- ./usr/share/castra/schema/COUNTER.sql" \
        "-rw-r--r-- ./usr/share/castra/scripts/SERVER_START.lua" \
        "-rw-r--r-- ./usr/share/castra/scripts/SERVER_STOP.lua" \
        "-rw-r--r-- ./usr/share/castra/scripts/PERIODIC_TIMER.lua" \
        "-rw-r--r-- ./usr/share/castra/scripts/MQTT_KEEP_ALIVE_TIMER.lua" \
        "-rw-r--r-- ./usr/lib/systemd/system/NVAppService.service" \
        "-rwxr-xr-x ./usr/bin/NVLogService" \
        "-rw-r--r-- ./usr/lib/systemd/system/NVLogService.service" \
        "-rw-r--r-- ./etc/castra/Norvane/NVLogService.ini"; do
        grep -qxF -- "$f" "$TMP/contents" || fail "the package lacks $f"
    done
    # Below /usr, besides the log service's settings, a configuration file.
    outside=$(grep -v -e ' \./usr/' -e ' \./etc/castra/\(Norvane/\(NVLogService\.ini\)\?\)\?$' "$TMP/contents" | grep -v ' \./etc/$' || true)
    [ -z "$outside" ] || fail "files outside /usr: $outside"
    if grep -q '/usr/local' "$TMP/contents"; then fail "files below /usr/local"; fi
    # The client programs have a package of their own.
    if grep -q '/usr/share/applications/' "$TMP/contents"; then fail "client programs in the server's package"; fi
    dpkg-deb --control "$deb" "$TMP/control"
    [ "$(cat "$TMP/control/conffiles")" = /etc/castra/Norvane/NVLogService.ini ] ||
        fail "conffiles: $(cat "$TMP/control/conffiles" 2>&1)"
    for s in postinst prerm postrm; do
        [ -x "$TMP/control/$s" ] || fail "no executable $s"
        sh -n "$TMP/control/$s" || fail "$s is not a valid shell script"
    done
    grep -q '^BINDIR=/usr/bin$' "$TMP/control/postinst" || fail "postinst does not name /usr/bin"
    # The programs in the package run (stripped, not broken).
    dpkg-deb -x "$deb" "$TMP/root"
    v=$("$TMP/root/usr/bin/Castra" --version) || fail "Castra --version failed"
    [ "$v" = "Castra $(field Version)" ] || fail "Castra --version says '$v'"
    "$TMP/root/usr/bin/castra-dbinit" --help >/dev/null || fail "castra-dbinit --help failed"
    echo "contents ok: $deb"
    ;;

clients)
    deb=$(the_clients_deb)
    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = castra-clients ] || fail "Package is $(field Package)"
    [ "$(field Version)" = "$(dpkg-deb --field "$(the_deb)" Version)" ] || fail "Version differs from the server's"
    depends=$(field Depends)
    # The fonts, Qt's platform plugins and its translations by name, the Qt
    # libraries through dpkg-shlibdeps.
    for dep in fonts-noto-cjk qt6-qpa-plugins qt6-translations-l10n polkitd pkexec adduser libqt6widgets6 libqt6network6 libssl3; do
        case ", $depends," in
            *", $dep"[\ ,]*) ;;
            *) fail "Depends lacks $dep: $depends" ;;
        esac
    done
    dpkg-deb --contents "$deb" | awk '{print $1, $6}' >"$TMP/contents"
    if grep -v ' \./usr/' "$TMP/contents" | grep -q .; then
        fail "files outside /usr: $(grep -v ' \./usr/' "$TMP/contents")"
    fi
    grep -q ' \./usr/bin/castra-svc$' "$TMP/contents" || fail "the clients' package lacks castra-svc"
    grep -q ' \./usr/share/polkit-1/rules.d/50-castra-admin.rules$' "$TMP/contents" ||
        fail "the clients' package lacks the polkit rule"
    grep -q ' \./usr/share/polkit-1/actions/org\.castra\.svc\.policy$' "$TMP/contents" ||
        fail "the clients' package lacks pkexec's action for castra-svc"
    dpkg-deb --control "$deb" "$TMP/clients-control"
    grep -q 'addgroup --quiet --system castra-admin' "$TMP/clients-control/postinst" ||
        fail "the clients' postinst does not make the group castra-admin"
    for f in ./usr/bin/Castra ./usr/bin/castra-dbinit ./usr/bin/ProbeTool ./usr/bin/NVLogService; do
        if grep -q " $f\$" "$TMP/contents"; then fail "$f does not belong in the clients' package"; fi
    done
    dpkg-deb -x "$deb" "$TMP/root"
    # Every desktop entry starts a program of the package and shows an icon
    # of its own.
    n=0
    for entry in "$TMP"/root/usr/share/applications/*.desktop; do
        [ -f "$entry" ] || fail "no desktop entries"
        n=$((n + 1))
        exec_=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
        icon=$(sed -n 's/^Icon=//p' "$entry")
        grep -qx 'Type=Application' "$entry" || fail "$entry: no Type=Application"
        [ -x "$TMP/root/usr/bin/$exec_" ] || fail "$entry: Exec=$exec_ is not a program of the package"
        [ -f "$TMP/root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$entry: no icon $icon"
        # Stripped all the same, each program keeps its version mark.
        grep -q "@(#)KOVEL-FILE-VERSION:$(field Version);" "$TMP/root/usr/bin/$exec_" ||
            fail "$exec_ carries no version mark"
    done
    for p in Kelso Quillon Setlow; do
        [ -f "$TMP/root/usr/share/applications/castra-$(echo $p | tr A-Z a-z).desktop" ] || fail "no desktop entry for $p"
    done
    # The set-up wizard under the name its own boxes point to.
    grep -qx 'Name\[ja\]=サーバー設定' "$TMP/root/usr/share/applications/castra-setlow.desktop" ||
        fail "the set-up wizard's entry is not named サーバー設定"
    # The command library and the console script runner; the header and
    # the link name only in the development package, which needs this one.
    for f in "-rwxr-xr-x ./usr/bin/Yelland" "-rw-r--r-- ./usr/lib/libWendrik.so.1"; do
        grep -qxF -- "$f" "$TMP/contents" || fail "the clients' package lacks $f"
    done
    for f in ./usr/include/Wendrik.h ./usr/lib/libWendrik.so; do
        if grep -q " $f\$" "$TMP/contents"; then fail "$f belongs in the development package"; fi
    done
    LD_LIBRARY_PATH="$TMP/root/usr/lib" "$TMP/root/usr/bin/Yelland" a b c d e >"$TMP/yelland.out" 2>&1 && fail "Yelland took five arguments"
    grep -q '^\*ERROR\* invalid parameter(s)$' "$TMP/yelland.out" || fail "Yelland did not start: $(cat "$TMP/yelland.out")"
    set -- "$OUT"/castra-clients-dev_*_amd64.deb
    [ $# -eq 1 ] && [ -f "$1" ] || fail "expected one clients' development package in $OUT, found: $*"
    dev=$1
    case ", $(dpkg-deb --field "$dev" Depends)," in
        *", castra-clients (= $(field Version)),"*) ;;
        *) fail "the development package does not depend on castra-clients $(field Version)" ;;
    esac
    dpkg-deb --contents "$dev" | awk '{print $6, $7, $8}' >"$TMP/dev-contents"
    grep -qxF -- "./usr/include/Wendrik.h  " "$TMP/dev-contents" || fail "the development package lacks Wendrik.h: $(cat "$TMP/dev-contents")"
    grep -qxF -- "./usr/lib/libWendrik.so -> libWendrik.so.1" "$TMP/dev-contents" || fail "the development package lacks the link name"
    echo "clients ok: $deb ($n programs)"
    ;;

unit)
    deb=$(the_deb)
    command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/install-deps.sh)"
    root=$TMP/root
    dpkg-deb -x "$deb" "$root"
    unit=$root/usr/lib/systemd/system/NVAppService.service
    grep -qx 'ExecStart=/usr/bin/Castra --home /var/lib/castra' "$unit" || fail "ExecStart: $(grep ExecStart= "$unit")"
    grep -qx 'User=castra' "$unit" || fail "the unit does not run as castra"
    grep -qx 'LimitNOFILE=65536' "$unit" || fail "the unit leaves the open-file limit at systemd's default"
    # The units it refers to, as this system has them, beside it in the root.
    cp -rn /lib/systemd/system/. "$root/usr/lib/systemd/system/"
    grep -qx 'ExecStart=/usr/bin/NVLogService --ini /etc/castra/Norvane/NVLogService.ini' \
        "$root/usr/lib/systemd/system/NVLogService.service" || fail "NVLogService's ExecStart"
    for u in NVAppService NVLogService; do
        if ! out=$(systemd-analyze verify --root="$root" /usr/lib/systemd/system/$u.service 2>&1) ||
            [ -n "$out" ]; then
            fail "systemd-analyze verify $u: $out"
        fi
    done
    echo "unit ok"
    ;;

install)
    deb=$(the_deb)
    [ "$(id -u)" -eq 0 ] || { echo "check-package: skipped, needs root"; exit $SKIP; }
    if dpkg-query -W -f='${Status}' castra 2>/dev/null | grep -q installed || getent passwd castra >/dev/null ||
        [ -e /var/lib/castra ]; then
        echo "check-package: skipped, this machine has castra installed"
        exit $SKIP
    fi
    for d in etc usr var; do mkdir -p "$TMP/$d.up" "$TMP/$d.work"; done
    # The namespace's mounts are made private, so that nothing spreads to
    # this machine's own; in a chroot (whose root is no mount point) that
    # cannot be done, and is not needed where no mount is shared.
    PRIVATE='mount --make-rprivate / 2>/dev/null ||
        ! awk -F " - " '"'"'$1 ~ / shared:/ { found = 1 } END { exit !found }'"'"' /proc/self/mountinfo'
    if ! unshare -m --propagation unchanged sh -c "{ $PRIVATE; } &&
            mount -t overlay overlay -o lowerdir=/etc,upperdir=$TMP/etc.up,workdir=$TMP/etc.work /etc" \
        2>/dev/null; then
        echo "check-package: skipped, no overlay mounts in a mount namespace here"
        exit $SKIP
    fi
    rm -rf "$TMP/etc.up" "$TMP/etc.work"
    mkdir -p "$TMP/etc.up" "$TMP/etc.work"
    # Every change dpkg makes lands in the overlays; the database server,
    # outside, cannot see the home there, so the databases cannot be made
    # and the install must go on all the same.
    unshare -m --propagation unchanged sh -s "$TMP" "$deb" "$PRIVATE" >"$TMP/install.log" 2>&1 <<'INNER' ||
set -eu
TMP=$1
DEB=$2
no() { echo "FAILED: $*"; exit 1; }
eval "$3" || no "mounts are shared and cannot be made private"
for d in etc usr var; do
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$TMP/$d.up,workdir=$TMP/$d.work" "/$d"
done
export DEBIAN_FRONTEND=noninteractive
dpkg -i "$DEB" >"$TMP/dpkg1.log" 2>&1 || { cat "$TMP/dpkg1.log"; no "dpkg -i failed"; }
cat "$TMP/dpkg1.log"
[ "$(dpkg-query -W -f='${Status}' castra)" = "install ok installed" ] || no "castra is not installed"
grep -q "could not be made now" "$TMP/dpkg1.log" || no "postinst did not say that the databases are missing"
groups=$(id -nG castra)
for g in castra dialout firebird; do
    case " $groups " in *" $g "*) ;; *) no "castra is not in group $g ($groups)" ;; esac
done
[ "$(getent passwd castra | cut -d: -f6,7)" = "/var/lib/castra:/usr/sbin/nologin" ] || no "user castra: $(getent passwd castra)"
[ "$(stat -c '%U:%G %a' /var/lib/castra)" = "castra:firebird 750" ] || no "home: $(stat -c '%U:%G %a' /var/lib/castra)"
[ "$(stat -c '%U:%G %a' /var/lib/castra/Norvane)" = "castra:firebird 2770" ] || no "maker folder: $(stat -c '%U:%G %a' /var/lib/castra/Norvane)"
[ "$(stat -c '%U:%G %a' /etc/default/castra)" = "root:root 600" ] || no "settings: $(stat -c '%U:%G %a' /etc/default/castra)"
if [ -r /etc/firebird/3.0/SYSDBA.password ]; then
    want=$( (. /etc/firebird/3.0/SYSDBA.password; printf '%s' "$ISC_PASSWORD") )
    got=$( (. /etc/default/castra; printf '%s' "${CASTRA_FIREBIRD_PASSWORD:-}") )
    [ -n "$got" ] && [ "$got" = "$want" ] || no "CASTRA_FIREBIRD_PASSWORD is not the SYSDBA password of the note"
fi
# The event scripts of the default configuration, for the service's user.
for s in SERVER_START SERVER_STOP PERIODIC_TIMER MQTT_KEEP_ALIVE_TIMER; do
    f=/var/lib/castra/Norvane/Scripts/$s.lua
    [ "$(stat -c '%U:%G %a' "$f" 2>&1)" = "castra:castra 640" ] || no "event script $f: $(stat -c '%U:%G %a' "$f" 2>&1)"
    cmp -s "$f" /usr/share/castra/scripts/$s.lua || no "event script $f differs from the package's"
done
# Installed again (an upgrade): the settings and a site's script stay as
# they are.
echo 'log_message("ours")' >/var/lib/castra/Norvane/Scripts/SERVER_START.lua
sum=$(md5sum </etc/default/castra)
dpkg -i "$DEB" >"$TMP/dpkg2.log" 2>&1 || { cat "$TMP/dpkg2.log"; no "second dpkg -i failed"; }
[ "$(md5sum </etc/default/castra)" = "$sum" ] || no "a second install changed /etc/default/castra"
[ "$(cat /var/lib/castra/Norvane/Scripts/SERVER_START.lua)" = 'log_message("ours")' ] || no "a second install replaced a script"
dpkg --purge castra >"$TMP/dpkg3.log" 2>&1 || { cat "$TMP/dpkg3.log"; no "purge failed"; }
[ ! -e /etc/default/castra ] || no "purge left /etc/default/castra"
[ ! -e /usr/bin/Castra ] || no "purge left /usr/bin/Castra"
[ ! -e /etc/castra/Norvane/NVLogService.ini ] || no "purge left the log service's settings"
[ -d /var/lib/castra/Norvane ] || no "purge removed the site's data"
echo "install ok"
INNER
        { cat "$TMP/install.log" >&2; fail "install check failed"; }
    cat "$TMP/install.log"
    ;;

*)
    fail "unknown mode $MODE"
    ;;
esac
