#!/usr/bin/env bash
# Times whole runs of tarVek on a booking file of 1,000,000 lines with standard output sent to
# /dev/null, and reports their peak memory.
#
# 1. read, echo and sort: the booking that sorts first (schema AAAA) has an impossible date, so its
#    insert fails and the run stops right there: the time is the reading, echo and sort of the
#    whole file.
# 2. read, echo, sort and refuse: without that booking, every booking names a schema that has no
#    database file and is refused at the schema switch (no insert, so no 15 ms pause).
#
# usage: bench/read_bench.sh [BUILD_DIR] [LINES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
lines=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make_bookings.py" "$lines" "$work/rest.txt" --schemas WERK1,WERK2,VERWALTUNG,LAGER
mkdir "$work/db"
"$build/tarvek-admin" init-db "$work/db" VELMORANT AAAA >/dev/null
printf 'bench\n' | "$build/tarvek-admin" settings "$work/tarvek.ini" --net8 "sqlite:$work/db" \
  --schema VELMORANT --login bench
{ printf 'AAAA                0000000132.01.202407:00    1K01\n'; head -n $((lines - 1)) "$work/rest.txt"; } \
  > "$work/stop-first.txt"

run() {
  /usr/bin/time -f "$1: %e s wall, %U s user, %S s system, peak memory %M KB, exit status %x" \
    "$build/tarVek" "$work/tarvek.ini" "$2" "$work/tgb.txt" BENCH >/dev/null || true
}
echo "$lines bookings, $(stat -c %s "$work/rest.txt") bytes"
run "read, echo and sort" "$work/stop-first.txt"
run "read, echo, sort and refuse every booking at the switch" "$work/rest.txt"
