#!/usr/bin/env python3
"""Checks that the sources include only downwards and that no files include each other in a circle.

The folders are floors, bottom to top:

    platform/    what differs between POSIX and Windows
    common/      console, text reader, version, allocator, printable text
    settings/    settings lookup, Blowfish, password texts
    SQLHlp/      the database layer and its backends
    tarvekSQL/   the run (booking file, transfer, recalculation list, summary, run frame)
    programs     tarvekSQL/main.cpp, admin/ (tarvek-admin), spool/ (tarvek-spool)

A source may include from its own floor and from the floors below it, never from one above, and
never from tests/, bench/ or fuzz/. A file and its header (foo.h, foo.cpp) count as one module; no
module may reach itself again through its includes. Test files (*_test.cpp) and the folders
tests/, bench/ and fuzz/ stand above every floor and are not checked. An include that names no
file of the tree (a file that the build generates, such as version.inc) is left alone. The
platform's private headers (the system's last error, what the siblings of one platform share) are
included by platform/ alone: above it, every failure comes as the value that its call returned.

    python3 .ci/include_floors.py [ROOT]

Prints each upward include and each circle and exits with 1 when there is one; exits with 0 and
one line of counts otherwise.
"""

import os
import re
import sys

FLOORS = ["platform", "common", "settings", "SQLHlp", "tarvekSQL", "programs"]
FOLDER_FLOOR = {
    "platform": "platform",
    "common": "common",
    "settings": "settings",
    "SQLHlp": "SQLHlp",
    "tarvekSQL": "tarvekSQL",
    "admin": "programs",
    "spool": "programs",
}
# Files whose floor is not their folder's: the entry point of tarVek sits beside the run it starts.
FILE_FLOOR = {"tarvekSQL/main.cpp": "programs"}
# Headers that only the files of their own folder may include.
PRIVATE = {
    "platform/last_error.h": "platform",
    "platform/internal_posix.h": "platform",
    "platform/internal_windows.h": "platform",
}
# Folders that no source of a floor may include from.
ABOVE_ALL = ("tests", "bench", "fuzz")
# Circles known and left for now, each as the set of its modules; none is left. A circle that is
# not listed fails the check, and so does a listed one that no longer exists (remove it here then).
KNOWN_CIRCLES = []
SOURCE_SUFFIXES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def floor_of(path):
    if path in FILE_FLOOR:
        return FILE_FLOOR[path]
    return FOLDER_FLOOR.get(path.split("/", 1)[0])


def module_of(path):
    return os.path.splitext(path)[0]


def sources(root):
    """The checked sources, as paths relative to root with forward slashes."""
    found = []
    for folder in FOLDER_FLOOR:
        top = os.path.join(root, folder)
        for directory, subdirectories, files in os.walk(top):
            subdirectories.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES) or name.endswith("_test.cpp"):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                found.append(path.replace(os.sep, "/"))
    return found


def includes_of(root, path):
    """(line number, included path) for every #include "..." of the file."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def circles(edges):
    """The groups of modules that reach each other (Tarjan's strongly connected components)."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = [0]

    def visit(node):
        # An explicit stack instead of recursion: a long chain of includes stays within limits.
        work = [(node, iter(sorted(edges.get(node, ()))))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter[0]
                    counter[0] += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(edges.get(successor, ())))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[current] = min(low[current], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[current])
            if low[current] == index[current]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == current:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return sorted(groups)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = []
    edges = {}
    include_count = 0
    files = sources(root)
    for path in files:
        floor = floor_of(path)
        for number, included in includes_of(root, path):
            top = included.split("/", 1)[0]
            if top in ABOVE_ALL:
                problems.append(f"{path}:{number}: includes {included}, which no source may include")
                continue
            owner = PRIVATE.get(included)
            if owner is not None and path.split("/", 1)[0] != owner:
                problems.append(f"{path}:{number}: includes {included}, which is {owner}/'s own")
                continue
            target_floor = floor_of(included)
            if target_floor is None or not os.path.isfile(os.path.join(root, included)):
                continue  # generated by the build, or a system header in quotes
            include_count += 1
            if FLOORS.index(target_floor) > FLOORS.index(floor):
                problems.append(
                    f"{path}:{number}: includes {included}: an include from the floor "
                    f"{floor} up to the floor {target_floor}")
            source_module = module_of(path)
            target_module = module_of(included)
            if source_module != target_module:
                edges.setdefault(source_module, set()).add(target_module)
    found = circles(edges)
    for group in found:
        links = []
        for module in group:
            for target in sorted(edges.get(module, ())):
                if target in group:
                    links.append(f"{module} -> {target}")
        if set(group) in KNOWN_CIRCLES:
            print("known circle, left for now: " + ", ".join(links))
        else:
            problems.append("a circle of modules that include each other: " + ", ".join(links))
    for known in KNOWN_CIRCLES:
        if known not in [set(group) for group in found]:
            problems.append("the known circle of " + ", ".join(sorted(known)) +
                            " is gone: remove it from KNOWN_CIRCLES")
    for problem in problems:
        print(problem)
    if problems:
        print(f"include_floors: {len(problems)} problem(s); the floors, bottom to top: "
              + ", ".join(FLOORS))
        return 1
    print(f"include_floors: {len(files)} files, {include_count} includes of the tree: "
          "every include points down or sideways, and no circle beyond KNOWN_CIRCLES")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
