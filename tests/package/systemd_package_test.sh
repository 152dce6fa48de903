#!/usr/bin/env bash
# The Debian package under a real systemd: the machine's own systemd boots as process 1 in
# namespaces of its own (mount, PID, cgroup, UTS, IPC and network: only a loopback of its own), on
# an overlay of the root file system, so that nothing installed or written there reaches this
# machine. In it:
#
# - the package is installed (apt-get install ./PACKAGE.deb): the account, /etc/tarvek with its
#   conffile and the spool folder as docs/spool.md says, nothing enabled;
# - the spool "main" is set up by the lines of docs/spool.md ("Setting it up"), on an embedded
#   database made by tarvek-admin init-db in a folder of the account tarvek, with a recalculation
#   step that appends each list it is given to a log, and tarvek-spool@main is enabled and started;
#   a second spool beside it by the lines for "Another spool NAME";
# - booking files arrive as a collector delivers them: a good one (done/DATE/, its days in the
#   log), one with a bad date in its third booking (failed/, with its reason), the good one again
#   (done/, all duplicates); the unit's journal has the spool's line for each, with its counts and
#   at its priority (journalctl -p warning shows the failed file and not the good ones), and the
#   spool's metrics file passes promtool check metrics (when promtool is installed);
# - systemctl restart, and then an upgrade (dpkg -i of the same package), come in the middle of a
#   file of 600 bookings: the spool runs again, the file ends in done/ with every booking stored
#   once and every day in the log; the upgrade restarts the idle spool too and keeps the site's
#   options;
# - dpkg --remove stops both spools and removes the units' links, keeping the configuration and
#   the spools; dpkg --purge with a file in failed/ then removes /etc/tarvek and keeps
#   /var/spool/tarvek, saying why; installed again, the path unit drains a file, and a purge with
#   failed/ emptied stops it, removes its link and /var/spool/tarvek too.
#
# usage: tests/package/systemd_package_test.sh PACKAGE.deb
#
# Runs as root; the package's dependencies must be installed on this machine (the overlay has
# what it has, and no network). A machine that cannot make the namespaces, mount the overlay or a
# cgroup2 file system, or boot systemd in them skips the test ("skipped: REASON", exit 0). Each
# check prints a line; the last line says PASS or FAIL. A failure shows the units' journal and the
# spool folder and keeps the test's folder (named in the output), whose upper/ holds what the
# inner system wrote. Every wait is bounded; the test takes under two minutes.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 PACKAGE.deb" >&2
  exit 2
fi
package=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
package_name=$(basename "$package")

skip() {
  echo "skipped: $*"
  echo "SKIP: the package under systemd"
  exit 0
}

[ "$(id -u)" = 0 ] || skip "not run as root"
for tool in unshare nsenter pivot_root dpkg-deb timeout; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x /lib/systemd/systemd ] || skip "no systemd (/lib/systemd/systemd) on this machine"
grep -qw overlay /proc/filesystems || skip "the kernel has no overlay file system"
grep -qw cgroup2 /proc/filesystems || skip "the kernel has no cgroup2 file system"

# What the test must leave as it found it on this machine.
machine_state() {
  getent passwd tarvek || echo "no account tarvek"
  dpkg-query -W -f='${Status}\n' tarvek 2>/dev/null || echo "package tarvek unknown"
  for path in /etc/tarvek /var/spool/tarvek /lib/systemd/system/tarvek-spool@.service; do
    if [ -e "$path" ]; then echo "$path exists"; else echo "$path absent"; fi
  done
  find /etc/systemd/system -name 'tarvek-spool*' 2>/dev/null | sort
}
machine_before=$(machine_state)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvek-package-test.XXXXXX")
chmod 0755 "$work"
cgroup=""
unshare_pid=""
init_pid=""
failures=0
finished=no

