# Sourced by the Windows test scripts: the Wine environment the suite runs in. Values already
# set by the caller win.
_kovra_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# A prefix of our own, inside the build tree, never the user's ~/.wine.
export WINEPREFIX=${WINEPREFIX:-$_kovra_root/build/wineprefix}
# 32-bit Windows, as on the point-of-sale machines.
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers, no windows.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
# Wine takes the ANSI code page from the locale: uk_UA gives 1251, as on the shops' machines.
export LC_ALL=${KOVRA_WINE_LOCALE:-uk_UA.UTF-8}
export LANG=$LC_ALL

# Creates the prefix once; safe to call from tests running in parallel.
kovra_wine_prefix_init() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      # The registry reaches the disk only when the server goes.
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
  [ -f "$WINEPREFIX/system.reg" ]
}
