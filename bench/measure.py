#!/usr/bin/env python3
"""Runs a command and prints its wall time and peak resident memory.

usage: measure.py [--stdout FILE] -- COMMAND...

Standard output of the command goes to FILE (default /dev/null); its exit status is printed too.
"""
import argparse
import resource
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stdout", default="/dev/null")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    with open(args.stdout, "wb") as out:
        start = time.monotonic()
        status = subprocess.call(command, stdout=out)
        elapsed = time.monotonic() - start
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print("wall %.3f s, peak memory %.1f MB, exit status %d" % (elapsed, peak_kib / 1024, status))
    sys.exit(0)


if __name__ == "__main__":
    main()
