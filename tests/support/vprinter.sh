# Sourced by test scripts: the virtual printer as a background process on a named port.

# kovra_vprinter_start VPRINTER LINK SOCKET TAPE OUT [VPRINTER-ARGS...]
# Starts the printer with its pty linked at LINK, its control socket at SOCKET and its paper
# tape in TAPE; its output goes to OUT.out (the pty's name first) and OUT.err. Returns once it
# serves, or fails with what it said. KOVRA_VP_PID is its process.
kovra_vprinter_start() {
  local vprinter=$1 link=$2 sock=$3 tape=$4 out=$5
  shift 5
  [ -x "$vprinter" ] || { echo "virtual printer not built: $vprinter (build the linux preset)"; return 1; }
  rm -f "$link"
  "$vprinter" --link "$link" --control "$sock" --tape "$tape" "$@" >"$out.out" 2>"$out.err" &
  KOVRA_VP_PID=$!
  # Ready once it has printed its pty and the control socket and the link are there.
  for _ in $(seq 1 200); do
    [ -s "$out.out" ] && [ -S "$sock" ] && [ -L "$link" ] && return 0
    kill -0 "$KOVRA_VP_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "the virtual printer did not start:"
  cat "$out.out" "$out.err"
  return 1
}

# Stops the printer started last, if it still runs.
kovra_vprinter_stop() {
  if [ -n "${KOVRA_VP_PID:-}" ]; then
    kill "$KOVRA_VP_PID" 2>/dev/null
    wait "$KOVRA_VP_PID" 2>/dev/null
    KOVRA_VP_PID=""
  fi
}
