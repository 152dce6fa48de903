"""The workloads and the timing that the transfer benchmarks of both backends share.

new    200 new bookings over two schemas; the floor is their 200 pauses of 15 ms.
rerun  1,000,000 stored bookings over 5,000 personnel numbers (200 each: 100 days with two
       bookings) and a file of 100,000 of them, drawn with a fixed seed.
"""
import argparse
import os
import random
import statistics
import subprocess
import time

NEW_BOOKINGS = 200
NEW_FLOOR_SECONDS = NEW_BOOKINGS * 0.015
RERUN_BOOKINGS = 100000


def line(schema, pnr, date, clock, func_type, code="K01", centre="KST 1"):
    return "%-20s%s%s%s%5d%s%s\n" % (schema, pnr, date, clock, func_type, code, centre)


def write_new_bookings(work, count=NEW_BOOKINGS):
    """The new-booking file, in work/bookings.txt, for the schemas VELMORANT and WERK1 (at most
    1,080: the clock runs from 06:00 a minute a booking)."""
    with open(os.path.join(work, "bookings.txt"), "w") as out:
        for i in range(count):
            out.write(line(("VELMORANT", "WERK1")[i % 2], "%08d" % (i % 40 + 1),
                           "%02d.03.2024" % (i % 20 + 1), "%02d:%02d" % (6 + i // 60, i % 60),
                           i % 3))


def stored_rows():
    """The stored bookings: (pnr, 'YYYY-MM-DD 00:00:00', '2024-01-01 HH:MI:00', function type)."""
    rows = []
    for pnr in ("%08d" % (10000000 + i * 7) for i in range(5000)):
        for day in range(100):
            date = "2024-%02d-%02d 00:00:00" % (day // 28 % 12 + 1, day % 28 + 1)
            for clock, func_type in (("07:%02d" % (day % 60), 1), ("16:%02d" % (day % 60), 2)):
                rows.append((pnr, date, "2024-01-01 %s:00" % clock, func_type))
    return rows


def write_rerun_bookings(work, schema, rows):
    """A booking file, in work/bookings.txt, of RERUN_BOOKINGS of the stored rows."""
    chosen = random.Random(7).sample(rows, RERUN_BOOKINGS)
    with open(os.path.join(work, "bookings.txt"), "w") as out:
        for pnr, date, clock, func_type in chosen:
            out.write(line(schema, pnr, "%s.%s.%s" % (date[8:10], date[5:7], date[0:4]),
                           clock[11:16], func_type))


def run_tarvek(build, work):
    """Runs tarVek on work's files with standard output to /dev/null; returns (seconds, peak MB,
    exit status).

    The peak memory comes from GNU time, which starts tarVek from its own small process: a child
    forked straight from this script would count the script's memory as its own.
    """
    report = os.path.join(work, "time.txt")
    command = [os.path.join(build, "tarVek"), os.path.join(work, "tarvek.ini"),
               os.path.join(work, "bookings.txt"), os.path.join(work, "tgb.txt"), "BENCH"]
    with open(os.devnull, "wb") as out:
        start = time.monotonic()
        subprocess.call(["/usr/bin/time", "-o", report, "-f", "%x %M"] + command, stdout=out)
        seconds = time.monotonic() - start
    with open(report) as result:
        status, peak_kib = result.read().split()[-2:]
    return seconds, int(peak_kib) / 1024.0, int(status)


def report_new(label, runs):
    """Prints each new-booking run, (seconds, status), against the floor, and for several runs
    the best and the median."""
    ratios = []
    for seconds, status in runs:
        ratios.append(seconds / NEW_FLOOR_SECONDS)
        print("%s: %d in %.3f s, %.3f of the %d x 15 ms floor (target <= 1.05), exit status %d"
              % (label, NEW_BOOKINGS, seconds, ratios[-1], NEW_BOOKINGS, status))
    if len(ratios) > 1:
        print("%s, %d runs: best %.3f, median %.3f of the floor"
              % (label, len(ratios), min(ratios), statistics.median(ratios)))


def report_rerun(label, rows, seconds, peak, status, target):
    print("%s: %d stored bookings against %d rows in %.3f s = %.0f bookings/s (target >= %d), "
          "peak memory %.1f MB (target < 100), exit status %d"
          % (label, RERUN_BOOKINGS, rows, seconds, RERUN_BOOKINGS / seconds, target, peak, status))


def parse_arguments(add_arguments=None):
    """--build DIR (the build folder), --repeat N (runs of the new-booking benchmark) and which of
    new, rerun or all; add_arguments(parser), when given, adds a benchmark's own."""
    parser = argparse.ArgumentParser()
    if add_arguments is not None:
        add_arguments(parser)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--repeat", type=int, default=1, help="runs of the new-bookings benchmark")
    parser.add_argument("which", nargs="?", default="all", choices=("new", "rerun", "all"))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    return args
