#!/usr/bin/env bash
# Runs a Windows test program under Wine with the suite's environment.
source "$(dirname "$0")/wine-env.sh"
kovra_wine_up 60 || { echo "cannot prepare the Wine prefix $WINEPREFIX" >&2; exit 1; }
exec wine "$@"