# Ends the inner systemd (SIGKILL to process 1 of the PID namespace ends every process in it, and
# with the last of them its mounts go), removes the test's cgroup and, unless the test failed, the
# test's folder.
teardown() {
  local status=$?
  if [ "$finished" = no ]; then
    [ -z "$init_pid" ] || ! declare -F show_spool >/dev/null || show_spool
    echo "FAIL: the package under systemd: the test stopped early (${SECONDS} s)"
    [ "$status" -ne 0 ] || status=1
  fi
  if [ -n "$init_pid" ] && kill -0 "$init_pid" 2>/dev/null; then
    kill -KILL "$init_pid" 2>/dev/null || true
  fi
  if [ -n "$unshare_pid" ]; then
    for _ in $(seq 100); do
      kill -0 "$unshare_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$unshare_pid" 2>/dev/null || true
    wait "$unshare_pid" 2>/dev/null || true
  fi
  if [ -n "$cgroup" ] && [ -d "$cgroup" ]; then
    [ -f "$cgroup/cgroup.kill" ] && echo 1 >"$cgroup/cgroup.kill" 2>/dev/null || true
    for _ in $(seq 50); do
      find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
      [ -d "$cgroup" ] || break
      sleep 0.1
    done
    [ -d "$cgroup" ] && echo "the cgroup $cgroup could not be removed"
  fi
  if [ "$finished" = yes ] && [ "$failures" -eq 0 ]; then
    rm -rf "$work"
  elif [ "$finished" != skipped ]; then
    echo "the test's folder is kept: $work"
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT TERM

# A cgroup of the test's own in the cgroup2 hierarchy, which becomes the root of the inner
# systemd's cgroup namespace: its units' cgroups are made below it and go with it.
cgroup2_root=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
if [ -z "$cgroup2_root" ]; then
  finished=skipped
  skip "no cgroup2 hierarchy is mounted on this machine"
fi
own=$(sed -n 's/^0:://p' /proc/self/cgroup)
cgroup="$cgroup2_root${own%/}/tarvek-package-test.$$"
mkdir "$cgroup" 2>/dev/null || {
  cgroup=""
  finished=skipped
  skip "cannot make a cgroup in $cgroup2_root${own%/}"
}

# Process 1 of the namespaces: the overlay of / (its upper layer in the test's folder, or on a
# tmpfs where the kernel refuses that), the API file systems, a /dev of a few devices, and a
# pivot_root into the overlay, then systemd. sysinit.target alone is started: none of this
# machine's own services run (its database server, its timers), only the journal and what the
# test starts. A step that fails writes its reason to boot.failed.
boot_script='
set -u
work=$1
fail() { echo "$*" >"$work/boot.failed"; exit 1; }
root=$work/root
mkdir -p "$work/upper" "$work/overlay-work" "$root"
mount --make-rprivate / || fail "cannot make the mounts private"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>/dev/null; then
  mkdir -p "$work/layer"
  mount -t tmpfs -o mode=0755 tmpfs "$work/layer" || fail "cannot mount a tmpfs"
  mkdir -p "$work/layer/upper" "$work/layer/work"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/layer/upper,workdir=$work/layer/work" "$root" ||
    fail "cannot mount an overlay of / (on the disk or on a tmpfs)"
fi
mount -t proc proc "$root/proc" || fail "cannot mount /proc"
mount --bind "$root/proc/sys" "$root/proc/sys" && mount -o remount,bind,ro "$root/proc/sys" ||
  fail "cannot make /proc/sys read-only"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys" || fail "cannot mount /sys"
mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$root/sys/fs/cgroup" || fail "cannot mount cgroup2"
mount -t tmpfs -o mode=0755,nosuid tmpfs "$root/dev" || fail "cannot mount /dev"
for device in null zero full random urandom tty; do
  touch "$root/dev/$device" && mount --bind "/dev/$device" "$root/dev/$device" ||
    fail "cannot bind /dev/$device"
done
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts" || fail "cannot mount devpts"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm" || fail "cannot mount /dev/shm"
mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$root/run" || fail "cannot mount /run"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp" || fail "cannot mount /tmp"
cd "$root" && pivot_root . . && umount -l . || fail "cannot pivot_root into the overlay"
cd /
export container=tarvek-package-test
exec /lib/systemd/systemd --unit=sysinit.target --log-target=journal --show-status=no
'

namespaces=(--mount --pid --cgroup --uts --ipc --net --fork --mount-proc)
unshare "${namespaces[@]}" true 2>"$work/unshare.err" ||
  { finished=skipped; skip "unshare cannot make the namespaces: $(head -c 300 "$work/unshare.err")"; }

echo "== booting systemd in namespaces of its own; the test's folder: $work"
# The shell moves itself into the test's cgroup before unshare makes the cgroup namespace.
bash -c 'echo $$ >"$1/cgroup.procs" || exit 1; shift; exec "$@"' start "$cgroup" \
  unshare "${namespaces[@]}" bash -c "$boot_script" boot "$work" \
  </dev/null >"$work/systemd.console" 2>&1 &
unshare_pid=$!

# Process 1 of the namespaces, seen from here, once it runs systemd.
for _ in $(seq 100); do
  [ -e "$work/boot.failed" ] && break
  kill -0 "$unshare_pid" 2>/dev/null || break
  child=$(awk '{ print $1 }' "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null || true)
  case "$(readlink "/proc/${child:-0}/exe" 2>/dev/null)" in
    */systemd/systemd)
      init_pid=$child
      break
      ;;
  esac
  sleep 0.1
done
if [ -z "$init_pid" ]; then
  reason=$(cat "$work/boot.failed" 2>/dev/null || echo "systemd did not start")
  cat "$work/systemd.console"
  finished=skipped
  skip "$reason"
fi

# A command in the inner system, with a clean environment and a time limit.
inner_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
inner() {
  timeout 120 nsenter -t "$init_pid" -m -u -i -n -p -C -- \
    env -i PATH="$inner_path" LANG=C.UTF-8 HOME=/root TERM=dumb SYSTEMD_PAGER= \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# The inner system's files, read and written from here.
inside=/proc/$init_pid/root

state=""
for _ in $(seq 600); do
  state=$(inner systemctl is-system-running 2>/dev/null || true)
  case "$state" in running | degraded) break ;; esac
  sleep 0.1
done
case "$state" in
  running | degraded) echo "systemd $(inner systemctl --version | head -n 1 | cut -d' ' -f2) runs: $state" ;;
  *)
    cat "$work/systemd.console"
    inner journalctl -b --no-pager 2>/dev/null | tail -n 40 || true
    finished=skipped
    skip "systemd did not finish booting in 60 s (state: ${state:-none})"
    ;;
