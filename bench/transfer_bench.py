#!/usr/bin/env python3
"""Benchmarks of whole transfer runs on the embedded database.

usage: transfer_bench.py [--build DIR] [--repeat N] [new|rerun|all]

new    200 new bookings: the wall time of the run divided by 200 x 15 ms (the pauses before the
       inserts are the floor; target at most 1.05). With --repeat N, N runs on fresh tables and
       their best and median.
rerun  100,000 bookings that are all stored already, against a booking table of 1,000,000 rows
       over 5,000 personnel numbers: bookings per second (target at least 50,000) and the peak
       memory of the run (target under 100 MB).
"""
import argparse
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import time


def prepare(build, work, schemas):
    os.makedirs(os.path.join(work, "db"))
    admin = os.path.join(build, "tarvek-admin")
    subprocess.run([admin, "init-db", os.path.join(work, "db")] + schemas, check=True)
    subprocess.run([admin, "settings", os.path.join(work, "tarvek.ini"), "--net8",
                    "sqlite:" + os.path.join(work, "db"), "--schema", schemas[0], "--login",
                    "bench"], input=b"bench\n", check=True)


def run_tarvek(build, work):
    """Runs tarVek with standard output to /dev/null; returns (seconds, peak MB, status).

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


def line(schema, pnr, date, clock, func_type, code="K01", centre="KST 1"):
    return "%-20s%s%s%s%5d%s%s\n" % (schema, pnr, date, clock, func_type, code, centre)


def bench_new(build, repeat):
    ratios = []
    for _ in range(repeat):
        with tempfile.TemporaryDirectory() as work:
            prepare(build, work, ["VELMORANT", "WERK1"])
            with open(os.path.join(work, "bookings.txt"), "w") as out:
                for i in range(200):
                    out.write(line(("VELMORANT", "WERK1")[i % 2], "%08d" % (i % 40 + 1),
                                   "%02d.03.2024" % (i % 20 + 1),
                                   "%02d:%02d" % (6 + i // 60, i % 60), i % 3))
            seconds, peak, status = run_tarvek(build, work)
            floor = 200 * 0.015
            ratios.append(seconds / floor)
            print("new bookings: 200 in %.3f s, %.3f of the 200 x 15 ms floor (target <= 1.05), "
                  "exit status %d" % (seconds, seconds / floor, status))
    if repeat > 1:
        print("new bookings, %d runs: best %.3f, median %.3f of the floor"
              % (repeat, min(ratios), sorted(ratios)[repeat // 2]))


def bench_rerun(build):
    with tempfile.TemporaryDirectory() as work:
        prepare(build, work, ["WERK1"])
        rng = random.Random(7)
        people = ["%08d" % (10000000 + i * 7) for i in range(5000)]
        rows = []
        db = sqlite3.connect(os.path.join(work, "db", "WERK1.db"))
        day0 = 0
        # 200 bookings per person: 100 days with two bookings each.
        for pnr in people:
            for day in range(100):
                d = day0 + day
                date = "2024-%02d-%02d 00:00:00" % (d // 28 % 12 + 1, d % 28 + 1)
                for clock, func_type in (("07:%02d" % (day % 60), 1), ("16:%02d" % (day % 60), 2)):
                    rows.append((pnr, date, "2024-01-01 %s:00" % clock, func_type))
        db.execute("begin")
        db.executemany("insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt, BchFcd, BchSta, "
                       "BchErf) values (?, ?, ?, ?, 'K01', 1, 'BENCH')", rows)
        db.commit()
        db.close()
        chosen = rng.sample(rows, 100000)
        with open(os.path.join(work, "bookings.txt"), "w") as out:
            for pnr, date, clock, func_type in chosen:
                out.write(line("WERK1", pnr, "%s.%s.%s" % (date[8:10], date[5:7], date[0:4]),
                               clock[11:16], func_type))
        seconds, peak, status = run_tarvek(build, work)
        print("rerun: 100000 stored bookings against %d rows in %.3f s = %.0f bookings/s "
              "(target >= 50000), peak memory %.1f MB (target < 100), exit status %d"
              % (len(rows), seconds, 100000 / seconds, peak, status))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--repeat", type=int, default=1, help="runs of the new-bookings benchmark")
    parser.add_argument("which", nargs="?", default="all", choices=("new", "rerun", "all"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.which in ("new", "all"):
        bench_new(build, args.repeat)
    if args.which in ("rerun", "all"):
        bench_rerun(build)


if __name__ == "__main__":
    sys.exit(main())
