#!/usr/bin/env bash
# Runs a Windows test program under Wine with the suite's environment.
source "$(dirname "$0")/wine-env.sh"
exec wine "$@"
