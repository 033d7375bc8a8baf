#!/usr/bin/env bash
# A Windows installer from outside, under Wine of its bitness, in a fresh prefix of its own: the
# silent install with a printer on a COM port (a virtual printer behind it) and an address; the
# service running and printing a receipt; its start failures and its stop; the prefix restarted
# and the service back by itself with its journal; a reinstall over it that keeps the
# configuration and the journal; the uninstaller, which leaves only %ProgramData%\kovrad.
#
# Usage: installer.sh SETUP.exe BITS VPRINTER SCRATCH-DIR
#
# Wine's sc and net answer unreliably, so states are polled and the HTTP port is asked; Wine
# kills services without a stop when its server exits, so one server stays up throughout.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/vprinter.sh"
setup=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") bits=$2 vprinter=$3
scratch=$(cd "$4" && pwd)
export KOVRA_WINE_BITS=$bits
export WINEPREFIX=$scratch/installer-wine$bits
unset WINEARCH
source "$here/../win/wine-env.sh"
run=$(mktemp -d /tmp/kovra-setup.XXXXXX)  # the control socket's path must stay short
started=$(date +%s)
com=$((40 + bits / 32))  # 41 and 42: no other test uses them
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port/v1
programs="$WINEPREFIX/drive_c/Program Files/KOVRA-T5"
data="$WINEPREFIX/drive_c/ProgramData/kovrad"
cleanup() {
  kovra_vprinter_stop
  wineserver -k >/dev/null 2>&1
  rm -rf "$run"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok   $*"; }
w() { wine "$@" </dev/null 2>&1 | tr -d '\r'; }
state() { w sc query kovrad | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
# The server, and Wine's own services started at once with no output of ours attached: a
# service started by a program whose output is a pipe would hold that pipe open.
server_up() {
  wineserver -f -p </dev/null >>"$WINEPREFIX.server.log" 2>&1 &
  sleep 0.2
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
# wait_for WHAT SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq 1 $((seconds * 2))); do
    "$@" && return 0
    sleep 0.5
  done
  fail "$what (not within $seconds s)"
  return 1
}
# kovrad itself answers {"ok": true, "printers": [...]}: each printer's readiness follows.
healthy() { curl -s --max-time 2 "$base/health" | grep -Eq '^\{"ok": ?true[,}]'; }
running() { [ "$(state)" = RUNNING ] && healthy; }
stopped() { [ "$(state)" = STOPPED ]; }
gone() { [ -z "$(w sc query kovrad)" ]; }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
post_receipt() {
  curl -s --max-time 60 -X POST "$base/printers/till1/receipt" -H 'Content-Type: application/json' \
    -H "Idempotency-Key: $1" -d '{"items": [{"name": "Setup bread", "price": 2450, "quantity": 1000}],
      "payments": [{"type": 0, "amount": 2450}]}'
}
# start_fails CODE WHAT LOGGED: a start ends STOPPED with that service exit code, and the log
# says why.
start_fails() {
  w sc start kovrad >/dev/null
  wait_for "STOPPED: $2" 60 stopped
  sleep 1
  w sc query kovrad | grep -q "SERVICE_EXIT_CODE *: *$1 " && ok "$2: STOPPED, exit code $1" ||
    fail "$2: no service exit code $1: $(w sc query kovrad)"
  has "$data/kovrad.log" "$3"
}
receipts_on_tape() { grep -c "Setup bread" "$run/tape.txt"; }

echo "--- the $bits-bit installer under Wine, prefix $WINEPREFIX"
rm -rf "$WINEPREFIX" "$WINEPREFIX.server.log"
mkdir -p "$scratch"
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
server_up
kovra_vprinter_start "$vprinter" "$WINEPREFIX/dosdevices/com$com" "$run/control" "$run/tape.txt" \
  "$run/vprinter" || exit 1

# ---- a first, silent install
w "$setup" /S "/PORT=COM$com" "/LISTEN=127.0.0.1:$port" >"$run/setup.out"
wait_for "the service RUNNING and answering /v1/health after the install" 60 running &&
  ok "installed: RUNNING, /v1/health answers on port $port"
for f in KOVRAT5.dll ufrctl.exe kovrad.exe uninstall.exe README.txt docs/SERVICE.md docs/openapi.json \
  docs/HOST-INTERFACE.md examples/sale.xml examples/kovrad.json; do
  [ -f "$programs/$f" ] || fail "Program Files\\KOVRA-T5\\$f not installed"
done
for f in kovrad.json kovrad-journal.db logs/KOVRAT5.dll kovrad.log install.log; do
  [ -f "$data/$f" ] || fail "ProgramData\\kovrad\\$f missing"
done
has "$data/kovrad.json" "\"port\": \"COM$com\""
has "$data/kovrad.json" "\"listen\": \"127.0.0.1:$port\""
log="$data/install.log"
has "$log" "--init-journal --journal \"C:\\ProgramData\\kovrad\\kovrad-journal.db\""
has "$log" "start= auto DisplayName= \"KOVRA-T5 print service\" obj= \"NT SERVICE\\kovrad\""
has "$log" "sc.exe\" description kovrad \"Prints on the KOVRA-T5"
# Wine keeps no recovery settings and no access lists: the installer's requests are checked.
has "$log" "sc.exe\" failure kovrad reset= 86400 actions= restart/5000/restart/5000/restart/60000"
has "$log" "icacls.exe\" \"C:\\ProgramData\\kovrad\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F \"NT SERVICE\\kovrad:(OI)(CI)M\""
has "$log" "icacls.exe\" \"C:\\ProgramData\\kovrad\\logs\\KOVRAT5.dll\" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F \"NT SERVICE\\kovrad:RX\""
w reg query 'HKLM\System\CurrentControlSet\Services\kovrad' >"$run/service.reg"
has "$run/service.reg" "Start    REG_DWORD    0x2"
has "$run/service.reg" "\"C:\\Program Files\\KOVRA-T5\\kovrad.exe\" --service"

# ---- a receipt through the service to the printer on the COM port
out=$(post_receipt setup-1)
grep -q '"state": *"done"' <<<"$out" && ok "a receipt printed through the service" ||
  fail "the receipt: $out"
[ -s "$data/logs/KOVRAT5(1).LOG" ] && ok "the driver's log in ProgramData\\kovrad\\logs" ||
  fail "no driver log in ProgramData\\kovrad\\logs"

# ---- a stop drains like Ctrl-C; a configuration that is wrong stops it with its own code
w sc stop kovrad >/dev/null
wait_for "STOPPED after sc stop" 60 stopped
has "$data/kovrad.log" "kovrad: stop from the Service Control Manager: stopping"
has "$data/kovrad.log" "kovrad: stopped"
cp "$data/kovrad.json" "$run/kovrad.json"
printf '{"printers": 5}\n' >"$data/kovrad.json"
start_fails 1 "a wrong configuration" "kovrad: --config: printers: an array of printers"
cp "$run/kovrad.json" "$data/kovrad.json"
# Another kovrad holding the journal: a code of its own.
wine "$programs/kovrad.exe" --printer other=COM99 --journal 'C:\ProgramData\kovrad\kovrad-journal.db' \
  --listen 127.0.0.1:0 </dev/null >"$run/holder.out" 2>&1 &
holder=$!
wait_for "a console kovrad on the journal" 60 grep -q "listening on" "$run/holder.out"
start_fails 2 "the journal held by another kovrad" "another kovrad is using it"
kill -INT "$holder"
wait "$holder"
w sc start kovrad >/dev/null
wait_for "RUNNING again" 60 running

# ---- the prefix restarted: the service comes back by itself, with its journal
wineserver -k
wineserver -w
wineserver -f -p </dev/null >>"$WINEPREFIX.server.log" 2>&1 &
sleep 0.2
wineboot </dev/null >/dev/null 2>&1
wait_for "the service back after the restart" 90 running && ok "back after wineserver -k and wineboot"
out=$(curl -s "$base/documents/setup-1")
grep -q '"state": *"done"' <<<"$out" && ok "the journal kept across the restart" || fail "journal: $out"
out=$(post_receipt setup-1)
grep -q '"replayed": *true' <<<"$out" || fail "no replay after the restart: $out"

# ---- a reinstall over it keeps the configuration and the journal
sum_config=$(md5sum <"$data/kovrad.json")
echo 'a technician was here' >"$data/logs/note.txt"
w "$setup" /S /PORT=COM99 /LISTEN=127.0.0.1:1 >"$run/setup2.out"
wait_for "RUNNING after the reinstall" 90 running && ok "reinstalled: RUNNING on the same port"
[ "$(md5sum <"$data/kovrad.json")" = "$sum_config" ] || fail "the reinstall changed kovrad.json"
has "$log" "kept C:\\ProgramData\\kovrad\\kovrad.json"
has "$log" "kept C:\\ProgramData\\kovrad\\kovrad-journal.db"
[ "$(grep -c -- '--init-journal' "$log")" = 1 ] || fail "the reinstall ran --init-journal again"
out=$(post_receipt setup-1)
grep -q '"replayed": *true' <<<"$out" && ok "the journal kept by the reinstall" || fail "after the reinstall: $out"
[ "$(receipts_on_tape)" = 1 ] && ok "the receipt printed once" || fail "printed $(receipts_on_tape) times"

# ---- the uninstaller: no service, program files or registry entry; the journal stays.
# It hands over to a copy of itself and returns at once: poll for its work.
w "$programs/uninstall.exe" /S >/dev/null
uninstalled() { gone && [ ! -e "$programs" ] && ! healthy; }
wait_for "the uninstall done" 60 uninstalled && ok "uninstalled: no service, no program files"
[ -z "$(w reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kovrad' 2>/dev/null | grep DisplayName)" ] ||
  fail "the uninstall entry is still in the registry"
for f in kovrad.json kovrad-journal.db kovrad.log logs/note.txt; do
  [ -f "$data/$f" ] || fail "the uninstall removed ProgramData\\kovrad\\$f"
done
has "$log" "kept C:\\ProgramData\\kovrad: the journal there is the record of the fiscal documents printed"

echo "the $bits-bit installer under Wine took $(($(date +%s) - started)) s"
if [ "$failures" -ne 0 ]; then
  echo "--- kovrad.log"
  cat "$data/kovrad.log" 2>/dev/null | tail -n 40
  echo "--- install.log"
  cat "$log" 2>/dev/null
  exit 1
fi
rm -rf "$WINEPREFIX" "$WINEPREFIX.server.log"
echo "the $bits-bit installer: all checks passed"
