#!/usr/bin/env bash
# Checks KOVRAT5.dll as built, without running it: its export names, the DLLs it needs, and
# its resources (the message table and the version information), and with MACHINE (i386 or
# x86-64) that it is code for that processor.
# Usage: check-dll.sh OBJDUMP WINDRES KOVRAT5.dll MSGS.txt [MACHINE]
set -uo pipefail
# The tools' headings are parsed: keep them in English whatever the caller's locale.
export LC_ALL=C
objdump=$1 windres=$2 dll=$3 msgs=$4 machine=${5:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$dll") || { echo "FAIL: $objdump cannot read $dll"; exit 1; }

# A 32-bit host cannot load a 64-bit DLL, nor the other way round.
if [ -n "$machine" ]; then
  format=$(sed -n 's/.*file format //p' <<<"$headers" | head -n1)
  [ "$format" = "pei-$machine" ] || fail "file format $format, expected pei-$machine"
fi

# Exactly the nine plain names: no stdcall decoration, nothing else leaking out.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
expected=$(printf '%s\n' UFRCustomerDisplay UFRDone UFRFiscalDocument UFRGetLastLogicError \
  UFRGetOptions UFRGetStatus UFRInit UFRMaxProtocolSupported UFRUnfiscalPrint | sort)
if [ "$exports" != "$expected" ]; then
  fail "export names differ from the nine host functions:"
  diff <(echo "$expected") <(echo "$exports")
fi

# Only system DLLs: a POS machine has no MinGW runtime.
imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$headers")
[ -n "$imports" ] || fail "no import table found"
while read -r name; do
  [ -z "$name" ] && continue
  case "${name,,}" in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll) ;;
    *) fail "imports $name" ;;
  esac
done <<<"$imports"

# Resources as the DLL carries them.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! "$windres" -i "$dll" -J coff -O rc -o "$tmp/res.rc" || ! "$windres" -i "$dll" -J coff -O res -o "$tmp/res.res"; then
  fail "$windres cannot read the resources of $dll"
else
  grep -q 'Name: "MSGS"' "$tmp/res.rc" && grep -q '^"MSGS" RCDATA' "$tmp/res.rc" ||
    fail "no RCDATA resource named MSGS"
  # The table's bytes, unchanged (printer code page, CR LF line ends).
  hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }
  [[ "$(hex "$tmp/res.res")" == *"$(hex "$msgs")"* ]] || fail "MSGS does not hold the bytes of $msgs"
  for line in 'FILEVERSION 1, 0, 1, 0' 'PRODUCTVERSION 1, 0, 1, 0' \
    'VALUE "FileVersion", "1.01"' 'VALUE "ProductVersion", "1.01"' \
    'VALUE "ProductName", "KOVRA-T5"' 'VALUE "FileDescription", "KOVRA-T5 fiscal printer driver"'; do
    grep -qF "$line" "$tmp/res.rc" || fail "version information lacks: $line"
  done
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of $dll failed"
  exit 1
fi
echo "$dll: ${machine:+$machine, }nine plain exports, imports $(echo $imports), MSGS and version 1.01 present"
