#!/usr/bin/env python3
"""Runs the shell blocks of the documentation that are marked as runnable.

A block is runnable when its opening fence is exactly ```sh runnable (an ordinary ```sh block is
only shown). The blocks of one file run in order in one bash, so a later block sees the variables
of an earlier one, with `set -euo pipefail`, from the top of the repository, with standard input
empty and with build/ first in PATH, so that a block calls the programs by name as on an installed
system. A block that fails ends the file's run; the exit status is 1 when any file failed.

usage: .ci/doc_commands.py [--list] FILE...
"""

import os
import re
import subprocess
import sys

OPENING = re.compile(r"^```sh runnable\s*$")
CLOSING = re.compile(r"^```\s*$")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def runnable_blocks(path):
    """The runnable blocks of path as (line number of the fence, text)."""
    blocks = []
    start = None
    text = []
    with open(path, encoding="utf-8") as document:
        for number, line in enumerate(document, 1):
            if start is None:
                if OPENING.match(line):
                    start = number
                    text = []
            elif CLOSING.match(line):
                blocks.append((start, "".join(text)))
                start = None
            else:
                text.append(line)
    if start is not None:
        sys.exit(f"{path}:{start}: a runnable block without its closing fence")
    return blocks


def run_file(path, blocks):
    script = ["set -euo pipefail"]
    for line, text in blocks:
        # Each block announces itself on standard error, so a failure is found in the document.
        script.append(f"echo '=== {path}:{line}' >&2")
        script.append(text)
    environment = dict(os.environ)
    environment["PATH"] = os.path.join(ROOT, "build") + os.pathsep + environment.get("PATH", "")
    result = subprocess.run(["bash", "-c", "\n".join(script)], cwd=ROOT, env=environment,
                            stdin=subprocess.DEVNULL, check=False)
    if result.returncode != 0:
        print(f"{path}: a runnable block failed with status {result.returncode}", file=sys.stderr)
    return result.returncode == 0


def main(arguments):
    listing = arguments[:1] == ["--list"]
    paths = arguments[1:] if listing else arguments
    if not paths:
        sys.exit(__doc__.strip().splitlines()[-1])
    succeeded = True
    for path in paths:
        blocks = runnable_blocks(path)
        if listing:
            for line, text in blocks:
                print(f"--- {path}:{line}\n{text}", end="")
            continue
        if blocks and not run_file(path, blocks):
            succeeded = False
    return 0 if succeeded else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
