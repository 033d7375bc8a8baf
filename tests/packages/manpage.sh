#!/usr/bin/env bash
# A tool's man page names every option its --help lists, and man reads it without a warning.
# Usage: manpage.sh TOOL PAGE.1
set -uo pipefail
tool=$1 page=$2
status=0
options=$("$tool" --help 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || { echo "FAIL: $tool --help lists no options"; exit 1; }
for option in $options; do
  # The page writes each hyphen as \-.
  grep -qF -- "${option//-/\\-}" "$page" || { echo "FAIL: $page lacks $option"; status=1; }
done
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "FAIL: man warns about $page:"; echo "$warnings"; status=1; }
[ "$status" -eq 0 ] && echo "$page: all $(wc -w <<<"$options") options of $(basename "$tool") --help"
exit "$status"
