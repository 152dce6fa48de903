#!/usr/bin/env bash
# tarvek-spool.exe draining a spool folder under Wine, with the Windows tarVek.exe beside it as its
# child on the embedded database: a whole booking file ends in done/DATE/ with its recalculation
# list, output, errors and result, and its bookings are stored once; a file whose last line is cut
# short goes to failed/ untransferred, with its reason; the drain exits 1 for the failed file. A
# second drain of the same file, dropped in again, finds every booking a duplicate.
#
# usage: tests/windows/spool_drain.sh WINDOWS_BUILD
set -euo pipefail
windows=$(cd "$1" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

admin=(wine "$windows/tarvek-admin.exe")
spool=(wine "$windows/tarvek-spool.exe")
"${admin[@]}" init-db "$work/db" VELMORANT >/dev/null
printf 'spool-password\n' | "${admin[@]}" settings "$work/tarvek.ini" --net8 "sqlite:$work/db" \
  --schema VELMORANT --login tarvek >/dev/null

line() { # schema pnr date time
  printf '%-20s%-8s%-10s%-5s%5s%-3s%s' "$1" "$2" "$3" "$4" "1" "K01" "Halle 3"
}
mkdir -p "$work/spool/incoming"
{
  line VELMORANT 00000001 01.02.2024 07:30
  printf '\r\n'
  line VELMORANT 00000002 01.02.2024 07:31
  printf '\r\n'
} >"$work/spool/incoming/good.txt"
{
  line VELMORANT 00000003 01.02.2024 07:32
  printf '\r\n'
  line VELMORANT 00000004 01.02.2024 07:33 | head -c 45
} >"$work/spool/incoming/cut.txt"

failed=0
status=0
"${spool[@]}" --settings "$work/tarvek.ini" --settle 0 drain "$work/spool" >"$work/drain.out" \
  2>"$work/drain.err" || status=$?
if [ "$status" -ne 1 ]; then
  echo "the drain exited $status, not 1 (one file failed)"
  cat "$work/drain.out" "$work/drain.err"
  failed=1
fi
done_folder=$(find "$work/spool/done" -mindepth 1 -maxdepth 1 -type d | head -n 1)
for file in good.txt good.txt.list good.txt.out good.txt.err good.txt.json; do
  [ -n "$done_folder" ] && [ -f "$done_folder/$file" ] || {
    echo "done/DATE/ lacks $file"
    failed=1
  }
done
for file in cut.txt cut.txt.reason; do
  [ -f "$work/spool/failed/$file" ] || {
    echo "failed/ lacks $file"
    failed=1
  }
done
grep -q "shorter than a booking" "$work/spool/failed/cut.txt.reason" 2>/dev/null || {
  echo "the reason of cut.txt does not name the cut line"
  failed=1
}
stored() {
  python3 - "$work/db/VELMORANT.db" <<'PY'
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("select count(*) from Vkr321Bch").fetchone()[0])
PY
}
[ "$(stored)" = 2 ] || {
  echo "stored: $(stored) bookings, not 2"
  failed=1
}
if [ -n "$done_folder" ]; then
  printf 'VELMORANT           ,%s,01.02.2024\r\n' 00000001 00000002 |
    cmp -s - "$done_folder/good.txt.list" || {
    echo "the list of good.txt is not the two employee-days"
    od -c "$done_folder/good.txt.list" | head
    failed=1
  }
  python3 - "$done_folder/good.txt.json" <<'PY' || failed=1
import json, sys
result = json.load(open(sys.argv[1]))
assert result["exitStatus"] == 0 and result["total"]["written"] == 2, result
PY
  # The same bytes again: every booking a duplicate, and the file is done.
  cp "$done_folder/good.txt" "$work/spool/incoming/again.txt"
  status=0
  "${spool[@]}" --settings "$work/tarvek.ini" --settle 0 drain "$work/spool" >"$work/drain2.out" \
    2>"$work/drain2.err" || status=$?
  [ "$status" -eq 0 ] && [ -f "$done_folder/again.txt" ] &&
    grep -q "existiert schon" "$done_folder/again.txt.out" || {
    echo "the second drain (exit $status) did not find both bookings stored"
    cat "$work/drain2.out" "$work/drain2.err"
    failed=1
  }
  [ "$(stored)" = 2 ] || failed=1
fi
# The scheduled task's drain: the spool and its log given as Windows paths, as the task gives
# them. The log holds each file's line with its time, every path in it with one separator; a log
# past its limit (1 MB) is moved to LOG.1 first.
windows_spool=$(winepath -w "$work/spool" 2>/dev/null)
windows_log=$(winepath -w "$work/tarvek-spool.log" 2>/dev/null)
head -c 1048576 /dev/zero | tr '\0' x >"$work/tarvek-spool.log"
line VELMORANT 00000005 01.02.2024 07:35 >"$work/spool/incoming/logged.txt"
printf '\r\n' >>"$work/spool/incoming/logged.txt"
status=0
"${spool[@]}" --settings "$work/tarvek.ini" --settle 0 --log "$windows_log" drain "$windows_spool" \
  >"$work/drain3.out" 2>"$work/drain3.err" || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/drain3.err" ]; then
  echo "the drain with --log exited $status, or wrote on standard error"
  cat "$work/drain3.out" "$work/drain3.err" "$work/tarvek-spool.log"
  failed=1
fi
[ "$(wc -c <"$work/tarvek-spool.log.1")" -eq 1048576 ] || {
  echo "the full log was not moved to tarvek-spool.log.1"
  failed=1
}
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} tarvek-spool: logged.txt: done, in [A-Z]:/' \
  "$work/tarvek-spool.log" && ! grep -q '\\' "$work/tarvek-spool.log" || {
  echo "the log lacks the line of logged.txt with its time and one separator:"
  cat "$work/tarvek-spool.log"
  failed=1
}
[ "$failed" -eq 0 ] && echo "spool drain under Wine: as it should be"
exit "$failed"
