#!/usr/bin/env bash
# Runs the shell snippets of the README and the docs as a reader would paste them, against the
# virtual printer. A fence's info string says what a block needs:
#   ```sh               run here (Linux): the tree is built, vprinter is at hand
#   ```sh wine          run by the Windows suite (mode wine): needs build/win32 and Wine
#   ```sh real-printer  needs a printer on a serial port: never run
#   ```sh builds        sets up the machine or builds the tree: never run (scripts/test does it)
#   ```sh kovrad        kovrad's examples: run by service/tests/test_docs.py against a kovrad
#   ```sh kovrad-start  starting kovrad: never run here
#   ```sh client        an integrator's own tools generating a client from kovrad's contract:
#                       never run here (service/tests/contract compiles a generated client)
# The blocks of one file run in order in one scratch folder, each in a bash of its own, from
# the tree's root; /tmp/ in a block means that folder, so parallel runs never meet. A block
# fails when a command ends with a status above 1 (usage, environment, not found, time-out),
# or anything says `Can not open` (a port that was not there yet). ufrctl's status 1, a
# failure the printer reported, is what some examples are there to show.
#   snippets.sh linux|wine ROOT BUILD-LINUX
set -uo pipefail
mode=$1 root=$2 build=$3
wanted=$([ "$mode" = wine ] && echo "sh wine" || echo "sh")
cd "$root" || exit 1

failures=0 blocks=0
run_file() {
  local doc=$1 work n=0 start=0 line inside=0 info body
  work=$(mktemp -d "${TMPDIR:-/tmp}/snippets-XXXXXX")
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    if [ "$inside" -eq 0 ] && [[ $line =~ ^\`\`\`(.*)$ ]]; then
      info=${BASH_REMATCH[1]} inside=1 start=$n body=""
      continue
    fi
    if [ "$inside" -eq 1 ] && [ "$line" = '```' ]; then
      inside=0
      [ "$info" = "$wanted" ] && run_block "$doc:$start" "$work" "$body"
      continue
    fi
    [ "$inside" -eq 1 ] && body+=$line$'\n'
  done <"$doc"
  # A printer a block left running (by its --pid-file) goes with the folder.
  local f
  for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  sleep 0.2
  rm -rf "$work"
}

run_block() {
  local where=$1 work=$2 body=$3 script status
  blocks=$((blocks + 1))
  body=${body//\/tmp\//$work/}
  [ "$build" != "$root/build/linux" ] && body=${body//build\/linux\//$build/}
  script=$work/block-$blocks.sh
  # Every command's status is checked, not only the last one's.
  {
    echo 'trap '\''s=$?; if [ $s -gt 1 ]; then echo "snippet: status $s from: $BASH_COMMAND"; exit $s; fi'\'' ERR'
    printf '%s' "$body"
  } >"$script"
  echo "== $where"
  timeout 300 bash "$script" >"$work/out" 2>&1 </dev/null
  status=$?
  cat "$work/out"
  if [ "$status" -gt 1 ] || grep -q "Can not open" "$work/out"; then
    echo "FAIL: the snippet at $where (status $status)"
    failures=$((failures + 1))
  fi
}

for doc in README.md docs/*.md vprinter/README.md; do run_file "$doc"; done
if [ "$blocks" -eq 0 ]; then
  echo "FAIL: no \`\`\`$wanted blocks found"
  exit 1
fi
echo "$blocks snippet(s), $failures failure(s)"
[ "$failures" -eq 0 ]
