#!/usr/bin/env python3
"""Checks that the layer tables of README.md claim, file for file, what the
build's layer map says each layer holds.

Usage: check_readme_layers.py README LAYER_MAP

A checked table has the header "| layer | files | holds | may use |". In
its rows the layer is the first backquoted name of the first column, and the
files column lists backquoted patterns, then optionally the word "except"
and more patterns, with the meaning of ze_add_layer's FILES and EXCEPT:
each pattern is taken relative to both <dir>/src and <dir>/include of the
layer's library (a "*" stays within one directory). The library's directory
is found from the files the map gives any layer of the table. Exits 1 with
one line per difference, 0 when every row matches.
"""

import fnmatch
import os
import re
import sys

HEADER = re.compile(r"^\|\s*layer\s*\|\s*files\s*\|\s*holds\s*\|\s*may use\s*\|\s*$")
QUOTED = re.compile(r"`([^`]+)`")


def read_tables(readme):
    """Per checked table, [(line number, layer, patterns, excepted)]."""
    tables = []
    rows = None
    with open(readme, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            if HEADER.match(line):
                rows = []
                tables.append(rows)
                continue
            if rows is None:
                continue
            if not line.startswith("|"):
                rows = None
                continue
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if len(cells) < 2 or set(cells[0]) <= set("-: "):
                continue
            layer = QUOTED.findall(cells[0])
            claimed, _, excepted = cells[1].partition(" except ")
            rows.append((number, layer[0] if layer else cells[0], QUOTED.findall(claimed),
                         QUOTED.findall(excepted)))
    return tables


def read_map(path):
    """{layer: set of absolute file paths}."""
    files = {}
    with open(path, encoding="utf-8") as text:
        for line in text:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "layer":
                files.setdefault(fields[1], set())
            elif fields[0] == "file":
                files.setdefault(fields[1], set()).add(os.path.normpath(fields[2]))
    return files


def library_dir(path):
    """The directory above the src/ or include/ that holds path."""
    parts = path.split(os.sep)
    for index in range(len(parts) - 1, 0, -1):
        if parts[index] in ("src", "include"):
            return os.sep.join(parts[:index])
    return None


def expand(directory, patterns):
    """The .cpp, .h and .proto files the patterns match below src/ and include/."""
    found = set()
    for top in ("src", "include"):
        base = os.path.join(directory, top)
        for root, _, names in os.walk(base):
            for name in names:
                if not name.endswith((".cpp", ".h", ".proto")):
                    continue
                rel = os.path.relpath(os.path.join(root, name), base)
                for pattern in patterns:
                    # A "*" of the pattern never crosses a "/".
                    if rel.count("/") == pattern.count("/") and fnmatch.fnmatchcase(rel, pattern):
                        found.add(os.path.normpath(os.path.join(base, rel)))
    return found


def check(readme, map_path):
    files = read_map(map_path)
    problems = []
    for rows in read_tables(readme):
        directory = None
        for number, layer, _, _ in rows:
            if layer not in files:
                problems.append(f"{readme}:{number}: layer {layer} is not in the build")
                continue
            for path in files[layer]:
                directory = directory or library_dir(path)
        for number, layer, patterns, excepted in rows:
            if layer not in files or directory is None:
                continue
            claimed = expand(directory, patterns) - expand(directory, excepted)
            for path in sorted(claimed - files[layer]):
                problems.append(f"{readme}:{number}: {layer} claims {path}, which the build gives another layer")
            for path in sorted(files[layer] - claimed):
                problems.append(f"{readme}:{number}: {layer} holds {path}, which its row does not claim")
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(argv[1], argv[2])
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
