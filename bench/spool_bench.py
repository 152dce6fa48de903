#!/usr/bin/env python3
"""How soon tarvek-spool watch takes a file, and what an idle watch costs.

usage: spool_bench.py [--build DIR] [--repeat N] [--idle SECONDS]

The script sets up an embedded database with the schema WERK1, a settings file and a spool
folder, and starts `tarvek-spool --settings FILE --settle 0 watch SPOOL` (nothing else runs on the
folder).

(a) Taking a file: --repeat times (20), a booking file of one booking is written under a temporary
name in incoming/ and renamed into place, as a collector does; the script then looks every 5 ms
for the file to leave incoming/ (the spool's rename into work/, right before its run of tarVek
starts) and reports the delay from its own rename to the look that found it gone: min, median and
max. It waits for the file to reach done/ before the next, so that each file meets an idle watch.
Target: at most 2 s.

(b) Idle: once the last file is done and a second has passed, the watch is left alone for --idle
seconds (30). The script reports the processor time it used meanwhile (utime + stime from
/proc/PID/stat, in clock ticks) and how often it woke (the growth of voluntary_ctxt_switches and
nonvoluntary_ctxt_switches in /proc/PID/status). Target: no measurable processor time. The watch
also wakes once a minute to save its counters, which may fall into the window.
"""
import argparse
import glob
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def booking_line(number):
    # schema (20), personnel number (8), date (10), time (5), function type (5), code (3)
    return "WERK1".ljust(20) + "%08d" % number + "01.03.2024" + "07:30" + "1".ljust(5) + "K01"


def processor_ticks(pid):
    with open("/proc/%d/stat" % pid) as stat:
        # The fields after the command's name, which is in parentheses and may hold blanks.
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime: fields 14 and 15 of the line


def context_switches(pid):
    counts = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                counts[name] = int(value)
    return counts


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%d cores, %s" % (os.cpu_count(), model)


def wait_until(condition, seconds, step=0.005):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--repeat", type=int, default=20)
    parser.add_argument("--idle", type=float, default=30)
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    with tempfile.TemporaryDirectory() as work:
        admin = os.path.join(build, "tarvek-admin")
        os.makedirs(os.path.join(work, "db"))
        subprocess.run([admin, "init-db", os.path.join(work, "db"), "WERK1"], check=True,
                       stdout=subprocess.DEVNULL)
        settings = os.path.join(work, "tarvek.ini")
        subprocess.run([admin, "settings", settings, "--net8", "sqlite:" + os.path.join(work, "db"),
                        "--schema", "WERK1", "--login", "bench"], input=b"bench\n", check=True)
        spool = os.path.join(work, "spool")
        incoming = os.path.join(spool, "incoming")
        os.makedirs(incoming)
        command = [os.path.join(build, "tarvek-spool"), "--settings", settings, "--settle", "0",
                   "watch", spool]
        with open(os.path.join(work, "watch.out"), "wb") as out, \
                open(os.path.join(work, "watch.err"), "wb") as err:
            watch = subprocess.Popen(command, stdout=out, stderr=err)
        try:
            lock = os.path.join(spool, ".lock")
            if not wait_until(lambda: os.path.exists(lock) and
                              open(lock).read() == "%d\n" % watch.pid, 30):
                sys.exit("the watch did not start")
            time.sleep(1)  # past its first look at the folder

            delays = []
            for number in range(1, args.repeat + 1):
                name = "b%02d.txt" % number
                temporary = os.path.join(incoming, "." + name + ".tmp")
                with open(temporary, "w") as bookings:
                    bookings.write(booking_line(number) + "\n")
                placed = os.path.join(incoming, name)
                os.rename(temporary, placed)
                renamed = time.monotonic()
                if not wait_until(lambda: not os.path.exists(placed), 30):
                    sys.exit("%s was not taken within 30 s" % name)
                delays.append(time.monotonic() - renamed)
                if not wait_until(lambda: glob.glob(os.path.join(spool, "done", "*", name)), 60):
                    sys.exit("%s did not reach done/ within 60 s" % name)
                time.sleep(0.2)

            time.sleep(1)
            ticks_before = processor_ticks(watch.pid)
            switches_before = context_switches(watch.pid)
            time.sleep(args.idle)
            ticks = processor_ticks(watch.pid) - ticks_before
            switches_after = context_switches(watch.pid)
        finally:
            watch.send_signal(signal.SIGTERM)
            status = watch.wait()

    tick = os.sysconf("SC_CLK_TCK")
    print("machine: %s" % machine())
    print("command: %s" % " ".join(["tarvek-spool"] + command[1:]).replace(work, "DIR"))
    print("(a) rename into incoming/ to the file's move into work/, %d files, looked for every "
          "5 ms:" % len(delays))
    print("    min %.0f ms, median %.0f ms, max %.0f ms (target: at most 2000 ms)" %
          (min(delays) * 1000, statistics.median(delays) * 1000, max(delays) * 1000))
    print("(b) idle watch over %.0f s: %d clock ticks of processor time (1 tick = %.0f ms; target: "
          "0), %d voluntary and %d involuntary context switches" %
          (args.idle, ticks, 1000.0 / tick,
           switches_after["voluntary_ctxt_switches"] -
           switches_before["voluntary_ctxt_switches"],
           switches_after["nonvoluntary_ctxt_switches"] -
           switches_before["nonvoluntary_ctxt_switches"]))
    print("the watch ended with %d on SIGTERM" % status)
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
