#!/usr/bin/env bash
# Runs the same transfers with the Linux programs and, under Wine, with the Windows programs, and
# checks that each run's standard output is byte for byte the Linux output with every LF written
# as CR LF, that the recalculation lists are the same bytes, and that the exit statuses agree.
#
# usage: tests/windows/compare_runs.sh LINUX_BUILD WINDOWS_BUILD
#
# The runs: the example transfer (a translation, a duplicate, a DBO schema, a schema that does not
# exist), the same file again (every booking stored already), a file whose second new booking has
# a day that no month has (the run stops with 255), and a wrong number of arguments (255).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stop_file="$work/stop.txt"
printf '%s\n' \
  'WERK1               0000300101.03.202407:00    1K01Halle 1' \
  'WERK1               0000300132.03.202407:00    1K01Halle 1' \
  'WERK1               0000300102.03.202407:00    1K01Halle 1' >"$stop_file"

# Runs every case with the programs of build folder $1 (run through $2..., if given) into $work/$3.
run_cases() {
  local build=$1 side=$3
  local -a runner=()
  [ -z "$2" ] || runner=("$2")
  local exe=""
  [ -z "$2" ] || exe=.exe
  mkdir -p "$work/$side"
  "$here/../../examples/run_example.sh" "$build" "$work/$side/example" >/dev/null 2>&1
  local settings="$work/$side/example/tarvek.ini"
  local n=0
  for bookings in "$here/../../examples/bookings.txt" "$here/../../examples/bookings.txt" \
    "$stop_file"; do
    n=$((n + 1))
    local status=0
    "${runner[@]}" "$build/tarVek$exe" "$settings" "$bookings" "$work/$side/list$n.txt" T1 \
      >"$work/$side/out$n.txt" 2>"$work/$side/err$n.txt" || status=$?
    echo "$status" >"$work/$side/status$n.txt"
  done
  local status=0
  "${runner[@]}" "$build/tarVek$exe" only-one >"$work/$side/out4.txt" 2>/dev/null || status=$?
  echo "$status" >"$work/$side/status4.txt"
}

run_cases "$linux" "" linux
run_cases "$windows" wine windows

failed=0
for n in 1 2 3 4; do
  if ! sed 's/$/\r/' "$work/linux/out$n.txt" | cmp -s - "$work/windows/out$n.txt"; then
    echo "run $n: standard output differs from the Linux output with CR LF line ends"
    diff <(sed 's/$/\r/' "$work/linux/out$n.txt" | od -c) <(od -c "$work/windows/out$n.txt") | head -20
    failed=1
  fi
  if ! cmp -s "$work/linux/status$n.txt" "$work/windows/status$n.txt"; then
    echo "run $n: exit status $(cat "$work/linux/status$n.txt") on Linux," \
      "$(cat "$work/windows/status$n.txt") on Windows"
    failed=1
  fi
  if [ -e "$work/linux/list$n.txt" ] || [ -e "$work/windows/list$n.txt" ]; then
    if ! cmp "$work/linux/list$n.txt" "$work/windows/list$n.txt"; then
      echo "run $n: the recalculation lists differ"
      failed=1
    fi
  fi
done
[ "$failed" = 0 ] && echo "compare_runs.sh: the Windows runs match the Linux runs"
exit "$failed"
