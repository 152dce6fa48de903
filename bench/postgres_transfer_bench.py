#!/usr/bin/env python3
"""Benchmarks of whole transfer runs on PostgreSQL, on a server of their own on the loopback
interface (tarvek-test-postgres start --durable: every commit synced to disk).

usage: postgres_transfer_bench.py [--build DIR] [--repeat N] [new|rerun|all]
       postgres_transfer_bench.py [--build DIR] [--repeat N] (--round-trip-ms MS | --delay-ms MS)
                                  [--bookings N] [--count] [new|rerun|all]
       postgres_transfer_bench.py [--build DIR] --count [--bookings N] [new|rerun|all]

new    200 new bookings: the wall time of the run divided by 200 x 15 ms (the pauses before the
       inserts are the floor; target at most 1.05). With --repeat N, N runs on emptied tables and
       their best and median.
rerun  100,000 bookings that are all stored already, against a booking table of 1,000,000 rows
       over 5,000 personnel numbers: bookings per second (target at least 10,000) and the peak
       memory of the run (target under 100 MB).

With --round-trip-ms MS (or --delay-ms MS, the delay in EACH direction: --round-trip-ms 10 is
--delay-ms 5) tarVek connects through bench/delay_proxy.py in front of the server, which delays
every chunk each way, and the runs are latency-bound ones of --bookings (default 100) new
bookings over two schemas:

new    a run that stores them: the seconds, the milliseconds per booking, and their ratio to
       15 ms + 2 round trips and to 15 ms + 4 round trips; and the cost of one more new booking,
       (the run of --bookings less a run of --fewer new bookings, default 10) / their difference,
       with its ratio to max(15 ms, one round trip) (target at most 1.1), so that the run's fixed
       cost does not count;
rerun  a run of the same file once they are stored (all duplicates, after a run that stores
       them): the milliseconds per booking and their ratio to one round trip.

The round trip is the proxy's own, measured in the same run before and after the runs: one byte
through a second proxy of the same delay to an echo server in this process (the median of 400),
which is the delay plus what the proxy adds. As a check, the time of a `SELECT 1` through the
benchmark's proxy is printed beside it: psql sending 220 statements one at a time against 20, the
difference divided by 200 (a round trip plus the server's and psql's work on a statement). The
figures include what a run costs once: starting, the login (several round trips), the schema
switches and the first preparing of each statement in a schema.

--large-rerun with a delay runs the rerun of 100,000 stored bookings (as `rerun` above) through the
proxy instead: bookings per second at that round trip (target at least 20,000 at 10 ms).

--count prints what tarVek sent through the proxy in each run (turns, that is round trips it
waited for, and the PostgreSQL messages by type; see delay_proxy.Counts) and the statements that
the server logged (log_statement = all, turned on for the run); without a delay it connects
through the proxy with none. The fixed costs of a run drop out of the difference of two runs of
different --bookings.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import delay_proxy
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

    def psql(self, sql, stdin=None, port=None, admin=False):
        """Runs sql (a string, or a list of lines for psql -f -) as the test user, or as the
        server's administrator in its database postgres; port: another way to the server."""
        user, password, database = ((self.state["admin_user"], self.state["admin_password"],
                                     "postgres") if admin else
                                    (self.state["user"], self.state["password"],
                                     self.state["database"]))
        environment = dict(os.environ, PGPASSWORD=password)
        command = ["psql", "-q", "-X", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                   str(port or self.state["port"]), "-U", user, "-d", database]
        if isinstance(sql, list):
            command += ["-f", "-"]
            stdin = "".join(line + "\n" for line in sql).encode()
        else:
            command += ["-c", sql]
        subprocess.run(command, input=stdin, check=True, env=environment,
                       stdout=subprocess.DEVNULL)

    def log_statements(self, on):
        """Turns the logging of every statement on or off."""
        self.psql("ALTER SYSTEM SET log_statement = '%s'" % ("all" if on else "none"), admin=True)
        self.psql("SELECT pg_reload_conf()", admin=True)
        time.sleep(0.5)  # the server takes the new setting up a moment later

    def log_size(self):
        return os.path.getsize(os.path.join(self.state["folder"], "server.log"))

    def logged_statements(self, since):
        """The statements logged after byte `since` of the server's log, by their first words."""
        with open(os.path.join(self.state["folder"], "server.log"), "rb") as log:
            log.seek(since)
            text = log.read().decode("utf-8", "replace")
        kinds = {}
        for match in re.finditer(r"LOG:  (statement|execute [^:]*): *(\S*)", text):
            kind = match.group(1).split()[0] + " " + match.group(2).upper().rstrip(";")
            kinds[kind] = kinds.get(kind, 0) + 1
        return kinds

    def stop(self):
        subprocess.run([self.program, "stop", self.state_dir], check=True)


