#!/usr/bin/env bash
# The Windows zip from outside: for each bitness, its DLL passes the DLL check, and a C host
# compiled against the zip's header and import library alone prints a sale under Wine of that
# bitness, on a virtual printer behind a COM port.
#
# Usage: zip.sh KOVRAT5-windows.zip VPRINTER SCRATCH-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/vprinter.sh"
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") vprinter=$2
scratch=$(mktemp -d "$(cd "$3" && pwd)/zip.XXXXXX")
run=$(mktemp -d /tmp/kovra-zip.XXXXXX)  # the control socket's path must stay short
trap 'kovra_vprinter_stop; rm -rf "$run"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

(cd "$scratch" && cmake -E tar xf "$zip") || { echo "FAIL: cannot unpack $zip"; exit 1; }
package=$(echo "$scratch"/kovrat5-*-windows)
[ -f "$package/README.txt" ] && [ -f "$package/include/kovrat5.h" ] || fail "README.txt or the header missing"
# It stands alone: the README for Windows, the docs it points to and the examples it runs.
for f in docs/SERVICE.md docs/HOST-INTERFACE.md docs/openapi.json examples/sale.xml examples/report-z.xml \
  examples/kovrad.json; do
  [ -f "$package/$f" ] || fail "$f missing"
done
[ ! -e "$package/docs/README.md" ] || fail "the Linux tree's README.md is in the zip"
for text in "kovrad.exe --printer till1=COM3" "Ports (COM & LPT)" "%ProgramData%\kovrad" \
  "kovrad-journal.db" "runs on Linux only" "/S /PORT=COM3"; do
  grep -qF -- "$text" "$package/README.txt" || fail "README.txt does not say: $text"
done
grep -q $'\r$' "$package/README.txt" || fail "README.txt without CR LF line ends"

for bits in 32 64; do
  case $bits in
    32) triplet=i686-w64-mingw32 machine=i386 ;;
    64) triplet=x86_64-w64-mingw32 machine=x86-64 ;;
  esac
  dir=$package/win$bits
  echo "--- win$bits"
  bash "$here/../win/check-dll.sh" "$triplet-objdump" "$triplet-windres" "$dir/KOVRAT5.dll" \
    "$here/../../src/resources/MSGS.txt" "$machine" || fail "win$bits/KOVRAT5.dll"
  "$triplet-gcc" -std=c99 -Wall -Wextra -Werror -static -I"$package/include" "$here/host.c" \
    "$dir/libKOVRAT5.dll.a" -o "$scratch/host$bits.exe" || { fail "the win$bits host does not build"; continue; }

  (
    export KOVRA_WINE_BITS=$bits
    unset WINEPREFIX WINEARCH
    source "$here/../win/wine-env.sh"
    kovra_wine_up 10 || { echo "FAIL: cannot prepare the Wine prefix $WINEPREFIX"; exit 1; }
    # The host and the DLL in one folder, as on a till; COM30 is used by no other test.
    till="$WINEPREFIX/drive_c/zip-host"
    rm -rf "$till" && mkdir -p "$till"
    cp "$dir/KOVRAT5.dll" "$dir/ufrctl.exe" "$dir/kovrad.exe" "$scratch/host$bits.exe" "$till/"
    help=$(wine "C:\\zip-host\\kovrad.exe" --help 2>&1)
    grep -q "^usage: kovrad" <<<"$help" || { echo "FAIL: win$bits kovrad.exe --help"; exit 1; }
    # What works on Windows only: the virtual printers are Linux's.
    ! grep -q -- "--sim\|--vprinter" <<<"$help" && grep -q -- "--service" <<<"$help" ||
      { echo "FAIL: win$bits kovrad.exe --help offers --sim or lacks --service"; exit 1; }
    link="$WINEPREFIX/dosdevices/com30"
    kovra_vprinter_start "$vprinter" "$link" "$run/control$bits" "$till/tape.txt" "$till/vprinter" \
      --fault 'silence*3' || exit 1
    wine "C:\\zip-host\\host$bits.exe" COM30
    rc=$?
    # The zip's ufrctl.exe, with the DLL next to it.
    status=$(wine "C:\\zip-host\\ufrctl.exe" --port COM30 status 2>&1) ||
      { echo "FAIL: win$bits ufrctl.exe --port COM30 status:"; echo "$status"; rc=1; }
    grep -q "UFRGetStatus(1, flags 00008000) = 0" <<<"$status" || { echo "$status"; rc=1; }
    echo "ufrctl.exe: $(grep -o 'UFRGetStatus.*' <<<"$status" | tr -d '\r')"
    kovra_vprinter_stop
    rm -f "$link"
    [ "$rc" -eq 0 ] || { echo "FAIL: the win$bits host failed (exit $rc)"; tail -n 30 "$till"/*.LOG; exit 1; }
    for line in "ЧЕК ПРОДАЖУ № 1" "Кава зернова" "СУМА                              293.30"; do
      grep -qF -- "$line" "$till/tape.txt" || { echo "FAIL: not on the win$bits paper tape: $line"; exit 1; }
    done
    grep -q "FP found." "$till/KOVRAT5(1).LOG" || { echo "FAIL: no log beside the win$bits DLL"; exit 1; }
    wineserver -k
  ) || failures=$((failures + 1))
done

[ "$failures" -eq 0 ] && echo "the Windows zip serves a 32-bit and a 64-bit host" && rm -rf "$scratch"
exit $((failures > 0))
