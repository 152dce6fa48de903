#!/usr/bin/env python3
"""Whole runs of tarVek that read, echo and sort a booking file, timed against GNU sort.

usage: read_bench.py [--build DIR] [--repeat N] [--refuse] [LINES ...]

For each number of lines (default 100000 1000000 4000000) the script writes a booking file with
make_bookings.py whose booking that sorts first (schema AAAA) has an impossible date: its insert
fails and the run stops right there, so the time of the run is the reading, echo and sort of the
whole file (and the summary of the stopped run on standard error). In the same run it times GNU sort on the same file and the same keys as the booking
order (schema, personnel number, year, month, day, time, then file position):

    LC_ALL=C sort -s -t '\\x01' -k1.1,1.20 -k1.21,1.28 -k1.35,1.38 -k1.32,1.33 -k1.29,1.30 -k1.39,1.43

Both send their standard output and standard error to /dev/null. Each is run --repeat times in
turn and the best wall time is reported (the machine is shared, so the best is the least
disturbed), with the peak memory of that run as GNU time reports it, and the least CPU time of all
runs (user and system; GNU sort may use both cores). --refuse adds one run of the file without the
stopping booking, where every booking is refused at the schema switch.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SORT_KEYS = ["-k1.1,1.20", "-k1.21,1.28", "-k1.35,1.38", "-k1.32,1.33", "-k1.29,1.30",
             "-k1.39,1.43"]


def timed(command, work):
    """Runs command with standard output to /dev/null; returns (seconds, peak MB, status, CPU
    seconds in user and system mode)."""
    report = os.path.join(work, "time.txt")
    with open(os.devnull, "wb") as out:
        start = time.monotonic()
        subprocess.call(["/usr/bin/time", "-o", report, "-f", "%x %M %U %S"] + command, stdout=out,
                        stderr=out, env=dict(os.environ, LC_ALL="C"))
        seconds = time.monotonic() - start
    with open(report) as result:
        status, peak_kib, user, system = result.read().split()[-4:]
    return seconds, int(peak_kib) / 1024.0, int(status), float(user) + float(system)


def best(runs):
    return min(runs, key=lambda run: run[0])


def prepare(build, work):
    os.makedirs(os.path.join(work, "db"))
    admin = os.path.join(build, "tarvek-admin")
    subprocess.run([admin, "init-db", os.path.join(work, "db"), "VELMORANT", "AAAA"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([admin, "settings", os.path.join(work, "tarvek.ini"), "--net8",
                    "sqlite:" + os.path.join(work, "db"), "--schema", "VELMORANT", "--login",
                    "bench"], input=b"bench\n", check=True)


def bench_lines(build, work, lines, repeat, refuse):
    rest = os.path.join(work, "rest.txt")
    stop_first = os.path.join(work, "stop-first.txt")
    subprocess.run([sys.executable, os.path.join(HERE, "make_bookings.py"), str(lines), rest,
                    "--schemas", "WERK1,WERK2,VERWALTUNG,LAGER"], check=True)
    with open(rest, "rb") as source, open(stop_first, "wb") as out:
        out.write(b"AAAA                0000000132.01.202407:00    1K01\n")
        for _ in range(lines - 1):
            out.write(source.readline())

    def tarvek(path):
        return [os.path.join(build, "tarVek"), os.path.join(work, "tarvek.ini"), path,
                os.path.join(work, "tgb.txt"), "BENCH"]

    gnu_sort = ["sort", "-s", "-t", "\x01"] + SORT_KEYS + [stop_first]
    tarvek_runs, sort_runs = [], []
    for _ in range(repeat):
        tarvek_runs.append(timed(tarvek(stop_first), work))
        sort_runs.append(timed(gnu_sort, work))
    ours, theirs = best(tarvek_runs), best(sort_runs)
    our_cpu = min(run[3] for run in tarvek_runs)
    their_cpu = min(run[3] for run in sort_runs)
    print("%d bookings (%.1f MB): read, echo and sort %.3f s (CPU %.2f s), peak %.0f MB, exit "
          "status %d; GNU sort %.3f s (CPU %.2f s), peak %.0f MB; ratio %.2f (best of %d)"
          % (lines, os.path.getsize(stop_first) / 1e6, ours[0], our_cpu, ours[1], ours[2],
             theirs[0], their_cpu, theirs[1], ours[0] / theirs[0], repeat))
    if refuse:
        seconds, peak, status, _ = timed(tarvek(rest), work)
        print("%d bookings, each refused at the schema switch: %.3f s, peak %.0f MB, exit status %d"
              % (lines, seconds, peak, status))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("lines", type=int, nargs="*", default=[100000, 1000000, 4000000])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for lines in args.lines:
        with tempfile.TemporaryDirectory() as work:
            prepare(build, work)
            bench_lines(build, work, lines, args.repeat, args.refuse)


if __name__ == "__main__":
    sys.exit(main())