def prepare(build, work, server, schemas, uri=None):
    """The schemas on the server and the settings file, whose connection goes to uri (by default
    straight to the server)."""
    admin = os.path.join(build, "tarvek-admin")
    settings = os.path.join(work, "tarvek.ini")
    subprocess.run([admin, "settings", settings, "--net8", uri or server.uri, "--schema",
                    schemas[0],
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


def bench_rerun(build, work, server, delay=None):
    """The rerun of 100,000 stored bookings; with delay (seconds each way) through the delaying
    proxy."""
    proxy = None
    uri = None
    if delay is not None:
        proxy = delay_proxy.DelayProxy("127.0.0.1", int(server.state["port"]), delay)
        proxy.start()
        uri = "postgresql://127.0.0.1:%d/%s" % (proxy.port, server.state["database"])
    try:
        bench_rerun_through(build, work, server, uri)
        if proxy is not None:
            print("round trip through the proxy (%.3f ms each way): %s" % (
                delay, delay_proxy.describe_round_trip(delay_proxy.measure_round_trip(
                    delay))))
    finally:
        if proxy is not None:
            proxy.stop()


def bench_rerun_through(build, work, server, uri):
    prepare(build, work, server, ["WERK2"], uri)
    rows = workload.stored_rows()
    data = "".join("%s\t%s\t%s\t%d\tK01\t1\tBENCH\n" % row for row in rows).encode()
    server.psql("COPY werk2.vkr321bch (bchpnr, bchvon, bchuhr, bchfkt, bchfcd, bchsta, bcherf) "
                "FROM STDIN", stdin=data)
    server.psql("VACUUM ANALYZE werk2.vkr321bch")
    workload.write_rerun_bookings(work, "WERK2", rows)
    seconds, peak, status = workload.run_tarvek(build, work)
    workload.report_rerun("PostgreSQL rerun", len(rows), seconds, peak, status, 10000)


def psql_round_trip(server, port):
    """The seconds of one `SELECT 1` through port: psql sending 220 statements one at a time
    against 20, the least of 3 runs of each, the difference divided by 200."""
    def least(statements):
        times = []
        for _ in range(3):
            start = time.monotonic()
            server.psql(["SELECT 1;"] * statements, port=port)
            times.append(time.monotonic() - start)
        return min(times)
    return (least(220) - least(20)) / 200


def bench_latency(build, work, server, args):
    """New bookings and their rerun through a delaying proxy; see the module's description."""
    delay = delay_proxy.delay_per_direction(args) or 0.0
    bookings = args.bookings
    proxy = delay_proxy.DelayProxy("127.0.0.1", int(server.state["port"]), delay)
    proxy.start()
    try:
        uri = "postgresql://127.0.0.1:%d/%s" % (proxy.port, server.state["database"])
        prepare(build, work, server, ["VELMORANT", "WERK1"], uri)
        workload.write_new_bookings(work, bookings)
        empty = os.path.join(work, "empty")
        os.mkdir(empty)
        shutil.copy(os.path.join(work, "tarvek.ini"), empty)
        open(os.path.join(empty, "bookings.txt"), "w").close()
        fewer = os.path.join(work, "fewer")
        os.mkdir(fewer)
        shutil.copy(os.path.join(work, "tarvek.ini"), fewer)
        workload.write_new_bookings(fewer, args.fewer)
        echo = delay_proxy.measure_round_trip(delay)
        if args.count:
            server.log_statements(True)
        runs = []
        for run in range(args.repeat):
            results = []
            # the run's fixed cost, new, rerun, and --fewer new ones on emptied tables
            for folder in (empty, work, work, fewer):
                if folder is fewer or (run > 0 and folder is empty):
                    server.psql("TRUNCATE velmorant.vkr321bch, werk1.vkr321bch")
                if os.path.exists(os.path.join(folder, "tgb.txt")):
                    os.remove(os.path.join(folder, "tgb.txt"))
                proxy.counts.reset()
                log_start = server.log_size() if args.count else 0
                seconds, _, status = workload.run_tarvek(build, folder)
                results.append((seconds, status, proxy.counts.snapshot(),
                                server.logged_statements(log_start) if args.count else None))
            runs.append(results)
        if args.count:
            server.log_statements(False)
        echo += delay_proxy.measure_round_trip(delay)
        select_one = psql_round_trip(server, proxy.port)
    finally:
        proxy.stop()

    round_trip = statistics.median(echo)
    rt_ms = round_trip * 1000
    print("round trip through the proxy (%.3f ms each way): %s; SELECT 1 through it with psql: "
          "%.3f ms" % (delay, delay_proxy.describe_round_trip(echo), select_one * 1000))
    fixed = statistics.median(results[0][0] for results in runs)
    print("PostgreSQL, round trip %.3f ms: a run of an empty booking file (the fixed cost: "
          "start, login, end) %.3f s, median of %d" % (rt_ms, fixed, len(runs)))
    if args.count:
        report_counts("  empty file", runs[-1][0], 1)
    for which, index in (("new", 1), ("rerun", 2)):
        if args.which not in (which, "all"):
            continue
        per_booking = []
        for results in runs:
            seconds, status, _, _ = results[index]
            ms = seconds * 1000 / bookings
            net = (seconds - results[0][0]) * 1000 / bookings
            per_booking.append((ms, net))
            if which == "new":
                print("PostgreSQL, round trip %.3f ms: %d new bookings in %.3f s, %.2f ms each "
                      "(%.2f less the empty run's), %.3f (%.3f) of 15 ms + 2 round trips "
                      "= %.2f ms, %.3f (%.3f) of 15 ms + 4 round trips = %.2f ms, exit status %d"
                      % (rt_ms, bookings, seconds, ms, net, ms / (15 + 2 * rt_ms),
                         net / (15 + 2 * rt_ms), 15 + 2 * rt_ms, ms / (15 + 4 * rt_ms),
                         net / (15 + 4 * rt_ms), 15 + 4 * rt_ms, status))
            else:
                print("PostgreSQL, round trip %.3f ms: rerun of %d stored bookings in %.3f s, "
                      "%.2f ms each (%.2f less the empty run's), %.2f (%.2f) round trips each, "
                      "exit status %d"
                      % (rt_ms, bookings, seconds, ms, net, ms / rt_ms, net / rt_ms, status))
            if args.count:
                report_counts("  " + which, results[index], bookings)
        if which == "new":
            marginal = [(results[1][0] - results[3][0]) * 1000 / (bookings - args.fewer)
                        for results in runs]
            floor = max(15.0, rt_ms)
            for ms in marginal:
                print("PostgreSQL, round trip %.3f ms: one more new booking (%d less %d) %.2f ms, "
                      "%.3f of max(15 ms, one round trip) = %.2f ms"
                      % (rt_ms, bookings, args.fewer, ms, ms / floor, floor))
            if len(marginal) > 1:
                print("  %d runs: median %.2f ms per more new booking, %.3f of %.2f ms"
                      % (len(marginal), statistics.median(marginal),
                         statistics.median(marginal) / floor, floor))
        if len(per_booking) > 1:
            print("  %d runs: median %.2f ms per booking (%.2f less the empty run's)"
                  % (len(per_booking), statistics.median(ms for ms, _ in per_booking),
                     statistics.median(net for _, net in per_booking)))


def report_counts(label, result, bookings):
    """Prints what the proxy counted and the server logged for one run, in all and per booking."""
    _, _, counts, logged = result
    print("%s, through the proxy: %s; per booking: %.2f turns, %.2f Sync, %.2f Query"
          % (label, delay_proxy.describe_counts(counts), counts["turns"] / bookings,
             counts["messages"].get("Sync", 0) / bookings,
             counts["messages"].get("Query", 0) / bookings))
    print("%s, statements logged by the server: %d (%s)"
          % (label, sum(logged.values()),
             ", ".join("%s %d" % item for item in sorted(logged.items()))))


def add_arguments(parser):
    delay_proxy.add_delay_arguments(parser)
    parser.add_argument("--bookings", type=int, default=100,
                        help="new bookings of a run through the proxy (at most 1,080)")
    parser.add_argument("--fewer", type=int, default=10,
                        help="new bookings of the shorter run for the cost of one more")
    parser.add_argument("--large-rerun", action="store_true",
                        help="with a delay: the rerun of 100,000 stored bookings through the proxy")
    parser.add_argument("--count", action="store_true",
                        help="count what each run through the proxy sends, and log statements")


def main():
    args = workload.parse_arguments(add_arguments)
    build = args.build
    latency = args.count or delay_proxy.delay_per_direction(args) is not None
    with tempfile.TemporaryDirectory() as work:
        server = Server(build, work)
        try:
            if args.large_rerun:
                bench_rerun(build, work, server, delay_proxy.delay_per_direction(args) or 0.0)
            elif latency:
                bench_latency(build, work, server, args)
            elif args.which in ("new", "all"):
                bench_new(build, work, server, args.repeat)
            if not latency and not args.large_rerun and args.which in ("rerun", "all"):
                bench_rerun(build, work, server)
        finally:
            server.stop()


if __name__ == "__main__":
    sys.exit(main())