esac

# --- checks -------------------------------------------------------------------------------------

check() { # DESCRIPTION COMMAND...: runs the command (a shell function too) and reports it
  local description=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then
    echo "ok: $description"
  else
    echo "FAILED: $description"
    sed 's/^/    /' "$work/check.out" | head -n 40
    failures=$((failures + 1))
  fi
}
is() { # FOUND EXPECTED
  [ "$1" = "$2" ] || {
    echo "expected: $2"
    echo "found:    $1"
    return 1
  }
}
# Waits up to SECONDS for COMMAND (a shell function too) to succeed.
wait_for() { # SECONDS COMMAND...
  local tenths=$(($1 * 10))
  shift
  for _ in $(seq "$tenths"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@"
}
# What the unit and the spool show when something went wrong.
show_spool() {
  echo "--- systemctl status tarvek-spool*"
  inner systemctl status --no-pager --lines=0 'tarvek-spool*' 2>&1 || true
  echo "--- journalctl -u tarvek-spool*"
  inner journalctl -u 'tarvek-spool*' --no-pager 2>&1 | tail -n 60 || true
  echo "--- /var/spool/tarvek"
  inner find /var/spool/tarvek -printf '%M %u:%g %8s %p\n' 2>&1 | sort -k 4 | head -n 80 || true
}
# A failure after which the test cannot go on; the exit shows the spool (teardown).
fail_now() {
  echo "FAILED: $*"
  failures=$((failures + 1))
  exit 1
}

spool=/var/spool/tarvek/main
database=/var/lib/tarvek/db/WERK1.db
recalc_log=/var/lib/tarvek/recalc.log
owner_mode() { inner stat -c '%U:%G %a' "$@" | tr '\n' ' ' | sed 's/ $//'; }
unit_state() { inner systemctl is-active "$1" || true; }
main_pid() { inner systemctl show -P MainPID tarvek-spool@main; }
query() { # SQL: the first column of the first row, from the spool's database
  if inner sh -c 'command -v sqlite3' >/dev/null; then
    inner sqlite3 "$database" "$1"
  else
    inner python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])' "$database" "$1"
  fi
}
stored() { query "select count(*) from Vkr321Bch"; }
unit_links() { inner find /etc/systemd/system -name 'tarvek-spool*'; }
loaded_units() { inner systemctl list-units --all --plain --no-legend 'tarvek-spool*'; }
nothing_from() { # COMMAND...: succeeds when the command prints nothing
  local output
  output=$("$@" 2>&1 || true)
  [ -z "$output" ] || {
    echo "$output"
    return 1
  }
}

# A booking line of the file format (docs/files.md).
line() { # PNR DATE TIME
  printf '%-20s%-8s%-10s%-5s%5s%-3s%s\r\n' WERK1 "$1" "$2" "$3" 1 K01 "Halle 3"
}
# The recalculation list's line of a booking's employee-day.
list_line() { # PNR DATE
  printf '%-20s,%s,%s\n' WERK1 "$1" "$2"
}
# Days (list lines) that the recalculation log lacks.
days_missing() { # LINES
  comm -23 <(printf '%s\n' "$1" | sort -u) <(inner cat "$recalc_log" | tr -d '\r' | sort -u)
}
has_days() { nothing_from days_missing "$1"; }
# Puts a booking file into incoming/ as a collector does: written under a name that the spool
# leaves alone, then renamed. The folder's group (set-group-ID) lets the spool's account read it.
deliver() { # FILE NAME
  inner sh -c 'umask 027 && cat >"$1/.$2.part" && mv "$1/.$2.part" "$1/$2"' deliver \
    "$spool/incoming" "$2" <"$1"
}
done_file() { # NAME: its path in done/DATE/, if it is there
  inner sh -c 'ls -d "$1"/done/*/"$2" 2>/dev/null' done_file "$spool" "$1"
}
failed_file() { inner test -f "$spool/failed/$1.reason"; }

