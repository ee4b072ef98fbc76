#!/usr/bin/env python3
"""scripts/bench --doc writes the benchmark document whole or not at all: a
wrong argument beside it is named in one line with status 2 before anything
is set up, built or run, and the document is left as it was."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")


class BenchDocument(unittest.TestCase):
    def test_a_wrong_argument_writes_nothing(self):
        cases = [
            (["--doc", "{doc}", "--growth"], "--doc takes no other argument (the document holds the whole run), not --growth"),
            (["--doc", "{tmp}/no/such/folder/benchmarks.md"], "no folder {tmp}/no/such/folder"),
            (["--docs"], "usage: scripts/bench [--growth|--ratios|--receiver|--doc [FILE]]"),
        ]
        for args, said in cases:
            with self.subTest(args), tempfile.TemporaryDirectory() as tmp:
                doc = os.path.join(tmp, "benchmarks.md")
                with open(doc, "w") as f:
                    f.write("as before\n")
                # Nothing is set up or built: the build folder is never made.
                env = dict(os.environ, PATH="/usr/bin:/bin", ZOL_BENCH_BUILD_DIR=os.path.join(tmp, "build"))
                r = subprocess.run(["bash", SCRIPT] + [a.format(doc=doc, tmp=tmp) for a in args], env=env,
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(2, r.returncode, r.stderr)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)
                self.assertIn(said.format(tmp=tmp), r.stderr)
                self.assertEqual("", r.stdout)
                self.assertFalse(os.path.exists(os.path.join(tmp, "build")))
                with open(doc) as f:
                    self.assertEqual("as before\n", f.read())


if __name__ == "__main__":
    sys.exit(unittest.main())
