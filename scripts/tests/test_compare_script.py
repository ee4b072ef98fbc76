#!/usr/bin/env python3
"""scripts/compare says what it does while it builds: a line per stage on
stderr, each before its stage starts, and the table alone on stdout. The
build and the comparison are stand-ins here (a cmake and a zolcompare that
say when they run), so the test takes no build."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare")


def stub(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class CompareScript(unittest.TestCase):
    def test_a_line_per_stage_before_it_and_the_table_alone_on_stdout(self):
        with tempfile.TemporaryDirectory() as tmp:
            tools = os.path.join(tmp, "tools")
            build = os.path.join(tmp, "build")
            os.makedirs(tools)
            os.makedirs(os.path.join(build, "bin"))
            stub(os.path.join(tools, "cmake"), 'echo "cmake $1" >&2')
            stub(os.path.join(tools, "rnx2rtkp"), "exit 0")
            stub(os.path.join(build, "bin", "zolcompare"), 'echo "zolcompare runs" >&2; echo "| table | $* |"')
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], ZOL_BUILD_DIR=build, ZOL_JOBS="3")
            r = subprocess.run(["bash", SCRIPT, "--only", "x"], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(0, r.returncode, r.stderr)
            self.assertEqual("| table | --only x |\n", r.stdout)
            lines = r.stderr.splitlines()
            kept = [l for l in lines if not l.startswith("compare: built in ")]
            self.assertEqual(["compare: configuring the Release build in " + build,
                              "cmake -S",
                              "compare: building zolcompare and the programs it runs (3 jobs; the first build takes "
                              "minutes)",
                              "cmake --build",
                              "zolcompare runs"], kept, r.stderr)
            built = [l for l in lines if l.startswith("compare: built in ")]
            self.assertEqual(1, len(built), r.stderr)
            self.assertEqual(lines.index(built[0]), lines.index("zolcompare runs") - 1, r.stderr)


if __name__ == "__main__":
    sys.exit(unittest.main())
