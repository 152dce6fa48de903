#!/usr/bin/env bash
# Runs a transfer on the embedded database: creates two schemas, writes a settings file, seeds a
# translation and one booking that is already stored, transfers examples/bookings.txt and shows the
# outcome.
#
# usage: run_example.sh [PROGRAM_DIR [WORK_DIR]]
#
# PROGRAM_DIR holds tarVek and tarvek-admin: a build folder (by default build/ beside the sources)
# or the folder they were installed into (/usr/bin). WORK_DIR receives the example's database and
# files; it is made afresh at every run, and defaults to PROGRAM_DIR/example for a build folder
# and to ./tarvek-example otherwise. Needs python3 to seed the database. A folder of the Windows
# programs (tarVek.exe) runs them through Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
if [ $# -ge 2 ]; then
  work=$2
elif [ -f "$build/CMakeCache.txt" ]; then
  work="$build/example"
else
  work="$PWD/tarvek-example"
fi
tarvek=("$build/tarVek")
admin=("$build/tarvek-admin")
if [ -e "$build/tarVek.exe" ]; then
  export WINEDEBUG=${WINEDEBUG:--all}
  tarvek=(wine "$build/tarVek.exe")
  admin=(wine "$build/tarvek-admin.exe")
fi

# The folder is emptied only when it is one that this script made.
if [ -e "$work" ] && [ -n "$(ls -A "$work")" ] && [ ! -e "$work/.tarvek-example" ]; then
  echo "run_example.sh: $work is not empty and not an example folder; choose another" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work/db"
work=$(cd "$work" && pwd)
touch "$work/.tarvek-example"
"${admin[@]}" init-db "$work/db" VELMORANT WERK1
printf 'example-password\n' |
  "${admin[@]}" settings "$work/tarvek.ini" --net8 "sqlite:$work/db" --schema VELMORANT --login tarvek

# In WERK1 the function code K01 is booked as G01, and one booking of 01.02.2024 is stored already.
python3 - "$work/db/WERK1.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("insert into Vkr131FcdUeb (FcdOld, FcdNew) values ('K01', 'G01')")
db.execute("insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt, BchFcd, BchSta, BchErf) "
           "values ('00001002', '2024-02-01 00:00:00', '2024-02-01 06:58:00', 1, 'G01', 1, 'SEED')")
db.commit()
PY

cp "$here/bookings.txt" "$work/bookings.txt"
cat <<'CASES'
== the bookings of examples/bookings.txt, and what each shows
1  WERK1 00001001 01.02.2024 07:02 K01  translated to G01 and stored; its day is listed
2  WERK1 00001001 01.02.2024 16:31 K01  the same employee-day again: stored, the day listed once
3  WERK1 00001002 01.02.2024 06:58 K01  stored already: a duplicate, shown in an error block
4  DBO   00002001 01.02.2024 07:15 D01  the schema DBO stands for the settings' schema VELMORANT
5  LAGER 00003001 01.02.2024 05:45 K01  a schema that does not exist: not stored, the run goes on
6  WERK1 00001001 02.02.2024 07:01 P1   no translation for P1: stored as it is, no cost centre
CASES
echo "== tarVek $work/tarvek.ini $work/bookings.txt $work/tgb.txt TERMINAL01"
status=0
"${tarvek[@]}" "$work/tarvek.ini" "$work/bookings.txt" "$work/tgb.txt" TERMINAL01 || status=$?
echo "== exit status $status"
echo "== recalculation list $work/tgb.txt"
cat "$work/tgb.txt"
echo "== bookings stored in WERK1 and VELMORANT (NULL: no value)"
python3 - "$work/db" <<'PY'
import sqlite3, sys
for schema in ("WERK1", "VELMORANT"):
    db = sqlite3.connect("%s/%s.db" % (sys.argv[1], schema))
    for row in db.execute("select BchPnr, BchVon, substr(BchUhr, 12, 5), BchFkt, BchFcd, BchTrm, "
                          "BchKst from Vkr321Bch order by BchPnr, BchVon, BchUhr"):
        print(schema, *("NULL" if value is None else value for value in row), sep=" | ")
PY
