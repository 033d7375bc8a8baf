#!/usr/bin/env bash
# The Debian package from outside: lintian finds no error in it; unpacked into a scratch root,
# a C host built with nothing but `pkg-config --cflags --libs kovrat5` prints a sale on the
# package's own virtual printer; the package's ufrctl finds the package's driver.
#
# Usage: deb.sh KOVRAT5.deb SCRATCH-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/vprinter.sh"
deb=$1
scratch=$(mktemp -d "$(cd "$2" && pwd)/deb.XXXXXX")
run=$(mktemp -d /tmp/kovra-deb.XXXXXX)  # the control socket's path must stay short
trap 'kovra_vprinter_stop; rm -rf "$run"' EXIT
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

[ "$failures" -eq 0 ] && echo "the Debian package installs and serves a host" && rm -rf "$scratch"
exit $((failures > 0))
