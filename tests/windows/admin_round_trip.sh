#!/usr/bin/env bash
# tarvek-admin's settings, show and init-db with the Linux programs and, under Wine, with the
# Windows programs, and a run of each build on what the other build wrote:
# - init-db makes the same tables with either program;
# - settings writes the same bytes with either program for the same values (the password given as
#   the first line of standard input, as a scheduled set-up gives it without a console);
# - show prints, with either program and for the file of either, the file's values with the
#   password masked: the Windows output is the Linux output with every LF written as CR LF;
# - tarVek.exe runs with the settings file that the Linux program wrote, on the database that the
#   Windows program made, and the Linux tarVek with the file and the database of the other side;
#   both store the same bookings, and their standard output, recalculation list and exit status
#   agree as in compare_runs.sh.
#
# usage: tests/windows/admin_round_trip.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# Checks that the Windows output $2 is the Linux output $1 with CR LF line ends; $3 names it.
same_with_crlf() {
  if ! sed 's/$/\r/' "$1" | cmp -s - "$2"; then
    echo "$3: the Windows output differs from the Linux output with CR LF line ends"
    diff <(sed 's/$/\r/' "$1" | od -c) <(od -c "$2") | head -20
    failed=1
  fi
}

linux_admin=("$linux/tarvek-admin")
windows_admin=(wine "$windows/tarvek-admin.exe")
password=round-trip-password

# Each side makes its database; the output names each schema's file in it.
"${linux_admin[@]}" init-db "$work/linux-db" VELMORANT WERK1 | sed "s|$work/linux-db|DB|" \
  >"$work/linux-init.out"
"${windows_admin[@]}" init-db "$work/windows-db" VELMORANT WERK1 | sed "s|$work/windows-db|DB|" \
  >"$work/windows-init.out"
same_with_crlf "$work/linux-init.out" "$work/windows-init.out" "init-db"
tables() {
  python3 - "$1" <<'PY'
import sqlite3, sys
for schema in ("VELMORANT", "WERK1"):
    db = sqlite3.connect("%s/%s.db" % (sys.argv[1], schema))
    for (sql,) in db.execute("select sql from sqlite_master where sql is not null order by name"):
        print(schema, sql)
PY
}
cmp -s <(tables "$work/linux-db") <(tables "$work/windows-db") || {
  echo "init-db: the tables differ"
  diff <(tables "$work/linux-db") <(tables "$work/windows-db") | head -20
  failed=1
}

# Each side writes a settings file that names the other side's database, and the Linux program
# writes the Windows program's values once more, which must give the same bytes.
printf '%s\n' "$password" | "${windows_admin[@]}" settings "$work/windows.ini" \
  --net8 "sqlite:$work/linux-db" --schema VELMORANT --login tarvek
printf '%s\n' "$password" | "${linux_admin[@]}" settings "$work/linux.ini" \
  --net8 "sqlite:$work/windows-db" --schema VELMORANT --login tarvek
printf '%s\n' "$password" | "${linux_admin[@]}" settings "$work/linux-same.ini" \
  --net8 "sqlite:$work/linux-db" --schema VELMORANT --login tarvek
cmp "$work/linux-same.ini" "$work/windows.ini" || {
  echo "settings: the Windows program's file differs from the Linux program's for the same values"
  failed=1
}

# Each program shows each file: its values, the password masked.
for side in linux windows; do
  other=windows
  [ "$side" = linux ] || other=linux
  # Either program's file is its account's alone: mode 600 on Linux, and on Windows an access
  # list with the account's one entry, which Wine keeps as a mode for the account and its group
  # (750) but never for others.
  mode=$(stat -c %a "$work/$side.ini")
  case "$side:$mode" in
  linux:600 | windows:?[0-7]0) ;;
  *)
    echo "settings: $side.ini has mode $mode"
    failed=1
    ;;
  esac
  "${linux_admin[@]}" show "$work/$side.ini" >"$work/$side.linux-show.out" 2>/dev/null
  "${windows_admin[@]}" show "$work/$side.ini" >"$work/$side.windows-show.out"
  same_with_crlf "$work/$side.linux-show.out" "$work/$side.windows-show.out" "show of $side.ini"
  printf '%-8s%s\n' NET8 "sqlite:$work/$other-db" SCHEMA VELMORANT LOGIN tarvek PASS '********' |
    cmp -s - "$work/$side.linux-show.out" || {
    echo "show of $side.ini: not the values that settings was given"
    cat "$work/$side.linux-show.out"
    failed=1
  }
done

# The runs, each with the other side's settings file: the Windows program stores into the
# database that it made, the Linux program into its own.
run() {
  local side=$1 settings=$2
  shift 2
  local status=0
  "$@" "$settings" "$here/../../examples/bookings.txt" "$work/$side-list.txt" T1 \
    >"$work/$side-run.out" 2>"$work/$side-run.err" || status=$?
  echo "$status" >"$work/$side-status.txt"
}
run linux "$work/windows.ini" "$linux/tarVek"
run windows "$work/linux.ini" wine "$windows/tarVek.exe"
same_with_crlf "$work/linux-run.out" "$work/windows-run.out" "the run"
cmp -s "$work/linux-status.txt" "$work/windows-status.txt" || {
  echo "the run: exit status $(cat "$work/linux-status.txt") on Linux," \
    "$(cat "$work/windows-status.txt") on Windows"
  failed=1
}
[ "$(cat "$work/linux-status.txt")" = 0 ] || {
  echo "the run failed:"
  cat "$work/linux-run.err"
  failed=1
}
cmp "$work/linux-list.txt" "$work/windows-list.txt" || failed=1
stored() {
  python3 - "$1" <<'PY'
import sqlite3, sys
for schema in ("VELMORANT", "WERK1"):
    db = sqlite3.connect("%s/%s.db" % (sys.argv[1], schema))
    for row in db.execute("select BchPnr, BchVon, substr(BchUhr, 12, 5), BchFkt, BchFcd, BchTxt, "
                          "BchSta, BchErf, BchTrm, BchKst from Vkr321Bch "
                          "order by BchPnr, BchVon, BchUhr"):
        print(schema, *row, sep=" | ")
PY
}
stored "$work/linux-db" >"$work/linux-stored.txt"
stored "$work/windows-db" >"$work/windows-stored.txt"
if [ ! -s "$work/linux-stored.txt" ] || ! cmp -s "$work/linux-stored.txt" "$work/windows-stored.txt"; then
  echo "the run: the bookings stored differ (or none were stored)"
  diff "$work/linux-stored.txt" "$work/windows-stored.txt" | head -20
  failed=1
fi
[ "$failed" = 0 ] && echo "admin_round_trip.sh: settings, show, init-db and the runs agree"
exit "$failed"
