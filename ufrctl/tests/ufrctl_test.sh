#!/usr/bin/env bash
# ufrctl end to end: the built tool, a private copy of the driver (so that its logs are this
# test's own) and a virtual printer started by --sim for every run.
#   ufrctl_test.sh commands|usage|faults UFRCTL LIBRARY VPRINTER EXAMPLES
set -uo pipefail

group=$1 ufrctl=$2 library=$3 vprinter=$4 examples=$5
ctl=$(cd "$(dirname "$0")/../.." && pwd)/scripts/vprinter-ctl

work=$(mktemp -d "${TMPDIR:-/tmp}/ufrctl-test-XXXXXX")
# A virtual printer a test detached goes when the test does, however it ends.
trap 'for p in "$work"/*.pid; do [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null; done; rm -rf "$work"' EXIT
cp "$library" "$work/libkovrat5.so"
log="$work/libkovrat5(1).LOG"
failures=0

fail() {
  echo "FAIL: $*"
  echo "---- stdout"; cat "$work/out"
  echo "---- stderr"; cat "$work/err"
  failures=$((failures + 1))
}

# run ARGS...: ufrctl against a fresh virtual printer; output in $work/out and $work/err.
run() {
  timeout 120 "$ufrctl" --lib "$work/libkovrat5.so" --vprinter "$vprinter" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "$desc: exit status $status, expected $1"
}

# expect_out TEXT...: each text is somewhere in stdout.
expect_out() {
  local t
  for t in "$@"; do
    grep -qF -- "$t" "$work/out" || fail "$desc: no '$t' in the output"
  done
}

expect_err() {
  local t
  for t in "$@"; do
    grep -qF -- "$t" "$work/err" || fail "$desc: no '$t' on stderr"
  done
}

# sim DESCRIPTION EXIT ARGS... -- TEXT...: one --sim run, its exit status and what stdout holds.
sim() {
  desc=$1 want=$2
  shift 2
  local args=()
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ "$#" -gt 0 ] && shift
  run --sim "${args[@]}"
  expect_status "$want"
  expect_out "$@"
}

# What ufrctl says of a document before it is sent: what the driver will make of it.
notes() {
  cat >"$work/short.xml" <<'XML'
<FiscalDocument DocType="Receipt"><Receipt><Items>
  <Item Name="Kava" PricePerOne="4550" Quantity="2000" Code="7"/>
  <Item Name="Tistechko" PricePerOne="3333" Quantity="1500" Code="8">
    <Discounts><Discount Name="Znyzhka" Value="-100"/></Discounts></Item>
</Items><Payments><Payment TypeIndex="0" Value="5000"/><Payment TypeIndex="1" Value="-7"/></Payments>
</Receipt></FiscalDocument>
XML
  # 2 x 45.50 = 91.00; 1.5 x 33.33 = 49.995, rounded 50.00; less 1.00: 140.00, of which 50.00 paid.
  sim "payments short of the total" 0 receipt "$work/short.xml" -- "UFRFiscalDocument(1, $work/short.xml) = 0" \
    "СУМА                              140.00" "ФІСКАЛЬНИЙ ЧЕК"
  expect_err "the payments (50.00) do not cover the receipt's total (140.00); the driver closes the receipt with its closing payment (payment type 3) for the rest, 90.00"
  sim "payments that cover the total" 0 receipt "$examples/sale.xml" -- "ФІСКАЛЬНИЙ ЧЕК"
  grep -q "do not cover" "$work/err" && fail "a covered receipt was noted as short"

  printf '<FiscalDocument DocType="Invoice"/>' >"$work/invoice.xml"
  sim "doc with an unknown DocType" 1 doc "$work/invoice.xml" -- \
    "UFRFiscalDocument(1, $work/invoice.xml) = 0" "the driver did nothing with it"
  expect_err "DocType \"Invoice\" is none the driver knows"
  printf '<FiscalDocument DocType="Report"><Report ReportType="Y"/></FiscalDocument>' >"$work/y.xml"
  sim "doc with an unknown ReportType" 1 doc "$work/y.xml" -- "the driver did nothing with it"
  expect_err "ReportType \"Y\" is none the driver knows"

  sim "a display document" 0 display --file "$examples/display.xml" -- \
    "UFRCustomerDisplay(1, $examples/display.xml) = 0" "paper tape: nothing printed" \
    'customer display: "До сплати: 323.30" / "Дякуємо за покупку!"'
  sim "a slip without a cut" 0 text "$examples/display.xml" -- "НЕФІСКАЛЬНИЙ ДОКУМЕНТ"
  expect_err "has no CutAfter=\"1\": the slip stays open" "display --file $examples/display.xml"
}

