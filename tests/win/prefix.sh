#!/usr/bin/env bash
# Prepares the suite's Wine prefix and server (CTest fixture) and checks the locale Wine will see.
set -uo pipefail
source "$(dirname "$0")/wine-env.sh"
if ! locale -a 2>/dev/null | grep -qix "${LC_ALL/UTF-8/utf8}"; then
  echo "locale $LC_ALL is not generated (scripts/setup does it); Wine would use code page 1252"
  exit 1
fi
kovra_wine_up "${1-60}" || { echo "cannot prepare the Wine prefix $WINEPREFIX"; exit 1; }
echo "Wine prefix ready: $WINEPREFIX"