# --- the account and folders this machine has already are not the package's ---------------------
# The inner system starts as this machine is: a trace of an earlier installation here (an account
# tarvek left by a purge, say) is removed in it, so that the package makes everything itself.
if inner getent passwd tarvek >/dev/null; then
  echo "this machine has an account tarvek; the test's system starts without it"
  inner userdel tarvek >/dev/null 2>&1 || true
fi
if inner getent group tarvek >/dev/null; then inner groupdel tarvek >/dev/null 2>&1 || true; fi
if inner dpkg-query -W -f='${Status}' tarvek 2>/dev/null | grep -q "ok installed"; then
  echo "this machine has the package installed; the test's system starts without it"
  inner dpkg --purge tarvek >/dev/null
fi
inner rm -rf /etc/tarvek /var/spool/tarvek /var/lib/tarvek
# A policy-rc.d that forbids starting services (as container images have) would keep the
# maintainer scripts from stopping and restarting the spools: a machine that runs services has none.
if inner test -e /usr/sbin/policy-rc.d; then
  echo "this machine has /usr/sbin/policy-rc.d; the test's system runs without it"
  inner rm -f /usr/sbin/policy-rc.d
fi
# man-db's index of the manual pages is not rebuilt at every dpkg run (its debconf answer
# man-db/auto-update false), which would take most of the test's time.
inner rm -f /var/lib/man-db/auto-update

# --- installation -------------------------------------------------------------------------------
# The line of docs/spool.md. The package's dependencies are installed on this machine, so apt
# fetches nothing; the system has no network but its own loopback anyway.
echo "== ${SECONDS} s: installation: apt-get install ./$package_name"
cp "$package" "$inside/root/$package_name"
inner sh -c 'cd /root && apt-get install -y "./$1"' install "$package_name" </dev/null >"$work/install.log" 2>&1 || {
  # apt may want what this machine lacks offline; dpkg installs the same package.
  echo "apt-get could not install it offline ($(tail -n 1 "$work/install.log")); dpkg -i instead"
  inner dpkg -i "/root/$package_name" </dev/null >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    fail_now "dpkg -i $package_name"
  }
}
check "the package is installed" is "$(inner dpkg-query -W -f='${Status}' tarvek)" \
  "install ok installed"
check "the account tarvek: a system account without a shell, home /var/spool/tarvek" \
  is "$(inner getent passwd tarvek | awk -F: '{ print ($3 < 1000 ? "system" : "user") ":" $6 ":" $7 }')" \
  "system:/var/spool/tarvek:/usr/sbin/nologin"
check "/etc/tarvek: root:tarvek 750" is "$(owner_mode /etc/tarvek)" "root:tarvek 750"
check "/etc/tarvek/spool-main.conf is a conffile" \
  grep -q "/etc/tarvek/spool-main.conf" <<<"$(inner dpkg-query -W -f='${Conffiles}' tarvek)"
check "$spool: tarvek:tarvek 750, incoming/ 2770" \
  is "$(owner_mode /var/spool/tarvek $spool $spool/incoming)" \
  "tarvek:tarvek 750 tarvek:tarvek 750 tarvek:tarvek 2770"
check "systemd knows the units" \
  inner systemctl cat tarvek-spool@main.service tarvek-spool-drain@main.path tarvek-spool-drain@main.service
check "nothing of the package is enabled" nothing_from unit_links
check "nothing of the package runs" nothing_from loaded_units

# --- the set-up of docs/spool.md, line by line, on an embedded database --------------------------
echo "== ${SECONDS} s: setting up the spool main (docs/spool.md), on an embedded database"
# The database: a folder the account owns, its files made by it.
inner install -d -o tarvek -g tarvek -m 750 /var/lib/tarvek /var/lib/tarvek/db
inner runuser -u tarvek -- tarvek-admin init-db /var/lib/tarvek/db WERK1 >"$work/init-db.log" 2>&1 ||
  { cat "$work/init-db.log"; fail_now "tarvek-admin init-db"; }
inner sh -c "printf '%s\n' 'the password' | tarvek-admin settings /etc/tarvek/tarvek.ini \
  --net8 sqlite:/var/lib/tarvek/db --schema WERK1 --login tarvek" >"$work/settings.log" 2>&1 ||
  { cat "$work/settings.log"; fail_now "tarvek-admin settings"; }
inner chown tarvek:tarvek /etc/tarvek/tarvek.ini
check "/etc/tarvek/tarvek.ini: tarvek:tarvek 600" is "$(owner_mode /etc/tarvek/tarvek.ini)" \
  "tarvek:tarvek 600"
