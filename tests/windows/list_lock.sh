#!/usr/bin/env bash
# The recalculation list's lock under Wine: while a first run of tarVek.exe works through 1000 new
# bookings (15 ms each), second runs on the same list, through each name that Wine gives the file,
# must exit with 255 before they connect, naming the lock on standard error, and the first run must
# finish with its whole list. Both runs are Windows processes of the same Wine configuration, so the
# same wineserver holds the lock for one and refuses it to the other.
#
# usage: tests/windows/list_lock.sh WINDOWS_BUILD
set -euo pipefail
windows=$(cd "$1" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
first=""
# A failure while the first run works leaves no Wine process behind.
trap '[ -z "$first" ] || kill "$first" 2>/dev/null || true; rm -rf "$work"' EXIT

fail() {
  echo "list_lock.sh: $*"
  exit 1
}

wine "$windows/tarvek-admin.exe" init-db "$work/db" VELMORANT >/dev/null
printf 'lock-password\n' | wine "$windows/tarvek-admin.exe" settings "$work/tarvek.ini" \
  --net8 "sqlite:$work/db" --schema VELMORANT --login tarvek >/dev/null

count=1000
awk -v n=$count 'BEGIN { for (i = 1; i <= n; ++i)
  printf "VELMORANT           %08d01.03.202407:00    1K01Halle 1\n", i }' >"$work/bookings.txt"
awk -v n=$count 'BEGIN { for (i = 1; i <= n; ++i)
  printf "VELMORANT           ,%08d,01.03.2024\r\n", i }' >"$work/expected-list.txt"
: >"$work/tgb.txt"

wine "$windows/tarVek.exe" "$work/tarvek.ini" "$work/bookings.txt" "$work/tgb.txt" T1 \
  >"$work/first.out" 2>"$work/first.err" &
first=$!

# The first run has its list once its mark beside the list holds its process id.
pid=""
for ((waited = 0; waited < 600; ++waited)); do
  [ ! -s "$work/tgb.txt.run" ] || pid=$(sed -n 's/^\([0-9][0-9]*\)$/\1/p' "$work/tgb.txt.run")
  [ -z "$pid" ] || break
  kill -0 "$first" 2>/dev/null ||
    fail "the first run ended before it marked its list: $(cat "$work/first.err")"
  sleep 0.1
done
[ -n "$pid" ] || fail "the first run did not mark its list within a minute"

ln "$work/tgb.txt" "$work/hard.txt"
ln -s "$work/tgb.txt" "$work/soft.txt"
# Each name of the list and what the second run must say: the first run's process id where the
# list's name leads to its mark, the lock alone where it does not (another hard link).
names=(
  "$work/tgb.txt"
  "Z:$(tr / '\134' <<<"$work")\\tgb.txt"
  "$work/TGB.TXT"
  "$work/soft.txt"
  "$work/hard.txt"
)
reasons=(
  "in use by the run with process id $pid (it holds the list's lock)"
  "in use by the run with process id $pid (it holds the list's lock)"
  "in use by the run with process id $pid (it holds the list's lock)"
  "in use by the run with process id $pid (it holds the list's lock)"
  "in use by another run (it holds the list's lock)"
)
# All second runs at once, each with a settings file that does not exist: a second run that
# connected before it looked at the list would say so.
seconds=()
for i in "${!names[@]}"; do
  (
    status=0
    wine "$windows/tarVek.exe" "$work/missing.ini" "$work/bookings.txt" "${names[$i]}" T2 \
      >"$work/second$i.out" 2>"$work/second$i.err" || status=$?
    echo "$status" >"$work/second$i.status"
  ) &
  seconds+=($!)
done
wait "${seconds[@]}"
kill -0 "$first" 2>/dev/null || fail "the first run ended before the second runs were done"
failed=0
for i in "${!names[@]}"; do
  status=$(cat "$work/second$i.status")
  if [ "$status" != 255 ] || [ -s "$work/second$i.out" ] ||
    ! grep -qF "${reasons[$i]}" "$work/second$i.err" || grep -q "settings" "$work/second$i.err"; then
    echo "second run on ${names[$i]}: exit status $status, expected 255 and \"${reasons[$i]}\""
    cat "$work/second$i.out" "$work/second$i.err"
    failed=1
  fi
done

status=0
wait "$first" || status=$?
first=""
[ "$status" = 0 ] || fail "the first run exited with $status: $(cat "$work/first.err")"
tail -n 1 "$work/first.out" | cmp -s - <(printf 'tarVek: Fertig.\r\n') ||
  fail "the first run did not end with its closing line"
cmp "$work/expected-list.txt" "$work/tgb.txt" || fail "the first run's list is not all of its bookings"
leftover=$(find "$work" -maxdepth 1 -name '*.run')
[ -z "$leftover" ] || fail "marks left behind: $leftover"
[ "$failed" = 0 ] || exit 1
echo "list_lock.sh: second runs on the list were refused while the first run finished its list"
