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
import os
import sqlite3
import subprocess
import sys
import tempfile

import transfer_workload as workload


def prepare(build, work, schemas):
    os.makedirs(os.path.join(work, "db"))
    admin = os.path.join(build, "tarvek-admin")
    subprocess.run([admin, "init-db", os.path.join(work, "db")] + schemas, check=True)
    subprocess.run([admin, "settings", os.path.join(work, "tarvek.ini"), "--net8",
                    "sqlite:" + os.path.join(work, "db"), "--schema", schemas[0], "--login",
                    "bench"], input=b"bench\n", check=True)


def bench_new(build, repeat):
    runs = []
    for _ in range(repeat):
        with tempfile.TemporaryDirectory() as work:
            prepare(build, work, ["VELMORANT", "WERK1"])
            workload.write_new_bookings(work)
            seconds, _, status = workload.run_tarvek(build, work)
            runs.append((seconds, status))
    workload.report_new("new bookings", runs)


def bench_rerun(build):
    with tempfile.TemporaryDirectory() as work:
        prepare(build, work, ["WERK1"])
        rows = workload.stored_rows()
        db = sqlite3.connect(os.path.join(work, "db", "WERK1.db"))
        db.execute("begin")
        db.executemany("insert into Vkr321Bch (BchPnr, BchVon, BchUhr, BchFkt, BchFcd, BchSta, "
                       "BchErf) values (?, ?, ?, ?, 'K01', 1, 'BENCH')", rows)
        db.commit()
        db.close()
        workload.write_rerun_bookings(work, "WERK1", rows)
        seconds, peak, status = workload.run_tarvek(build, work)
        workload.report_rerun("rerun", len(rows), seconds, peak, status, 50000)


def main():
    args = workload.parse_arguments()
    build = args.build
    if args.which in ("new", "all"):
        bench_new(build, args.repeat)
    if args.which in ("rerun", "all"):
        bench_rerun(build)


if __name__ == "__main__":
    sys.exit(main())
