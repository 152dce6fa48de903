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
import os
import subprocess
import sys
import tempfile

import transfer_workload as workload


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


def bench_new(build, work, server, repeat):
    prepare(build, work, server, ["VELMORANT", "WERK1"])
    workload.write_new_bookings(work)
    runs = []
    for run in range(repeat):
        if run > 0:
            server.psql("TRUNCATE velmorant.vkr321bch, werk1.vkr321bch")
            os.remove(os.path.join(work, "tgb.txt"))
        seconds, _, status = workload.run_tarvek(build, work)
        runs.append((seconds, status))
    workload.report_new("PostgreSQL new bookings", runs)


def bench_rerun(build, work, server):
    prepare(build, work, server, ["WERK2"])
    rows = workload.stored_rows()
    data = "".join("%s\t%s\t%s\t%d\tK01\t1\tBENCH\n" % row for row in rows).encode()
    server.psql("COPY werk2.vkr321bch (bchpnr, bchvon, bchuhr, bchfkt, bchfcd, bchsta, bcherf) "
                "FROM STDIN", stdin=data)
    server.psql("VACUUM ANALYZE werk2.vkr321bch")
    workload.write_rerun_bookings(work, "WERK2", rows)
    seconds, peak, status = workload.run_tarvek(build, work)
    workload.report_rerun("PostgreSQL rerun", len(rows), seconds, peak, status, 10000)


def main():
    args = workload.parse_arguments()
    build = args.build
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