check "runuser -u tarvek -- tarvek-admin check /etc/tarvek/tarvek.ini" \
  inner runuser -u tarvek -- tarvek-admin check /etc/tarvek/tarvek.ini
# The recalculation step that the shipped options name: it appends the list it is given to a log.
inner sh -c 'cat >/usr/local/bin/recalc && chmod 755 /usr/local/bin/recalc' <<'RECALC'
#!/bin/sh
# The recalculation step: appends the list it is given to a log.
cat "$1" >>/var/lib/tarvek/recalc.log
RECALC
# "editor /etc/tarvek/spool-main.conf": a settle time of one second, and the metrics in a file.
metrics=/var/lib/tarvek/tarvek-main.prom
inner sed -i -E "s|^(TARVEK_SPOOL_OPTIONS=\"[^\"]*)\"|\\1 --settle 1 --metrics $metrics\"|" \
  /etc/tarvek/spool-main.conf
options=$(inner grep '^TARVEK_SPOOL_OPTIONS=' /etc/tarvek/spool-main.conf)
echo "    $options"
check "the options name the settings, the step and the settle time" \
  grep -q -- "--settings /etc/tarvek/tarvek.ini .*--then /usr/local/bin/recalc --settle 1 --metrics $metrics\"" \
  <<<"$options"
inner systemctl enable --now tarvek-spool@main >"$work/enable.log" 2>&1 ||
  { cat "$work/enable.log"; fail_now "systemctl enable --now tarvek-spool@main"; }
check "systemctl is-active tarvek-spool@main: active" is "$(unit_state tarvek-spool@main)" active
check "enabled: multi-user.target wants it" \
  inner test -L /etc/systemd/system/multi-user.target.wants/tarvek-spool@main.service
inner systemctl status --no-pager tarvek-spool@main >"$work/status.txt" 2>&1 || true
sed -n '1,8p' "$work/status.txt" | sed 's/^/    /'
check "systemctl status: running, with a status line" \
  grep -q 'Status: "' <(grep -A20 'Active: active (running)' "$work/status.txt")
check "the spool runs as the account tarvek" is "$(inner stat -c %U "/proc/$(main_pid)")" tarvek
inner tarvek-spool status "$spool" >"$work/spool-status.txt" 2>&1 || true
sed 's/^/    /' "$work/spool-status.txt"
check "tarvek-spool status $spool: running" grep -q '^running: tarvek-spool' "$work/spool-status.txt"
inner journalctl -u tarvek-spool@main -n 50 --no-pager >"$work/journal.txt" 2>&1 || true
check "journalctl -u tarvek-spool@main -n 50: the start" \
  grep -q 'Started tarvek-spool@main' "$work/journal.txt"
# "Another spool NAME", by its lines in docs/spool.md: the spool second, with the example's options.
inner install -d -o tarvek -g tarvek -m 750 /var/spool/tarvek/second
inner install -d -o tarvek -g tarvek -m 2770 /var/spool/tarvek/second/incoming
inner cp /usr/share/tarvek/examples/spool-main.conf /etc/tarvek/spool-second.conf
inner systemctl enable --now tarvek-spool@second >"$work/enable-second.log" 2>&1 ||
  { cat "$work/enable-second.log"; fail_now "systemctl enable --now tarvek-spool@second"; }
check "tarvek-spool@second runs beside tarvek-spool@main" \
  is "$(unit_state tarvek-spool@main) $(unit_state tarvek-spool@second)" "active active"

# --- booking files: good, bad, the good one again -----------------------------------------------
echo "== ${SECONDS} s: booking files into $spool/incoming"
{
  line 00001001 01.02.2024 07:02
  line 00001001 01.02.2024 16:31
  line 00001002 01.02.2024 06:58
  line 00001002 02.02.2024 07:01
  line 00001003 02.02.2024 07:15
} >"$work/good.txt"
{
  line 00002001 01.02.2024 07:00
  line 00002002 01.02.2024 07:00
  line 00002003 32.01.2024 07:00
  line 00002004 01.02.2024 07:00
} >"$work/bad.txt"
good_days=$(list_line 00001001 01.02.2024; list_line 00001002 01.02.2024
  list_line 00001002 02.02.2024; list_line 00001003 02.02.2024)

day_before=$(inner date +%F)
deliver "$work/good.txt" good.txt
wait_for 30 done_file good.txt >/dev/null || fail_now "good.txt did not reach done/DATE/ in 30 s"
day_after=$(inner date +%F)
folder=$(dirname "$(done_file good.txt)")
echo "    good.txt is in $folder"
check "done/DATE/ is today's date" grep -qxF -e "$day_before" -e "$day_after" <<<"${folder##*/}"
for record in good.txt.list good.txt.out good.txt.err good.txt.json good.txt.then.out; do
  check "done/DATE/$record" inner test -f "$folder/$record"
