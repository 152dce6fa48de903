#!/usr/bin/env python3
"""Writes a realistic booking file: a few schemas, thousands of personnel numbers, mixed dates.

usage: make_bookings.py COUNT OUTPUT [--schemas A,B,...] [--people N] [--seed S]

The lines come in the order a collection from the time clocks would deliver them (by day and
time, personnel numbers mixed), so the sort has real work to do.
"""
import argparse
import random


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("count", type=int)
    parser.add_argument("output")
    parser.add_argument("--schemas", default="WERK1,WERK2,VERWALTUNG,DBO")
    parser.add_argument("--people", type=int, default=5000)
    parser.add_argument("--days", type=int, default=60)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    schemas = [s.ljust(20)[:20] for s in args.schemas.split(",")]
    people = [(rng.choice(schemas), "%08d" % rng.randrange(1, 99999999)) for _ in range(args.people)]
    codes = ["K01", "G01", "D01", "P1 ", "X  "]
    centres = ["", "4711", "KST 100", "Montage Halle 3", "Verwaltung/Einkauf"]
    per_day = max(1, args.count // args.days)
    written = 0
    with open(args.output, "w", newline="\n") as out:
        day = 0
        while written < args.count:
            date = "%02d.%02d.2024" % (day % 28 + 1, (day // 28) % 12 + 1)
            todays = min(per_day, args.count - written)
            minutes = sorted(rng.randrange(6 * 60, 22 * 60) for _ in range(todays))
            for minute in minutes:
                schema, pnr = rng.choice(people)
                time = "%02d:%02d" % divmod(minute, 60)
                func_type = "%5d" % rng.choice((1, 2, 100, 101))
                out.write(schema + pnr + date + time + func_type + rng.choice(codes)
                          + rng.choice(centres) + "\n")
            written += todays
            day += 1


if __name__ == "__main__":
    main()
