#!/usr/bin/env python3
"""What including a header costs: preprocesses a translation unit that holds
nothing but '#include "HEADER"' and looks at the outcome.

Usage: header_size.py [--limit N] [--size HEADER]... [--forbid WORD]
                      [--every DIR]... -- COMPILER [FLAGS...]

  --size HEADER  prints how many lines the header preprocesses to; fails
                 when that is more than the limit
  --forbid WORD  fails for a header (of --size, or below an --every folder)
                 that brings in a file whose path holds WORD ("armadillo")
  --every DIR    applies --forbid to every .h below DIR, named relative to it

Headers are found the way sources find them: give the compiler the -I flags
of a target that uses them. Exits 1 on any failure (a header that does not
preprocess included), 0 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys

MARKER = re.compile(r'^# \d+ "([^"]+)"')


def preprocess(command, headers):
    """(line count, set of files brought in) of a unit including headers."""
    text = "".join(f'#include "{header}"\n' for header in headers)
    result = subprocess.run(command + ["-x", "c++", "-E", "-"], input=text, capture_output=True, text=True,
                            check=False)
    if result.returncode != 0:
        raise RuntimeError(result.stderr.strip())
    files = set()
    for line in result.stdout.splitlines():
        match = MARKER.match(line)
        if match:
            files.add(match.group(1))
    return result.stdout.count("\n"), files


def public_headers(directory):
    for root, _, names in os.walk(directory):
        for name in sorted(names):
            if name.endswith(".h"):
                yield os.path.relpath(os.path.join(root, name), directory)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--size", action="append", default=[])
    parser.add_argument("--forbid")
    parser.add_argument("--every", action="append", default=[])
    if "--" not in argv:
        parser.print_help(sys.stderr)
        return 2
    split = argv.index("--")
    options = parser.parse_args(argv[1:split])
    command = argv[split + 1:]
    if not command:
        parser.print_help(sys.stderr)
        return 2

    failed = False
    for header in options.size:
        try:
            lines, files = preprocess(command, [header])
        except RuntimeError as error:
            print(f"{header}: does not preprocess: {error}")
            failed = True
            continue
        over = options.limit > 0 and lines > options.limit
        print(f"{header}: {lines} lines (limit {options.limit}{', over it' if over else ''})")
        failed = failed or over
        failed = forbidden(options.forbid, header, files) or failed

    every = [header for directory in options.every for header in public_headers(directory)]
    if options.forbid and every:
        # One unit of them all; only when it brings the word in are the
        # headers taken one by one, to name the culprits.
        try:
            _, files = preprocess(command, every)
            clean = not any(options.forbid in f for f in files)
        except RuntimeError as error:
            print(f"the headers together do not preprocess: {error}")
            clean = False
        if not clean:
            failed = True
            for header in every:
                try:
                    forbidden(options.forbid, header, preprocess(command, [header])[1])
                except RuntimeError as error:
                    print(f"{header}: does not preprocess: {error}")
        print(f"{len(every)} headers checked for {options.forbid}: {'none brings it in' if clean else 'see above'}")
    return 1 if failed else 0


def forbidden(word, header, files):
    """Reports and answers whether the header brings in a file named with word."""
    offenders = sorted(f for f in files if word and word in f)
    if offenders:
        print(f"{header}: brings in {offenders[0]}")
    return bool(offenders)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