done
check "the 5 bookings of good.txt are stored" is "$(stored)" 5
check "the recalculation log holds the 4 days of good.txt, once each" \
  is "$(inner cat "$recalc_log" | tr -d '\r' | sort)" "$(sort <<<"$good_days")"

deliver "$work/bad.txt" bad.txt
wait_for 30 failed_file bad.txt || fail_now "bad.txt did not reach failed/ in 30 s"
check "failed/bad.txt with its records" \
  inner sh -c "cd $spool/failed && test -f bad.txt && test -f bad.txt.out && test -f bad.txt.json"
reason=$(inner cat "$spool/failed/bad.txt.reason")
echo "    reason: $reason"
check "the reason names the third booking and the bad date" grep -q "^booking 3: .*day of month" <<<"$reason"
check "the two bookings before it are stored, none after it" is "$(stored)" 7
check "the days of bad.txt's two stored bookings reached the step before it went to failed/" \
  is "$(inner cat "$recalc_log" | tr -d '\r' | sort)" \
  "$( (echo "$good_days"; inner cat "$spool/failed/bad.txt.list" | tr -d '\r') | sort)"
check "failed/bad.txt.list holds those two days" is "$(inner cat "$spool/failed/bad.txt.list" | wc -l)" 2

deliver "$work/good.txt" again.txt
wait_for 30 done_file again.txt >/dev/null || fail_now "again.txt did not reach done/DATE/ in 30 s"
folder=$(dirname "$(done_file again.txt)")
check "again.txt: every booking a duplicate" \
  is "$(inner grep -c 'existiert schon' "$folder/again.txt.out")" 5
check "nothing more is stored" is "$(stored)" 7
check "incoming/ and work/ are empty" nothing_from inner find "$spool/incoming" "$spool/work" -mindepth 1
inner journalctl -u tarvek-spool@main --no-pager >"$work/journal.txt" 2>&1 || true
check "the journal of tarvek-spool@main: good.txt done, with its counts" \
  grep -qF "]: good.txt: done, in $folder/good.txt: 5 written, 0 duplicates," "$work/journal.txt"
check "the journal of tarvek-spool@main: bad.txt failed, with its reason" \
  grep -qF "]: bad.txt: failed, in $spool/failed/bad.txt: $reason" "$work/journal.txt"
check "the journal of tarvek-spool@main: again.txt done, all duplicates" \
  grep -qF "]: again.txt: done, in $folder/again.txt: 0 written, 5 duplicates," "$work/journal.txt"
# The priorities: the journal shows the failed file at warning, the good ones at info alone.
inner journalctl -u tarvek-spool@main -p warning --no-pager >"$work/journal-warning.txt" 2>&1 || true
sed 's/^/    /' "$work/journal-warning.txt"
check "journalctl -p warning: bad.txt failed" grep -qF "]: bad.txt: failed, in " \
  "$work/journal-warning.txt"
check "journalctl -p warning: neither good.txt nor again.txt" \
  nothing_from grep -E "]: (good|again)\.txt: " "$work/journal-warning.txt"
inner journalctl -u tarvek-spool@main -p info..info -o verbose --no-pager \
  >"$work/journal-info.txt" 2>&1 || true
check "journalctl -p info..info: good.txt's line, at priority 6" \
  grep -qF "MESSAGE=good.txt: done, in $folder/good.txt" "$work/journal-info.txt"
# The metrics file, as the node exporter's textfile collector reads it.
inner cat "$metrics" >"$work/tarvek-main.prom" 2>/dev/null || true
check "the metrics file: two files done, one in failed/" \
  grep -qx -e 'tarvek_spool_files_total{outcome="done"} 2' "$work/tarvek-main.prom"
check "the metrics file: tarvek_spool_failed_files 1" \
  grep -qx 'tarvek_spool_failed_files 1' "$work/tarvek-main.prom"
if command -v promtool >/dev/null; then
  check "promtool check metrics $metrics" sh -c 'promtool check metrics <"$1"' check \
    "$work/tarvek-main.prom"
else
  echo "    promtool is not installed: the metrics file is not checked by it"
fi

