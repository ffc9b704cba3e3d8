#!/usr/bin/env python3
"""The layer check on a small tree: a downward include passes, an upward
one, a sideways one and one through a generated header fail."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402
import check_readme_layers  # noqa: E402


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return path

    def check(self, files):
        """files: (layer, relative path, text); core < log < ipc, and side
        depends on core only."""
        lines = [f"root\t{self.root}/include", f"root\t{self.root}/src"]
        for layer in ("core", "log", "ipc", "side"):
            lines.append(f"layer\t{layer}")
        lines += ["dep\tlog\tcore", "dep\tipc\tlog", "dep\tipc\tBoost::headers", "dep\tside\tcore",
                  "generated\tlog\tlog/Tender.pb.h"]
        for layer, rel, text in files:
            lines.append(f"file\t{layer}\t{self.write(rel, text)}")
        map_path = self.write("layers.txt", "\n".join(lines) + "\n")
        return check_layers.check(map_path)

    def test_includes_of_the_layer_and_below_pass(self):
        problems = self.check([
            ("core", "include/os/Mutex.h", "#pragma once\n"),
            ("log", "include/log/Context.h", '#include "os/Mutex.h"\n#include <vector>\n'),
            ("ipc", "src/ipc/Server.cpp",
             '#include "log/Context.h"\n#include "os/Mutex.h"\n#include "Private.h"\n'
             '#include "log/Tender.pb.h"\n#include "boost/unknown.hpp"\n'),
            ("ipc", "src/ipc/Private.h", "#pragma once\n"),
        ])
        self.assertEqual(problems, [])

    def test_upward_sideways_and_generated_includes_fail(self):
        problems = self.check([
            ("core", "include/os/Mutex.h", '#include "log/Context.h"\n'),
            ("log", "include/log/Context.h", '#pragma once\n  #  include "side/Thing.h"\n'),
            ("side", "include/side/Thing.h", "#pragma once\n"),
            ("core", "src/os/Mutex.cpp", '#include "os/Mutex.h"\n#include "log/Tender.pb.h"\n'),
        ])
        self.assertEqual(len(problems), 3, problems)
        self.assertIn('Mutex.h:1: includes "log/Context.h" of layer log; core may include only itself and '
                      'nothing else', problems[1])
        self.assertIn('Context.h:2: includes "side/Thing.h" of layer side; log may include only itself and core',
                      problems[0])
        self.assertIn('Mutex.cpp:2: includes "log/Tender.pb.h" of layer log', problems[2])

    def test_readme_rows_must_claim_what_the_build_gives_each_layer(self):
        mutex = self.write("lib/src/os/Mutex.cpp", "")
        special = self.write("lib/include/os/Special.h", "")
        context = self.write("lib/include/log/Context.h", "")
        layer_map = self.write("layers.txt", "layer\tcore\nlayer\tlog\n" + f"file\tcore\t{mutex}\n"
                               f"file\tlog\t{special}\nfile\tlog\t{context}\n")
        header = "| layer | files | holds | may use |\n|---|---|---|---|\n"
        good = self.write("good.md", header + "| `core` | `os/*` except `os/Special.*` | x | - |\n"
                                              "| `log` | `log/*` `os/Special.*` | y | core |\n")
        self.assertEqual(check_readme_layers.check(good, layer_map), [])
        bad = self.write("bad.md", header + "| `core` | `os/*` | x | - |\n| `log` | `log/*` | y | core |\n"
                                            "| `gone` | `gone/*` | z | - |\n")
        problems = check_readme_layers.check(bad, layer_map)
        self.assertEqual(len(problems), 3, problems)
        self.assertIn("bad.md:5: layer gone is not in the build", problems[0])
        self.assertIn("bad.md:3: core claims " + special + ", which the build gives another layer", problems[1])
        self.assertIn("bad.md:4: log holds " + special + ", which its row does not claim", problems[2])


if __name__ == "__main__":
    unittest.main()