commands() {
  sim "status" 0 status -- "UFRInit(1) = 0" "UFRGetStatus(1, flags 00008000) = 0" \
    "shift:          closed" 'serial number:  "KV5T-2024-000000001"' "cash in drawer: 0.00" \
    "logs:    $log"
  sim "options" 0 options -- "UFRGetOptions(1) = 0" "driver:   KOVRA-T5" "version:  1.01" \
    "options:  00000000122820FF" "UFRMaxProtocolSupported() = 1"
  sim "the example sale" 0 receipt "$examples/sale.xml" -- "UFRFiscalDocument(1, $examples/sale.xml) = 0" \
    "ЧЕК ПРОДАЖУ № 1" "КАСИР: Олена Коваль" 'Хлiб "Український"' "ЗНИЖКА Акцiя тижня" \
    "89.00 Б" "ЗНИЖКА НА ЧЕК Картка клiєнта" "323.30" "КАРТКА                            200.00" \
    "РЕШТА                              26.70" "ФІСКАЛЬНИЙ ЧЕК" "cash in drawer 123.30"
  sim "the example return" 0 return "$examples/return.xml" -- "ЧЕК ПОВЕРНЕННЯ № 1" "38.90 А"
  sim "cash in and out" 0 cash 5000 -2000 -- "UFRFiscalDocument(1, cash 5000 -2000) = 0" \
    "СЛУЖБОВЕ ВНЕСЕННЯ" "СЛУЖБОВА ВИДАЧА" "ГОТІВКА В КАСІ                     30.00"
  sim "X report" 0 report x -- "X-ЗВІТ"
  sim "Z report" 0 report z -- "Z-ЗВІТ № 1"
  sim "report by articles" 0 report articles -- "ЗВІТ ПО АРТИКУЛАХ"
  sim "report by numbers" 0 report numbers 1 5 -- "СКОРОЧЕНИЙ ЗВІТ ЗА НОМЕРАМИ" "Z № 1 - 5"
  sim "brief report by dates" 0 report dates brief 2025-01-01 2025-01-31 -- \
    "СКОРОЧЕНИЙ ЗВІТ ЗА ДАТАМИ" "З 01.01.2025 ПО 31.01.2025"
  sim "detailed report by dates" 0 report dates detail 2024-02-29 2025-01-31 -- \
    "ПОВНИЙ ЗВІТ ЗА ДАТАМИ" "З 29.02.2024 ПО 31.01.2025"
  sim "the example slip" 0 text "$examples/nonfiscal.xml" -- "НЕФІСКАЛЬНИЙ ДОКУМЕНТ" \
    'ТОВ "Колосок"' "Замовлення 1047 готове" "Гаряча лiнiя: 0 800 300 500" "drawer opened 1 time(s)"
  # Markup characters in typed text reach the paper as they were typed.
  sim "typed lines" 0 text --line 'A & <B> "C" '\''d'\' --line '&lt;kept&gt;' --cut --drawer -- \
    "UFRUnfiscalPrint(1, text, 2 lines) = 0" "A & <B> \"C\" 'd'" "&lt;kept&gt;" "drawer opened 1 time(s)"
  sim "drawer" 0 drawer -- "UFRUnfiscalPrint(1, drawer) = 0" "paper tape: nothing printed" \
    "drawer opened 1 time(s)"
  sim "display" 0 display "Разом: 12.50" 'Tom & "Jerry" <3' -- "UFRCustomerDisplay(1, display, 2 lines) = 0" \
    'customer display: "Разом: 12.50" / "Tom & "Jerry" <3"'
  sim "doc" 0 doc "$examples/report-z.xml" -- "Z-ЗВІТ № 1"
  sim "last-error" 0 last-error -- "UFRGetLastLogicError(1) = 0"

  # The driver in a folder this user may not write to (root may write anywhere: as nobody):
  # no log, and `logs:` says so and how to get one, instead of naming a file never written.
  desc="logs: the driver's folder not writable"
  mkdir -p "$work/ro" && cp "$library" "$work/ro/libkovrat5.so" && chmod 0555 "$work/ro" && chmod 0755 "$work"
  as=()
  [ "$(id -u)" -ne 0 ] || as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  timeout 120 "${as[@]}" "$ufrctl" --lib "$work/ro/libkovrat5.so" --vprinter "$vprinter" --sim status \
    >"$work/out" 2>"$work/err"
  status=$?
  expect_status 0
  expect_out "logs:    none written: the driver writes them beside itself, as $work/ro/libkovrat5(1).LOG," \
    "may this user write to $work/ro?" "--lib FOLDER/libkovrat5.so"
  [ ! -e "$work/ro/libkovrat5(1).LOG" ] || fail "$desc: a log was written after all"

  # Every fiscal example is a document the driver and the printer take.
  local f
  for f in cash-in report-x report-z report-articles report-numbers report-brief-by-date \
           report-detail-by-date; do
    sim "example $f" 0 doc "$examples/$f.xml" -- "UFRFiscalDocument(1, $examples/$f.xml) = 0"
  done
  # Cash out needs cash in the drawer; an empty one refuses, and the message comes through.
  sim "example cash-out" 1 doc "$examples/cash-out.xml" -- \
    "= 200: Помилка 35. Сума повернення бiльше, нiж в грошовiй скринцi"

  grep -qF "UFRFiscalDocument()" "$log" || fail "the driver's log is not beside the library"
  desc="XML log"
  run --sim --log-level 3 cash 100
  expect_status 0
  grep -qF '<Payment Value="100"/>' "$work/libkovrat5(1)XML.LOG" || fail "no document in the XML log"

  # The passwords go to the driver, never to the screen or the logs. The virtual printer's
  # are 0, so it refuses these: the failure shows the printer's message.
  sim "passwords" 1 --psw-report 4242 --psw-cashier 1717 report x -- "= 200: Помилка 21. Невiрний пароль"
  if grep -qE "4242|1717" "$work/out" "$work/err" "$log"; then
    fail "a password was shown or logged"
  fi
}

