#!/usr/bin/env bash
# One end-to-end scenario of KOVRAT5.dll under Wine: the virtual printer on a pseudo-terminal
# that the prefix maps to COM<n>, and winhost.exe driving a private copy of the DLL on drive C,
# so that its logs are its own. winhost asks for changes to the printer with "ACTION ..." lines.
#
# Usage: e2e.sh WINHOST.exe KOVRAT5.dll VPRINTER SCENARIO COM-NUMBER [PORT-NAME] [-- VPRINTER-ARGS]
#        COM-NUMBER "none" runs the scenario without a printer.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
source "$here/../support/vprinter.sh"

winhost=$1 dll=$2 vprinter=$3 scenario=$4 com=$5
shift 5
port="COM$com"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then port=$1; shift; fi
[ "${1:-}" = "--" ] && shift
vprinter_args=("$@")

kovra_wine_up 60 || { echo "cannot prepare the Wine prefix $WINEPREFIX"; exit 1; }

# A folder with a blank and Cyrillic letters, as POS installations have: the DLL finds its own
# path and makes its logs through the ANSI code page.
folder="POS каса"
work="$WINEPREFIX/drive_c/$folder/$scenario"
rm -rf "$work"
mkdir -p "$work"
cp "$dll" "$work/KOVRAT5.dll"
link="$WINEPREFIX/dosdevices/com$com"
# The control socket's path must stay short, wherever the tree is.
run=$(mktemp -d /tmp/kovra-win-e2e.XXXXXX)
sock="$run/control"

cleanup() {
  kovra_vprinter_stop
  [ "$com" != none ] && rm -f "$link"
  rm -rf "$run"
}
trap cleanup EXIT

if [ "$com" != none ]; then
  kovra_vprinter_start "$vprinter" "$link" "$sock" "$work/tape.txt" "$work/vprinter" "$@" || exit 1
  echo "virtual printer on $(head -n1 "$work/vprinter.out") as $port"
fi

# One line to the printer's control socket; prints its answer, fails on a refusal.
control() {
  python3 - "$sock" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
answer = s.makefile("rb").readline().decode(errors="replace").strip()
print("printer:", answer)
sys.exit(0 if answer.startswith("ok") else 1)
PY
}

coproc HOST { wine "$winhost" "C:\\$folder\\$scenario\\KOVRAT5.dll" "$scenario" "$port" 2>&1; }
host_pid=$HOST_PID
# Bash drops the coprocess's descriptors when it ends; keep copies until the last line is read.
exec {host_out}<&"${HOST[0]}" {host_in}>&"${HOST[1]}"
handle() {
  local line=${1%$'\r'}
  echo "$line"
  case $line in
    "ACTION unplug")
      kovra_vprinter_stop
      echo OK >&"$host_in"
      ;;
    "ACTION replug")
      # A new printer on a new pty under the same port name, as a USB adapter comes back.
      if kovra_vprinter_start "$vprinter" "$link" "$sock" "$work/tape.txt" "$work/vprinter" \
        "${vprinter_args[@]}"; then
        echo OK >&"$host_in"
      else
        echo REFUSED >&"$host_in"
      fi
      ;;
    "ACTION "*)
      if control "${line#ACTION }"; then echo OK >&"$host_in"; else echo REFUSED >&"$host_in"; fi
      ;;
  esac
}
# Lines until the host has gone. Not until EOF: a Wine helper that inherited the pipe could put
# that off for as long as it runs.
partial=""
while :; do
  if IFS= read -r -t 1 chunk <&"$host_out"; then
    handle "$partial$chunk"
    partial=""
  else
    status=$?
    partial+=$chunk
    [ "$status" -gt 128 ] && kill -0 "$host_pid" 2>/dev/null && continue
    while IFS= read -r -t 0.2 chunk <&"$host_out"; do handle "$partial$chunk"; partial=""; done
    [ -n "$partial$chunk" ] && handle "$partial$chunk"
    break
  fi
done
wait "$host_pid"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "--- $scenario failed (exit $rc); the logs beside the DLL:"
  for f in "$work"/*.LOG; do [ -f "$f" ] && { echo "=== $f"; tail -n 60 "$f"; }; done
  [ -f "$work/vprinter.err" ] && { echo "=== vprinter stderr"; cat "$work/vprinter.err"; }
fi
exit "$rc"