# --- a restart, and an upgrade, while a long file is transferred --------------------------------
# A file of 600 bookings, 30 employees on 20 days from DAY: each booking an employee-day of its
# own, the first employee's number FIRST. With the pause before each new booking it takes some
# 10 s. Its bookings and days, counted by its numbers.
long_file() { # FIRST MONTH
  local day employee
  for day in $(seq -w 1 20); do
    for employee in $(seq "$1" $(($1 + 29))); do line "0000$employee" "$day.$2.2024" 08:00; done
  done
}
long_days() { # FIRST MONTH
  local day employee
  for day in $(seq -w 1 20); do
    for employee in $(seq "$1" $(($1 + 29))); do list_line "0000$employee" "$day.$2.2024"; done
  done
}
long_stored() { query "select count(*) from Vkr321Bch where BchPnr like '0000${1:0:2}%'"; }
long_distinct() {
  query "select count(*) from (select distinct BchPnr, BchVon, BchUhr from Vkr321Bch where BchPnr like '0000${1:0:2}%')"
}
long_started() { [ "$(long_stored "$1")" -ge 50 ]; }
# Delivers the long file NAME, and once 50 of its bookings are stored runs COMMAND (a restart of
# the spool, by hand or by the package); then checks that the spool runs again as another process
# and that the file ends in done/ with every booking stored once and every day in the log.
interrupt_long_file() { # NAME FIRST MONTH COMMAND...
  local name=$1 first=$2 month=$3 before after old_pid
  shift 3
  long_file "$first" "$month" >"$work/$name"
  deliver "$work/$name" "$name"
  wait_for 30 long_started "$first" || fail_now "$name did not start in 30 s"
  before=$(long_stored "$first")
  old_pid=$(main_pid)
  "$@"
  after=$(long_stored "$first")
  echo "    stored of $name: $before when the restart was asked for, $after once the spool ran again"
  check "the restart came in the middle of $name" test "$after" -lt 600
  check "the spool runs again, as another process" \
    is "$(unit_state tarvek-spool@main) $(main_pid)" "active $(main_pid | grep -vx "$old_pid")"
  wait_for 90 done_file "$name" >/dev/null || fail_now "$name did not reach done/DATE/ in 90 s"
  check "every booking of $name is stored once" \
    is "$(long_stored "$first") $(long_distinct "$first")" "600 600"
  check "the recalculation log holds every day of $name" has_days "$(long_days "$first" "$month")"
}

echo "== ${SECONDS} s: systemctl restart tarvek-spool@main during a file of 600 bookings"
interrupt_long_file long.txt 3001 03 inner systemctl restart tarvek-spool@main
inner journalctl -u tarvek-spool@main --no-pager >"$work/journal.txt" 2>&1 || true
check "the journal shows the stop and the new start" \
  is "$(grep -c 'Started tarvek-spool@main' "$work/journal.txt")" 2

# dpkg -i of the same package: an upgrade to the maintainer scripts, which restart the spool.
echo "== ${SECONDS} s: upgrade (dpkg -i $package_name again) during a file of 600 bookings"
conf_before=$(inner cat /etc/tarvek/spool-main.conf)
upgrade() {
  inner dpkg -i "/root/$package_name" </dev/null >"$work/upgrade.log" 2>&1 ||
    { cat "$work/upgrade.log"; fail_now "dpkg -i (upgrade)"; }
}
second_pid=$(inner systemctl show -P MainPID tarvek-spool@second)
interrupt_long_file upgrade.txt 4001 04 upgrade
check "the idle spool second was restarted too" \
  is "$(unit_state tarvek-spool@second) $(inner systemctl show -P MainPID tarvek-spool@second | grep -vx "$second_pid")" \
  "active $(inner systemctl show -P MainPID tarvek-spool@second)"
check "/etc/tarvek/spool-main.conf is as the test edited it" \
  is "$(inner cat /etc/tarvek/spool-main.conf)" "$conf_before"
check "/etc/tarvek and the settings file kept their owners and modes" \
  is "$(owner_mode /etc/tarvek /etc/tarvek/tarvek.ini)" "root:tarvek 750 tarvek:tarvek 600"
check "the unit is still enabled" inner systemctl is-enabled tarvek-spool@main

# --- removal, then purge, with a file in failed/: the spool folder is kept ----------------------
echo "== ${SECONDS} s: dpkg --remove tarvek"
inner dpkg --remove tarvek </dev/null >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; fail_now "dpkg --remove"; }
check "both spools are stopped" \
  is "$(unit_state tarvek-spool@main) $(unit_state tarvek-spool@second)" "inactive inactive"
check "no link of the units is left in /etc/systemd/system" nothing_from unit_links
check "no unit of the package is loaded" nothing_from loaded_units
check "the configuration is kept: the settings and both spools' options" \
  inner test -f /etc/tarvek/tarvek.ini -a -f /etc/tarvek/spool-main.conf -a -f /etc/tarvek/spool-second.conf
check "the spools are kept" inner test -f "$spool/failed/bad.txt" -a -d /var/spool/tarvek/second

