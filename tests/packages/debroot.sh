#!/usr/bin/env bash
# The Debian package as a new user meets it, in a fresh minimal Debian 12 root: dpkg -i, then
# apt for what it depends on; the install makes the user, the settings and the folders, and
# the journal; the unit passes systemd-analyze verify; the service's own commands, run as the
# user kovrad, wait and say so while no printer is configured, and once one is filled in,
# --check passes and a receipt prints on a virtual printer with the driver's log in
# /var/lib/kovrad; a purge removes the settings and keeps the journal.
#
# The root is made once with debootstrap and kept under BUILD-DIR (about half a minute with a
# near mirror); a run then takes some 5 seconds. Without root rights or network it says
# SKIPPED, loudly, and exits 0.
#
# Usage: debroot.sh KOVRAT5.deb BUILD-DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/debian-root.sh"
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)
began=$(date +%s)

skipped() {
  echo "################################################################################"
  echo "# SKIPPED: the Debian package in a debootstrap root was NOT tested:"
  echo "#   $*"
  echo "################################################################################"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skipped "not root (chroot and mount need it)"
kovra_root_make "$build/debian-root" || skipped "$kovra_root_why"
scratch=$(mktemp -d "$build/debroot.XXXXXX")
root=$scratch/root
kovrad_pid= vprinter_pid=
cleanup() {
  [ -z "$kovrad_pid" ] || kill "$kovrad_pid" 2>/dev/null
  [ -z "$vprinter_pid" ] || kill "$vprinter_pid" 2>/dev/null
  wait 2>/dev/null
  kovra_root_release "$root"
}
trap cleanup EXIT
kovra_root_unpack "$kovra_root_tar" "$root" || skipped "cannot mount /proc or a devpts in a root here"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A command in the root, with a clean environment.
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
# A command in the root as the service's user, with its groups (dialout), in its folder; each
# step execs the next, so that a background one's $! is the command itself.
as_kovrad=(chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
  setpriv --reuid=kovrad --regid=kovrad --init-groups -- /bin/sh -c 'cd /var/lib/kovrad && exec "$@"' sh)
as_kovrad() { "${as_kovrad[@]}" "$@"; }

echo "--- dpkg -i, then apt-get -f install for the dependencies"
cp "$deb" "$root/tmp/kovrat5.deb"
in_root dpkg -i /tmp/kovrat5.deb >"$scratch/dpkg.log" 2>&1  # stops at the missing dependencies
in_root apt-get update -qq >"$scratch/apt.log" 2>&1 ||
  skipped "apt-get update in the root failed (no network?): $(tail -n 2 "$scratch/apt.log")"
if ! in_root apt-get -f install -y -qq --no-install-recommends >>"$scratch/apt.log" 2>&1; then
  cat "$scratch/dpkg.log" "$scratch/apt.log"
  echo "FAIL: the package does not install"; exit 1
fi
in_root dpkg-query -W -f='${Status}' kovrat5 | grep -q "install ok installed" ||
  { cat "$scratch/apt.log"; echo "FAIL: kovrat5 is not installed"; exit 1; }

echo "--- what the install made"
groups=$(in_root id -nG kovrad 2>&1)
[[ " $groups " == *" kovrad "* && " $groups " == *" dialout "* ]] ||
  fail "no system user kovrad in the groups kovrad and dialout: $groups"
shell=$(in_root getent passwd kovrad | cut -d: -f7)
[ "$shell" = /usr/sbin/nologin ] || fail "the user kovrad can log in: $shell"
expect_stat() {  # PATH MODE-AND-OWNER
  local got
  got=$(in_root stat -c '%a %U:%G' "$1" 2>&1)
  [ "$got" = "$2" ] || fail "$1: $got, not $2"
}
expect_stat /etc/kovrad/kovrad.json "640 root:kovrad"
expect_stat /var/lib/kovrad "750 kovrad:kovrad"
[ "$(in_root stat -c '%U:%G' /var/lib/kovrad/kovrad-journal.db 2>&1)" = kovrad:kovrad ] ||
  fail "no journal of the user kovrad in /var/lib/kovrad"
[ -f "$root/usr/share/doc/kovrat5/examples/kovrad.example.json" ] || fail "no example settings"
[ -L "$root/etc/systemd/system/multi-user.target.wants/kovrad.service" ] ||
  fail "the unit is not enabled"
grep -q '^ *// *{"id": "till1"' "$root/etc/kovrad/kovrad.json" || fail "the settings show no commented printer"

# systemd is not in a minimal root: the targets the unit needs come from this system's.
echo "--- systemd-analyze verify"
cp -n /usr/lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
systemd-analyze verify --man=no --root="$root" "$root/usr/lib/systemd/system/kovrad.service" ||
  fail "systemd-analyze verify finds fault with the unit"

# The unit's commands, as systemd would run them (its User= and Group=, in its folder).
unit=$root/usr/lib/systemd/system/kovrad.service
read -r -a pre <<<"$(sed -n 's/^ExecStartPre=//p' "$unit")"
read -r -a start <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
[ "${#start[@]}" -gt 0 ] || { echo "FAIL: no ExecStart in the unit"; exit 1; }
# The service listens where nothing else does during the test.
sed -i 's|"listen": "127.0.0.1:8631"|"listen": "127.0.0.1:0"|' "$root/etc/kovrad/kovrad.json"

# Starts the service's command in the background; its address in $url.
serve() {
  "${as_kovrad[@]}" "${start[@]}" >"$scratch/$1.out" 2>&1 &
  kovrad_pid=$!
  url=
  for _ in $(seq 100); do
    url=$(sed -n 's|^kovrad: listening on \(http://.*\)$|\1|p' "$scratch/$1.out")
    [ -n "$url" ] || ! kill -0 "$kovrad_pid" 2>/dev/null && break
    sleep 0.2
  done
  [ -n "$url" ] || { fail "the service did not start:"; cat "$scratch/$1.out"; }
}
stop_serving() {
  kill -TERM "$kovrad_pid"
  wait "$kovrad_pid" || fail "the service did not stop cleanly: $(tail -n 3 "$scratch/$1.out")"
  kovrad_pid=
}

echo "--- no printer configured: the service waits and says what to fill in"
[ "${#pre[@]}" -eq 0 ] || as_kovrad "${pre[@]}" || fail "ExecStartPre failed: ${pre[*]}"
out=$(as_kovrad "${start[@]}" --check 2>&1) && fail "--check passes without a printer: $out"
grep -q 'no printer configured: add one to "printers" in /etc/kovrad/kovrad.json' <<<"$out" ||
  fail "--check does not say what to fill in: $out"
serve waiting
if [ -n "$url" ]; then
  health=$(curl -sS --max-time 10 "$url/v1/health")
  grep -q '"setup": *"no printer configured' <<<"$health" || fail "/v1/health: $health"
  grep -q "no printer configured" "$scratch/waiting.out" || fail "the log does not say it waits"
  stop_serving waiting
fi

echo "--- a printer filled in: --check, a receipt, the driver's log in /var/lib/kovrad"
mkdir -p "$root/run/kovra" && in_root chown kovrad:kovrad /run/kovra
"${as_kovrad[@]}" /usr/bin/vprinter --link /run/kovra/port --control /run/kovra/control \
  --tape /run/kovra/tape.txt >"$scratch/vprinter.out" 2>&1 &
vprinter_pid=$!
for _ in $(seq 100); do
  [ -L "$root/run/kovra/port" ] && [ -S "$root/run/kovra/control" ] && break
  sleep 0.05
done
sed -i 's|^\( *\)// *{"id": "till1", "port": "[^"]*"|\1{"id": "till1", "port": "/run/kovra/port"|' \
  "$root/etc/kovrad/kovrad.json"
out=$(as_kovrad "${start[@]}" --check 2>&1) || fail "--check on the filled-in settings: $out"
serve serving
if [ -n "$url" ]; then
  answer=$(curl -sS --max-time 60 -X POST "$url/v1/printers/till1/receipt" \
    -H 'Content-Type: application/json' -H 'Idempotency-Key: debroot-1' \
    -d '{"items": [{"name": "Кава зернова", "price": 28500, "quantity": 1000}],
         "payments": [{"type": 0, "amount": 30000}]}')
  grep -q '"state": *"done"' <<<"$answer" || fail "POST receipt: $answer"
  stop_serving serving
fi
grep -qF "Кава зернова" "$root/run/kovra/tape.txt" 2>/dev/null || fail "the receipt is not on the tape"
log=$(cd "$root/var/lib/kovrad" && ls -- *.LOG 2>/dev/null)
grep -q "FP found." "$root/var/lib/kovrad/libkovrat5.so(1).LOG" 2>/dev/null ||
  fail "no driver log libkovrat5.so(1).LOG in /var/lib/kovrad (there: ${log:-nothing})"
kill "$vprinter_pid" 2>/dev/null
wait "$vprinter_pid" 2>/dev/null
vprinter_pid=

echo "--- installed again: the settings and the journal kept"
journal_before=$(sha256sum <"$root/var/lib/kovrad/kovrad-journal.db")
in_root dpkg -i /tmp/kovrat5.deb >"$scratch/again.log" 2>&1 || fail "dpkg -i again: $(cat "$scratch/again.log")"
grep -q '"port": "/run/kovra/port"' "$root/etc/kovrad/kovrad.json" || fail "the install replaced the settings"
expect_stat /etc/kovrad/kovrad.json "640 root:kovrad"
[ "$(sha256sum <"$root/var/lib/kovrad/kovrad-journal.db")" = "$journal_before" ] ||
  fail "the install changed the journal"

echo "--- dpkg --purge"
out=$(in_root dpkg --purge kovrat5 2>&1) || fail "dpkg --purge: $out"
grep -q "the journal in /var/lib/kovrad is kept" <<<"$out" || fail "the purge does not say it keeps the journal: $out"
[ ! -e "$root/etc/kovrad" ] || fail "/etc/kovrad is left: $(ls -A "$root/etc/kovrad")"
[ -s "$root/var/lib/kovrad/kovrad-journal.db" ] || fail "the purge took the journal"
left=$(cd "$root/var/lib/kovrad" && ls -- *.LOG libkovrat5.so.1 2>/dev/null)
[ -z "$left" ] || fail "the purge left the driver's files: $left"

trap - EXIT
cleanup
echo "debroot.sh: $(($(date +%s) - began)) s"
[ "$failures" -eq 0 ] && echo "the Debian package installs, serves and purges in a minimal root" &&
  rm -rf --one-file-system "$scratch"
exit $((failures > 0))
