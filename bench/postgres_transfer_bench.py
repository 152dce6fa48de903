#!/usr/bin/env python3
"""Benchmarks of whole transfer runs on PostgreSQL, on a server of their own on the loopback
interface (tarvek-test-postgres start --durable: every commit synced to disk).

usage: postgres_transfer_bench.py [--build DIR] [--repeat N] [new|rerun|all]

new    200 new bookings: the wall time of the run divided by 200 x 15 ms (the pauses before the
       inserts are the floor; target at most 1.05). With --repeat N, N runs on emptied tables and
       their best and median.
rerun  100,000 bookings that are all stored already, against a booking table of 1,000,000 rows
       over 5,000 personnel numbers: bookings per second (target at least 10,000) and the peak
       memory of the run (target under 100 MB).
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time


class Server:
    """The benchmark's own server, started and stopped with tarvek-test-postgres."""

    def __init__(self, build, work):
        self.program = os.path.join(build, "tarvek-test-postgres")
        self.state_dir = os.path.join(work, "server")
        subprocess.run([self.program, "start", self.state_dir, "--durable"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(self.state_dir, "server")) as state:
            self.state = dict(line.rstrip("\n").split("=", 1) for line in state if "=" in line)
        if self.state.get("status") != "running":
            sys.exit("no PostgreSQL server: " + self.state.get("reason", "?"))
        self.uri = "postgresql://127.0.0.1:%s/%s" % (self.state["port"], self.state["database"])

    def psql(self, sql, stdin=None):
        environment = dict(os.environ, PGPASSWORD=self.state["password"])
        subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                        self.state["port"], "-U", self.state["user"], "-d",
                        self.state["database"], "-c", sql], input=stdin, check=True,
                       env=environment, stdout=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([self.program, "stop", self.state_dir], check=True)


def prepare(build, work, server, schemas):
    admin = os.path.join(build, "tarvek-admin")
    settings = os.path.join(work, "tarvek.ini")
    subprocess.run([admin, "settings", settings, "--net8", server.uri, "--schema", schemas[0],
                    "--login", server.state["user"]],
                   input=(server.state["password"] + "\n").encode(), check=True)
    subprocess.run([admin, "init-db", "--settings", settings, server.uri] + schemas, check=True,
                   stdout=subprocess.DEVNULL)


def run_tarvek(build, work):
    """Runs tarVek with standard output to /dev/null; returns (seconds, peak MB, status)."""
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


def bench_new(build, work, server, repeat):
    prepare(build, work, server, ["VELMORANT", "WERK1"])
    with open(os.path.join(work, "bookings.txt"), "w") as out:
        for i in range(200):
            out.write(line(("VELMORANT", "WERK1")[i % 2], "%08d" % (i % 40 + 1),
                           "%02d.03.2024" % (i % 20 + 1), "%02d:%02d" % (6 + i // 60, i % 60),
                           i % 3))
    ratios = []
    for run in range(repeat):
        if run > 0:
            server.psql("TRUNCATE velmorant.vkr321bch, werk1.vkr321bch")
            os.remove(os.path.join(work, "tgb.txt"))
        seconds, peak, status = run_tarvek(build, work)
        floor = 200 * 0.015
        ratios.append(seconds / floor)
        print("PostgreSQL new bookings: 200 in %.3f s, %.3f of the 200 x 15 ms floor "
              "(target <= 1.05), exit status %d" % (seconds, seconds / floor, status))
    if repeat > 1:
        print("PostgreSQL new bookings, %d runs: best %.3f, median %.3f of the floor"
              % (repeat, min(ratios), sorted(ratios)[repeat // 2]))


def bench_rerun(build, work, server):
    prepare(build, work, server, ["WERK2"])
    rng = random.Random(7)
    people = ["%08d" % (10000000 + i * 7) for i in range(5000)]
    rows = []
    # 200 bookings per person: 100 days with two bookings each.
    for pnr in people:
        for day in range(100):
            date = "2024-%02d-%02d 00:00:00" % (day // 28 % 12 + 1, day % 28 + 1)
            for clock, func_type in (("07:%02d" % (day % 60), 1), ("16:%02d" % (day % 60), 2)):
                rows.append((pnr, date, "2024-01-01 %s:00" % clock, func_type))
    data = "".join("%s\t%s\t%s\t%d\tK01\t1\tBENCH\n" % row for row in rows).encode()
    server.psql("COPY werk2.vkr321bch (bchpnr, bchvon, bchuhr, bchfkt, bchfcd, bchsta, bcherf) "
                "FROM STDIN", stdin=data)
    server.psql("VACUUM ANALYZE werk2.vkr321bch")
    chosen = rng.sample(rows, 100000)
    with open(os.path.join(work, "bookings.txt"), "w") as out:
        for pnr, date, clock, func_type in chosen:
            out.write(line("WERK2", pnr, "%s.%s.%s" % (date[8:10], date[5:7], date[0:4]),
                           clock[11:16], func_type))
    seconds, peak, status = run_tarvek(build, work)
    print("PostgreSQL rerun: 100000 stored bookings against %d rows in %.3f s = %.0f bookings/s "
          "(target >= 10000), peak memory %.1f MB (target < 100), exit status %d"
          % (len(rows), seconds, 100000 / seconds, peak, status))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--repeat", type=int, default=1, help="runs of the new-bookings benchmark")
    parser.add_argument("which", nargs="?", default="all", choices=("new", "rerun", "all"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as work:
        server = Server(build, work)
        try:
            if args.which in ("new", "all"):
                bench_new(build, work, server, args.repeat)
            if args.which in ("rerun", "all"):
                bench_rerun(build, work, server)
        finally:
            server.stop()


if __name__ == "__main__":
    sys.exit(main())
