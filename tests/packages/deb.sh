#!/usr/bin/env bash
# The Debian package from outside: lintian finds no error in it; unpacked into a scratch root,
# a C host built with nothing but `pkg-config --cflags --libs kovrat5` prints a sale on the
# package's own virtual printer; the package's ufrctl finds the package's driver, and so does
# its kovrad, which serves a receipt on its own virtual printer.
#
# Usage: deb.sh KOVRAT5.deb SCRATCH-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/vprinter.sh"
deb=$1
scratch=$(mktemp -d "$(cd "$2" && pwd)/deb.XXXXXX")
run=$(mktemp -d /tmp/kovra-deb.XXXXXX)  # the control socket's path must stay short
kovrad_pid=
trap 'kovra_vprinter_stop; [ -z "$kovrad_pid" ] || kill "$kovrad_pid" 2>/dev/null; rm -rf "$run"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "--- lintian $deb"
lintian --fail-on error "$deb" || fail "lintian reports errors"

root=$scratch/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: cannot unpack $deb"; exit 1; }
libdir=$(dirname "$(find "$root" -name kovrat5.pc)")/..
libdir=$(cd "$libdir" && pwd)

echo "--- a host built with pkg-config"
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig
# With a sysroot the root's /usr/include is no system folder of this compiler.
export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
flags=$(pkg-config --cflags --libs kovrat5) || { echo "FAIL: pkg-config finds no kovrat5"; exit 1; }
echo "pkg-config --cflags --libs kovrat5: $flags"
[ "$(pkg-config --modversion kovrat5)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "kovrat5.pc and the package differ in version"
# shellcheck disable=SC2086 # the flags are words
cc -std=c99 -Wall -Wextra -Werror "$here/host.c" $flags -ldl -o "$scratch/host" ||
  { echo "FAIL: the host does not build"; exit 1; }
needed=$(readelf -d "$scratch/host" | sed -n 's/.*(NEEDED).*\[\(libkovrat5[^]]*\)\]/\1/p')
[ "$needed" = libkovrat5.so.1 ] || fail "the host needs '$needed', not the SONAME libkovrat5.so.1"

kovra_vprinter_start "$root/usr/bin/vprinter" "$run/port" "$run/control" "$scratch/tape.txt" \
  "$scratch/vprinter" --fault 'silence*3' || exit 1
LD_LIBRARY_PATH=$libdir "$scratch/host" "$run/port" || fail "the host failed"
kovra_vprinter_stop
tape=$(cat "$scratch/tape.txt")
for line in "ЧЕК ПРОДАЖУ № 1" "Кава зернова" "Молоко" "СУМА                              293.30"; do
  grep -qF -- "$line" <<<"$tape" || fail "not on the paper tape: $line"
done
# The logs beside the library as the host's dynamic linker found it (by its SONAME).
log="$libdir/libkovrat5.so(1).LOG"
grep -q "FP found." "$log" 2>/dev/null || fail "no start-up in $log"

echo "--- the package's ufrctl"
out=$("$root/usr/bin/ufrctl" --sim status 2>&1) || fail "ufrctl --sim status: $out"
grep -q "^driver:  $libdir/libkovrat5.so.1\$" <<<"$out" || fail "ufrctl did not load the package's driver: $out"

echo "--- the package's kovrad"
# The contract an integrator generates a client from is what the installed kovrad serves.
[ -f "$root/usr/share/doc/kovrat5/openapi.json" ] || fail "no openapi.json in the package's docs"
unit=$root/usr/lib/systemd/system/kovrad.service
[ -f "$unit" ] &&
  grep -qx "ExecStart=/usr/bin/kovrad --lib /var/lib/kovrad/libkovrat5.so.1 --config /etc/kovrad/kovrad.json" \
    "$unit" || fail "no systemd unit starting /usr/bin/kovrad"
# The link the unit loads the driver through names the package's library by its SONAME.
grep -qx "ExecStartPre=/bin/ln -sfn ${libdir#"$root"}/libkovrat5.so.1 /var/lib/kovrad/libkovrat5.so.1" "$unit" ||
  fail "the unit links no installed library into /var/lib/kovrad: $(grep ^Exec "$unit")"
# What the system brings (ln, the targets) added to the unpacked package for the check.
mkdir -p "$root/bin" && cp /bin/ln "$root/bin/" && cp -n /usr/lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
systemd-analyze verify --man=no --root="$root" "$unit" || fail "systemd-analyze verify finds fault with the unit"
rm -f "$root/bin/ln" "$root/usr/lib/systemd/system/"*.target
"$root/usr/bin/kovrad" --init-journal --journal "$scratch/journal.db" >/dev/null ||
  fail "kovrad --init-journal did not make the journal"
"$root/usr/bin/kovrad" --sim --listen 127.0.0.1:0 --journal "$scratch/journal.db" \
  --sim-dir "$run/sims" >"$scratch/kovrad.out" 2>&1 &
kovrad_pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's|^kovrad: listening on \(http://.*\)$|\1|p' "$scratch/kovrad.out")
  [ -n "$url" ] || ! kill -0 "$kovrad_pid" 2>/dev/null && break
  sleep 0.2
done
if [ -z "$url" ]; then
  fail "kovrad --sim did not start:"; cat "$scratch/kovrad.out"
else
  grep -qx "kovrad: driver $libdir/libkovrat5.so.1" "$scratch/kovrad.out" ||
    fail "kovrad did not load the package's driver: $(cat "$scratch/kovrad.out")"
  health=$(curl -sS --max-time 10 "$url/v1/health")
  [[ "$(tr -d ' ' <<<"$health")" == '{"ok":true,'* ]] || fail "GET /v1/health: $health"
  answer=$(curl -sS --max-time 60 -X POST "$url/v1/printers/sim/receipt" \
    -H 'Content-Type: application/json' -H 'Idempotency-Key: deb-1' \
    -d '{"items": [{"name": "Кава зернова", "price": 28500, "quantity": 1000}],
         "payments": [{"type": 0, "amount": 30000}]}')
  grep -q '"state": *"done"' <<<"$answer" || fail "POST receipt: $answer"
  grep -qF "Кава зернова" "$run/sims/sim/tape.txt" 2>/dev/null || fail "the receipt is not on kovrad's tape"
  kill -TERM "$kovrad_pid"
  wait "$kovrad_pid" || fail "kovrad did not stop cleanly: $(tail -n 5 "$scratch/kovrad.out")"
fi
kovrad_pid=

[ "$failures" -eq 0 ] && echo "the Debian package installs and serves a host" && rm -rf "$scratch"
exit $((failures > 0))
