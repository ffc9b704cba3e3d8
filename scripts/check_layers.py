#!/usr/bin/env python3
"""Checks that every include of every layer points to its own layer or to
a layer it depends on (directly or through others).

Usage: check_layers.py LAYER_MAP

The map (written by ze_finish_layers in cmake/ZeTargets.cmake) has one
tab-separated record per line:
    root       DIR              a directory quoted includes are looked up in
    layer      NAME
    dep        NAME  DEP        NAME may use DEP (a layer or another target)
    file       NAME  PATH       a source, header or schema of NAME
    generated  NAME  HEADER     a header generated from a schema of NAME

A quoted include is looked up beside the including file, then below every
root, then among the generated headers; includes of files outside every
layer (third-party, system) are not checked. Exits 1 with one line per
upward include, 0 when there is none.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_map(path):
    roots, layers, deps, files, generated = [], set(), {}, {}, {}
    with open(path, encoding="utf-8") as text:
        for line in text:
            fields = line.rstrip("\n").split("\t")
            kind = fields[0]
            if kind == "root":
                roots.append(fields[1])
            elif kind == "layer":
                layers.add(fields[1])
                deps.setdefault(fields[1], set())
            elif kind == "dep":
                deps.setdefault(fields[1], set()).add(fields[2])
            elif kind == "file":
                files[os.path.normpath(fields[2])] = fields[1]
            elif kind == "generated":
                generated[fields[2]] = fields[1]
    return roots, layers, deps, files, generated


def reachable(deps, layer):
    """The layer itself and every layer it may use."""
    seen, todo = {layer}, [layer]
    while todo:
        for dep in deps.get(todo.pop(), ()):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def owner(include, including, roots, files, generated):
    """The layer of the file an include names, or None."""
    for base in [os.path.dirname(including)] + roots:
        candidate = os.path.normpath(os.path.join(base, include))
        if candidate in files:
            return files[candidate], candidate
    if include in generated:
        return generated[include], include
    return None, None


def check(map_path):
    roots, layers, deps, files, generated = read_map(map_path)
    allowed = {layer: reachable(deps, layer) for layer in deps}
    problems = []
    for path, layer in sorted(files.items()):
        if path.endswith(".proto") or not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target_layer, target = owner(match.group(1), path, roots, files, generated)
                if target_layer is None or target_layer in allowed[layer]:
                    continue
                below = sorted(other for other in allowed[layer] - {layer} if other in layers)
                problems.append(
                    f'{path}:{number}: includes "{match.group(1)}" of layer {target_layer}; '
                    f'{layer} may include only itself and {", ".join(below) or "nothing else"}')
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
