#!/usr/bin/env bash
# The DLL check against a DLL that is wrong in every way it looks at: each fault must be named.
# Usage: check-dll-rejects.sh OBJDUMP WINDRES BAD.dll MSGS.txt OTHER-MACHINE
set -uo pipefail
out=$(bash "$(dirname "$0")/check-dll.sh" "$@" 2>&1)
rc=$?
echo "$out"
status=0
[ "$rc" -ne 0 ] || { echo "FAIL: the check passed a bad DLL"; status=1; }
for expected in 'FAIL: file format' 'FAIL: export names differ' 'FAIL: imports .*bad_helper.dll' \
  'FAIL: no RCDATA resource named MSGS' 'FAIL: MSGS does not hold' \
  'FAIL: version information lacks: FILEVERSION 1, 0, 1, 0' \
  'FAIL: version information lacks: VALUE "ProductName", "KOVRA-T5"'; do
  grep -qi -- "$expected" <<<"$out" || { echo "FAIL: the check did not report: $expected"; status=1; }
done
[ "$status" -eq 0 ] && echo "the DLL check names every fault of the bad DLL"
exit "$status"
