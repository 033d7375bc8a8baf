#!/usr/bin/env bash
# ufrctl.exe under Wine: the one-line run against a virtual printer, the port's own reason,
# and Ctrl-C in the middle of a receipt. ufrctl.exe and a copy of the DLL sit in a private
# folder, so that the logs are this test's own.
#   ufrctl.sh UFRCTL.exe KOVRAT5.dll VPRINTER EXAMPLES
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/wine-env.sh"
exe=$1 dll=$2 vprinter=$3 examples=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/ufrctl-wine-test-XXXXXX")
vp_pid_file=$work/vp.pid
cleanup() {
  [ -f "$vp_pid_file" ] && kill "$(cat "$vp_pid_file")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cp "$exe" "$work/ufrctl.exe"
cp "$dll" "$work/KOVRAT5.dll"
export KOVRA_UFRCTL_EXE=$work/ufrctl.exe KOVRA_VPRINTER=$vprinter
failures=0
fail() {
  echo "FAIL: $*"
  echo "---- output"; cat "$work/out"
  failures=$((failures + 1))
}
expect() {
  local t
  for t in "$@"; do grep -qF -- "$t" "$work/out" || fail "$desc: no '$t'"; done
}

desc="one line"
"$root/scripts/ufrctl-wine" receipt "$examples/sale.xml" >"$work/out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "$desc: status $status"
expect "UFRFiscalDocument(1, $examples/sale.xml) = 0" "ФІСКАЛЬНИЙ ЧЕК" "РЕШТА"

desc="a port that does not open"
wine "$work/ufrctl.exe" --port COM199 status >"$work/out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "$desc: status $status"
expect 'Can not open "COM199"' "COM199: no such port"

# Ctrl-C while the printer is busy with the first item: Wine hands the SIGINT to ufrctl.exe
# as a console Ctrl-C; the printer's next start-up annuls the receipt left open.
desc="interrupted in a receipt"
"$vprinter" --link "$work/pty" --tape "$work/tape" --pid-file "$vp_pid_file" \
  --control "$work/control" --fault 'syn:4000@cmd=13' --detach >/dev/null 2>>"$work/vprinter.err"
# The printer's state once it has taken the first item: a receipt open, SYN going out.
receipt_open() {
  "$root/scripts/vprinter-ctl" "$work/control" state | grep -qx "receipt=sale"
}
"$root/scripts/ufrctl-wine" --printer "$work/pty" receipt "$examples/sale.xml" \
  >"$work/out" 2>&1 &
script=$!
wine_pid=""
for _ in $(seq 1 300); do
  receipt_open && wine_pid=$(pgrep -P "$script" | head -1) && break
  sleep 0.1
done
sleep 0.3
[ -n "$wine_pid" ] && kill -INT "$wine_pid"
wait "$script"
status=$?
[ "$status" -eq 130 ] || fail "$desc: status $status, expected 130"
expect "ufrctl: interrupted (Ctrl-C) during UFRFiscalDocument(1, $examples/sale.xml)." \
  "A receipt left open is annulled"
desc="the next run after the interrupt"
"$root/scripts/ufrctl-wine" --printer "$work/pty" status >"$work/out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "$desc: status $status"
expect "UFRInit(1) = 0"
grep -q "ЧЕК АНУЛЬОВАНО" "$work/tape" || fail "$desc: the receipt was not annulled"

[ "$failures" -eq 0 ] && echo "ufrctl under Wine: all passed"
[ "$failures" -eq 0 ]
