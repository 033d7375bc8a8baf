# Sourced by the Windows test scripts: the Wine environment the suite runs in. Values already
# set by the caller win.
_kovra_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# A prefix of our own, inside the build tree, never the user's ~/.wine. KOVRA_WINE_BITS=64
# (the win64 build) gives a 64-bit prefix in build/win64; otherwise it is 32-bit Windows, as on
# most point-of-sale machines.
if [ "${KOVRA_WINE_BITS:-32}" = 64 ]; then
  export WINEPREFIX=${WINEPREFIX:-$_kovra_root/build/win64/wineprefix}
  export WINEARCH=${WINEARCH:-win64}
  case ":$PATH:" in
    *":$_kovra_root/tests/win/wine64:"*) ;;
    *) export PATH="$_kovra_root/tests/win/wine64:$PATH" ;;
  esac
else
  export WINEPREFIX=${WINEPREFIX:-$_kovra_root/build/wineprefix}
  export WINEARCH=${WINEARCH:-win32}
fi
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers, no windows.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
# Wine takes the ANSI code page from the locale: uk_UA gives 1251, as on the shops' machines.
export LC_ALL=${KOVRA_WINE_LOCALE:-uk_UA.UTF-8}
export LANG=$LC_ALL

# Creates the prefix once.
kovra_wine_prefix_init() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
    # The registry reaches the disk only when the server goes.
    wineserver -w
  fi
  [ -f "$WINEPREFIX/system.reg" ]
}

# Makes sure the prefix exists and a server with Wine's own services is running, started
# here with its output away from the tests. Left to itself, the first test program would
# start them: they would hold that test's output pipe open for as long as they run, and a
# server that is a session leader takes the first pty it opens as its terminal and gets a
# SIGHUP when the virtual printer goes away. This server stays in our session (-f), so it
# never leads one. Argument: how many seconds it stays after the last program ("" = until
# `wineserver -k`). Safe to call from tests running in parallel.
kovra_wine_up() {
  local persist=$1
  (
    flock 9
    kovra_wine_prefix_init || exit 1
    # Neither the server nor the services may inherit the lock.
    wineserver -f "-p$persist" </dev/null >>"$WINEPREFIX.server.log" 2>&1 9>&- &
    local pid=$!
    sleep 0.2
    if kill -0 "$pid" 2>/dev/null; then
      # Ours: start the services now, with nobody's output attached.
      wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
    fi
    exit 0
  ) 9>"$WINEPREFIX.lock"
}
