#!/usr/bin/env bash
# kovrad.exe under Wine against the virtual printer on COM<n>: the service's requests, its
# journal across a restart, and a clean stop on Ctrl-C.
#
# Usage: win-e2e.sh KOVRAD.exe KOVRAT5.dll VPRINTER COM-NUMBER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tests/win/wine-env.sh"
kovrad=$1 dll=$2 vprinter=$3 com=$4

kovra_wine_up 60 || { echo "cannot prepare the Wine prefix $WINEPREFIX"; exit 1; }
[ -x "$vprinter" ] || { echo "virtual printer not built: $vprinter (build the linux preset)"; exit 1; }

work="$WINEPREFIX/drive_c/kovrad e2e"
rm -rf "$work"
mkdir -p "$work"
cp "$kovrad" "$work/kovrad.exe"
cp "$dll" "$work/KOVRAT5.dll"
link="$WINEPREFIX/dosdevices/com$com"
run=$(mktemp -d /tmp/kovrad-win.XXXXXX)
vp_pid="" k_pid=""
cleanup() {
  [ -n "$k_pid" ] && kill "$k_pid" 2>/dev/null && wait "$k_pid" 2>/dev/null
  [ -n "$vp_pid" ] && kill "$vp_pid" 2>/dev/null && wait "$vp_pid" 2>/dev/null
  rm -f "$link"
  rm -rf "$run"
}
trap cleanup EXIT

rm -f "$link"
"$vprinter" --link "$link" --control "$run/control" --tape "$run/tape.txt" >"$run/vprinter.out" 2>&1 &
vp_pid=$!
for _ in $(seq 1 200); do [ -S "$run/control" ] && [ -L "$link" ] && break; sleep 0.05; done

start_kovrad() {
  : >"$run/kovrad.out"
  (cd "$work" && exec wine kovrad.exe --printer "till=COM$com" --listen 127.0.0.1:0 \
     --journal "C:\\kovrad e2e\\journal.db" --config "C:\\kovrad e2e\\kovrad.json") \
    >>"$run/kovrad.out" 2>&1 &
  k_pid=$!
  for _ in $(seq 1 600); do
    port=$(grep -ao 'listening on http://127.0.0.1:[0-9]*' "$run/kovrad.out" | grep -o '[0-9]*$')
    [ -n "$port" ] && return 0
    kill -0 "$k_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "kovrad.exe did not start:"; cat "$run/kovrad.out"
  return 1
}
# The passwords come from the configuration file only; the printer's are 0.
printf '{"logLevel": 2, "printers": []}\n' >"$work/kovrad.json"

# The journal is made once, by its explicit step, before the first start.
(cd "$work" && wine kovrad.exe --init-journal --journal "C:\\kovrad e2e\\journal.db") \
  >"$run/init.out" 2>&1 || { echo "kovrad.exe --init-journal failed:"; cat "$run/init.out"; exit 1; }
start_kovrad || exit 1
echo "kovrad.exe on port $port, printer on $(head -n1 "$run/vprinter.out") as COM$com"
python3 "$here/win_e2e.py" first "$port" "$run/tape.txt" "$run/control" || { cat "$run/kovrad.out"; exit 1; }
# Ctrl-C: the service stops cleanly and closes its journal.
kill -INT "$k_pid"
for _ in $(seq 1 100); do kill -0 "$k_pid" 2>/dev/null || break; sleep 0.1; done
wait "$k_pid" 2>/dev/null
k_pid=""
grep -q "kovrad: stopped" "$run/kovrad.out" || { echo "no clean stop:"; cat "$run/kovrad.out"; exit 1; }

start_kovrad || exit 1
python3 "$here/win_e2e.py" again "$port" "$run/tape.txt" "$run/control" || { cat "$run/kovrad.out"; exit 1; }
echo "kovrad.exe under Wine: all checks passed"