echo "== ${SECONDS} s: dpkg --purge tarvek, with bad.txt in failed/"
inner dpkg --purge tarvek </dev/null >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail_now "dpkg --purge"; }
sed 's/^/    /' "$work/purge.log"
check "/etc/tarvek is gone" inner test ! -e /etc/tarvek
check "/var/spool/tarvek is kept, with failed/bad.txt" inner test -f "$spool/failed/bad.txt"
check "the purge says why it is kept" grep -q "/var/spool/tarvek is kept" "$work/purge.log"
check "the account tarvek is kept" inner getent passwd tarvek

# --- reinstalled, the path unit enabled, failed/ emptied: a purge removes the spool folder -------
echo "== ${SECONDS} s: installed again, tarvek-spool-drain@main.path enabled, failed/ emptied, purged"
inner dpkg -i "/root/$package_name" </dev/null >"$work/reinstall.log" 2>&1 ||
  { cat "$work/reinstall.log"; fail_now "dpkg -i after the purge"; }
check "/etc/tarvek: root:tarvek 750 again, with spool-main.conf" \
  is "$(owner_mode /etc/tarvek /etc/tarvek/spool-main.conf)" "root:tarvek 750 root:root 644"
check "the spool kept its files" inner test -f "$spool/failed/bad.txt"
# The purge took the settings: they are written again, and the spool is served by the path unit.
inner sh -c "printf '%s\n' 'the password' | tarvek-admin settings /etc/tarvek/tarvek.ini \
  --net8 sqlite:/var/lib/tarvek/db --schema WERK1 --login tarvek" >"$work/settings.log" 2>&1 ||
  { cat "$work/settings.log"; fail_now "tarvek-admin settings"; }
inner chown tarvek:tarvek /etc/tarvek/tarvek.ini
inner sed -i -E 's|^(TARVEK_SPOOL_OPTIONS="[^"]*)"|\1 --settle 1"|' /etc/tarvek/spool-main.conf
inner systemctl enable --now tarvek-spool-drain@main.path >"$work/enable-path.log" 2>&1 ||
  { cat "$work/enable-path.log"; fail_now "systemctl enable --now tarvek-spool-drain@main.path"; }
check "the path unit waits" is "$(unit_state tarvek-spool-drain@main.path)" active
check "the service is not running" is "$(unit_state tarvek-spool@main)" inactive
deliver "$work/good.txt" by-path.txt
wait_for 40 done_file by-path.txt >/dev/null || fail_now "by-path.txt did not reach done/DATE/ in 40 s"
drain_ended() { is "$(unit_state tarvek-spool-drain@main.service)" inactive; }
wait_for 30 drain_ended || true
check "the drain it started ended, after its pause, with 0" \
  is "$(unit_state tarvek-spool-drain@main.service) $(inner systemctl show -P ExecMainStatus tarvek-spool-drain@main.service)" \
  "inactive 0"
check "by-path.txt: every booking a duplicate" \
  is "$(inner sh -c "grep -c 'existiert schon' $spool/done/*/by-path.txt.out")" 5
check "the path unit waits again" is "$(unit_state tarvek-spool-drain@main.path)" active
check "no unit failed" nothing_from inner systemctl --failed --plain --no-legend
# failed/ emptied, as a site does once it has seen to the file.
inner sh -c "rm -f $spool/failed/*"
inner dpkg --purge tarvek </dev/null >"$work/purge2.log" 2>&1 ||
  { cat "$work/purge2.log"; fail_now "dpkg --purge"; }
sed 's/^/    /' "$work/purge2.log"
check "the path unit is stopped" is "$(unit_state tarvek-spool-drain@main.path)" inactive
check "no link of the units is left in /etc/systemd/system" nothing_from unit_links
check "/etc/tarvek is gone" inner test ! -e /etc/tarvek
check "/var/spool/tarvek is gone" inner test ! -e /var/spool/tarvek
check "the purge said nothing of keeping it" nothing_from grep "is kept" "$work/purge2.log"
check "the package is gone" is "$(inner dpkg-query -W -f='${Status}' tarvek 2>/dev/null || true)" ""
check "no unit of the package is loaded" nothing_from loaded_units

# --- this machine is as it was ------------------------------------------------------------------
[ "$failures" -eq 0 ] || show_spool
kill -KILL "$init_pid" 2>/dev/null || true
wait "$unshare_pid" 2>/dev/null || true
init_pid=""
check "this machine is as it was (account, package, /etc/tarvek, /var/spool/tarvek, units)" \
  is "$(machine_state)" "$machine_before"
finished=yes
if [ "$failures" -eq 0 ]; then
  echo "PASS: the package under systemd (${SECONDS} s)"
else
  echo "FAIL: the package under systemd: $failures checks failed (${SECONDS} s)"
  exit 1
fi