usage() {
  local bad="$work/bad.xml"
  printf '<FiscalDocument DocType="Receipt"><Receipt>' >"$bad"
  printf '<FiscalDocument DocType="Receipt"/>\0<x/>' >"$work/nul.xml"
  printf '<FiscalDocument DocType="Receipt" Name="\xC0\xE1"/>' >"$work/cp1251.xml"
  # Each line: the arguments, then after "|" what the message says.
  local cases=(
    "|no command given"
    "--sim frobnicate|unknown command 'frobnicate'"
    "--sim reciept $examples/sale.xml|unknown command 'reciept'; did you mean 'receipt'?"
    "--sim stauts|did you mean 'status'?"
    "--prot /dev/ttyUSB0 status|unknown option '--prot'; did you mean '--port'?"
    "--sim report wekly|unknown kind 'wekly' (x, z, articles, numbers, dates)"
    "--sim --bogus status|unknown option '--bogus'"
    "status|give the printer's port"
    "--port /dev/null --sim status|either --port or --sim"
    "--port /dev/null --fault nak:3 status|--fault is for the virtual printer"
    "--sim --fault nak:x status|bad count 'x'"
    "--sim --fault frob status|unknown kind 'frob'"
    "--sim --device 1x status|'1x' is not a whole number"
    "--sim --log-level 4 status|from -1 to 3"
    "--sim --psw-report 65536 status|from 0 to 65535"
    "--sim --psw-cashier|--psw-cashier needs a value"
    "--sim status now|status (no arguments)"
    "--sim cash|cash AMOUNT..."
    "--sim cash 500.00|amounts are whole kopiykas (hundredths), as in the documents: write 50000 for 500.00"
    "--sim cash -12,5|write -1250 for -12.50"
    "--sim cash 1.234|'1.234' is not a whole number"
    "--sim cash 0|moves no money"
    "--sim cash 4294967296|'4294967296' is not a whole number"
    "--sim report weekly|unknown kind 'weekly'"
    "--sim report numbers 1|report numbers FIRST LAST"
    "--sim report numbers 1 65536|'65536' is not a whole number"
    "--sim report dates brief 2025-02-29 2025-03-01|'2025-02-29' is not a date"
    "--sim report dates brief 2025-01-01 25-01-31|'25-01-31' is not a date"
    "--sim report dates brief 1999-12-31 2025-01-01|'1999-12-31' is not a date"
    "--sim report dates monthly 2025-01-01 2025-01-31|neither brief nor detail"
    "--sim receipt|receipt FILE"
    "--sim receipt $work/missing.xml|No such file or directory"
    "--sim receipt $work|is a folder"
    "--sim receipt $bad|not well-formed XML"
    "--sim receipt $work/nul.xml|holds a NUL byte"
    "--sim receipt $work/cp1251.xml|is not UTF-8 text"
    "--sim receipt $examples/return.xml|its DocType is \"Return\", not \"Receipt\""
    "--sim return $examples/sale.xml|not \"Return\" or \"Deletion\""
    "--sim text $examples/sale.xml|the root element is <FiscalDocument>, not <Unfiscal>"
    "--sim text $examples/nonfiscal.xml --cut|text FILE"
    "--sim text --cut|give at least one --line"
    "--sim text --line|--line needs a text"
    "--sim display|display LINE1 [LINE2]"
    "--sim display one two three|display LINE1 [LINE2]"
    "--sim display --file|display --file FILE"
    "--sim display --file $examples/sale.xml|the root element is <FiscalDocument>, not <Unfiscal>"
  )
  local c args message
  for c in "${cases[@]}"; do
    args=${c%%|*} message=${c#*|} desc="usage: ${args:-no arguments}"
    # shellcheck disable=SC2086
    run $args
    expect_status 2
    expect_err "$message"
  done
  desc="usage: a control character in a typed line"
  run --sim text --line $'one\ttwo'
  expect_status 2
  expect_err "control character"
  # A usage error stops everything before the driver is loaded or a printer started.
  [ ! -e "$log" ] || fail "a usage error got as far as the driver"

  # Help needs no port and sends nothing; each command has its own.
  local h
  for h in "--help#usage: ufrctl [OPTIONS] COMMAND#power-off-after:5" \
           "help#commands (ufrctl help COMMAND#display LINE1 [LINE2] | --file FILE" \
           "help report#report dates brief|detail FROM TO#--psw-report" \
           "receipt --help#usage: ufrctl [OPTIONS] receipt FILE#closing payment" \
           "cash -h#cash 50000 puts in 500.00#kopiykas"; do
    IFS='#' read -r args first second <<<"$h"
    desc="help: $args"
    # shellcheck disable=SC2086
    "$ufrctl" $args >"$work/out" 2>"$work/err"
    status=$?
    expect_status 0
    expect_out "$first" "$second"
  done
  desc="help: an unknown command"
  "$ufrctl" help reciept >"$work/out" 2>"$work/err"
  status=$?
  expect_status 2
  expect_err "did you mean 'receipt'?"

  desc="no driver"
  "$ufrctl" --sim --lib "$work/missing.so" status >"$work/out" 2>"$work/err"
  status=$?
  expect_status 3
  expect_err "no driver at $work/missing.so"
  ports
}

# A port that does not open: the driver's message, and ufrctl's own reason under it.
ports() {
  : >"$work/plain-file"
  local cases=(
    "$work/no-such-port|no such file: check the name"
    "$work/plain-file|not a serial line: a file, not a device"
    "/dev/null|not a serial line: a device, but no terminal line"
  )
  local c port
  for c in "${cases[@]}"; do
    port=${c%%|*} desc="port $port"
    "$ufrctl" --lib "$work/libkovrat5.so" --port "$port" status >"$work/out" 2>"$work/err"
    status=$?
    expect_status 1
    expect_out "UFRInit(1) = 1: Can not open \"$port\"" "  $port: ${c#*|}"
  done
  # Held by another program, which locks the line as a terminal program does.
  desc="port in use"
  "$vprinter" --link "$work/pty" --pid-file "$work/vp.pid" --detach >/dev/null 2>>"$work/vprinter.err"
  python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(60)' "$work/pty" >"$work/held" &
  local holder=$! i
  for i in $(seq 1 100); do
    grep -q held "$work/held" && break
    sleep 0.05
  done
  "$ufrctl" --lib "$work/libkovrat5.so" --port "$work/pty" status >"$work/out" 2>"$work/err"
  status=$?
  kill "$holder" "$(cat "$work/vp.pid")"
  wait "$holder" 2>/dev/null
  expect_status 1
  expect_out "Can not open \"$work/pty\"" "$work/pty: in use by another program"

  # No permission: a user outside the line's group (root may open anything, so only as root
  # can the test become such a user).
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    desc="port without permission"
    chmod 755 "$work"
    "$vprinter" --link "$work/pty-locked" --pid-file "$work/vp-locked.pid" --detach >/dev/null \
      2>>"$work/vprinter.err"
    chmod 600 "$(readlink -f "$work/pty-locked")"
    setpriv --reuid=65534 --regid=65534 --clear-groups "$ufrctl" --lib "$work/libkovrat5.so" \
      --log-level -1 --port "$work/pty-locked" status >"$work/out" 2>"$work/err"
    status=$?
    kill "$(cat "$work/vp-locked.pid")"
    chmod 700 "$work"
    expect_status 1
    expect_out "$work/pty-locked: no permission" "sudo adduser \$USER dialout"
  fi
}

faults() {
  # NAKs: the driver sends again and the receipt still prints.
  sim "nak:3" 0 --fault nak:3 receipt "$examples/sale.xml" -- "UFRInit(1) = 0" \
    "UFRFiscalDocument(1, $examples/sale.xml) = 0" "ФІСКАЛЬНИЙ ЧЕК"
  grep -qF "try #4" "$log" || fail "nak:3: the retransmissions are not in the log"
  sim "nak on the first item" 0 --fault 'nak:2@cmd=13' receipt "$examples/sale.xml" -- "РЕШТА"

  # A printer switched off: a dialog per failed attempt, until it is switched on again.
  sim "power-off" 0 --fault power-off --power-on-after 2 status -- "UFRInit(1) = 0" \
    "UFRGetStatus(1, flags 00008000) = 0"
  expect_err "printer 1: Немає зв'язку з фiскальним реєстратором (attempt 1;" "(attempt 2;" \
    "switching the virtual printer on again"

  # Switched off in the middle of a receipt: no answer (103), the message, exit status 1.
  sim "power-off-after" 1 --fault power-off-after:6 receipt "$examples/sale.xml" -- \
    "UFRFiscalDocument(1, $examples/sale.xml) = 103: Немає зв'язку з фiскальним реєстратором"
  sim "paper out" 1 --fault paper-out receipt "$examples/sale.xml" -- \
    "= 200: Немає папiру в принтерi" "paper tape: nothing printed"

  # Ctrl-C while the driver waits: ufrctl ends, and so does its virtual printer.
  desc="interrupted"
  "$ufrctl" --lib "$work/libkovrat5.so" --vprinter "$vprinter" --sim --fault power-off status \
    >"$work/out" 2>"$work/err" &
  local pid=$! child="" i
  for i in $(seq 1 200); do
    grep -q "attempt 1;" "$work/err" && break
    sleep 0.1
  done
  child=$(pgrep -P "$pid" || true)
  kill -INT "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 130 ] || fail "interrupted: exit status $status, expected 130 (SIGINT)"
  expect_err "ufrctl: interrupted (Ctrl-C) during UFRInit(1), the printer's start-up."
  [ -n "$child" ] || fail "interrupted: no virtual printer was running"
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill "$child"
    fail "interrupted: the virtual printer outlived ufrctl"
  fi
  expect_out "paper tape (interrupted)"

  # Ctrl-C in the middle of a receipt, on a printer that lives on: the call is named, the
  # line is free again at once, and the next start-up annuls the receipt left open.
  desc="interrupted in a receipt"
  "$vprinter" --link "$work/pty" --tape "$work/tape" --pid-file "$work/vp.pid" \
    --control "$work/control" --fault 'syn:4000@cmd=13' --detach >/dev/null 2>>"$work/vprinter.err"
  "$ufrctl" --lib "$work/libkovrat5.so" --port "$work/pty" receipt "$examples/sale.xml" \
    >"$work/out" 2>"$work/err" &
  pid=$!
  for i in $(seq 1 100); do
    # The first item opens the receipt and keeps the printer busy (SYN) for four seconds.
    "$ctl" "$work/control" state | grep -qx "receipt=sale" && break
    sleep 0.1
  done
  sleep 0.3
  kill -INT "$pid"
  wait "$pid"
  status=$?
  expect_status 130
  expect_err "interrupted (Ctrl-C) during UFRFiscalDocument(1, $examples/sale.xml)." \
    "A receipt left open is annulled"
  # The printer finishes the command it had before it answers again: dialogs till then.
  run --port "$work/pty" status
  expect_status 0
  expect_out "UFRInit(1) = 0"
  kill "$(cat "$work/vp.pid")"
  grep -q "ЧЕК АНУЛЬОВАНО" "$work/tape" || fail "interrupted in a receipt: it was not annulled"
}

case "$group" in
  commands) commands ;;
  usage) usage ;;
  faults) faults ;;
  notes) notes ;;
  *) echo "unknown group $group"; exit 2 ;;
esac
if [ "$failures" -gt 0 ]; then
  echo "$group: $failures failure(s)"
  exit 1
fi
echo "$group: all passed"
