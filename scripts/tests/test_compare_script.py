#!/usr/bin/env python3
"""scripts/compare says what it does while it builds: a line per stage on
stderr, each before its stage starts, and the table alone on stdout; with
--doc it writes the accuracy document whole (a header naming the commit, the
machine and the run, then every recording's rows), or names what failed and
writes nothing. The build and the comparison are stand-ins here (a cmake and
a zolcompare that say when they run), so the test takes no build."""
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


# A zolcompare that prints a recording's rows: "| NAME | kind | program | ... |"
# for a run, "| NAME | stream | rover | ... |" through a peer, a "below the
# peer" line for recording b, a row with an error in place of its figures
# for a recording named err, and fails for a recording named bad.
ZOLCOMPARE = r"""
name=""; peer=0
while [ $# -gt 0 ]; do
  case "$1" in --only) name="$2"; shift ;; --through-peer) peer=1 ;; esac
  shift
done
[ "$name" = bad ] && { echo "zolcompare: cannot run rtkreplay" >&2; exit 1; }
if [ $peer = 1 ]; then
  echo "| recording | base stream | rover | epochs |"; echo "|---|---|---|---|"
  echo "| $name | ours, MSM4 | our rover | 3 |"
else
  echo "| recording | kind | program | epochs |"; echo "|---|---|---|---|"
  echo "| $name | single point | receiver BESTPOSA | 3 |"
  echo "| $name | RTK | rtkreplay | 3 |"
  [ "$name" = err ] && echo "| $name | RTK | rnx2rtkp | error: no solution file |"
  [ "$name" = b ] && echo "below the peer: b RTK: 1 fixed, rnx2rtkp 2"
fi
exit 0
"""


class CompareDocument(unittest.TestCase):
    def run_doc(self, tmp, recordings, args):
        tools = os.path.join(tmp, "tools")
        build = os.path.join(tmp, "build")
        data = os.path.join(tmp, "data")
        os.makedirs(tools)
        os.makedirs(os.path.join(build, "bin"))
        for r in recordings:
            os.makedirs(os.path.join(data, "anchors", "rinex", r))
        stub(os.path.join(tools, "cmake"), "exit 0")
        stub(os.path.join(tools, "rnx2rtkp"), "exit 0")
        stub(os.path.join(build, "bin", "zolcompare"), ZOLCOMPARE)
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], ZOL_BUILD_DIR=build,
                   ZOL_DATA_DIR=data)
        return subprocess.run(["bash", SCRIPT] + args, env=env, capture_output=True, text=True, timeout=60)

    def test_the_document_holds_every_recording_under_its_header(self):
        with tempfile.TemporaryDirectory() as tmp:
            doc = os.path.join(tmp, "accuracy.md")
            r = self.run_doc(tmp, ["a", "b"], ["--doc", doc])
            self.assertEqual(0, r.returncode, r.stderr)
            self.assertEqual("", r.stdout)
            with open(doc) as f:
                text = f.read()
            lines = text.splitlines()
            self.assertEqual("# Accuracy against rnx2rtkp", lines[0])
            self.assertIn("never by hand", text)
            for head in ("- machine: ", "- source: commit ", "- run: "):
                self.assertEqual(1, sum(l.startswith(head) for l in lines), head)
            rows = [l for l in lines if l.startswith("| ")]
            self.assertEqual(["| recording | kind | program | epochs |",
                              "| a | single point | receiver BESTPOSA | 3 |",
                              "| a | RTK | rtkreplay | 3 |",
                              "| b | single point | receiver BESTPOSA | 3 |",
                              "| b | RTK | rtkreplay | 3 |",
                              "| recording | base stream | rover | epochs |",
                              "| a | ours, MSM4 | our rover | 3 |",
                              "| b | ours, MSM4 | our rover | 3 |"], rows)
            self.assertIn("- b RTK: 1 fixed, rnx2rtkp 2", lines)
            self.assertLess(lines.index("## Every recording"), lines.index("## RTK through a peer"))

    def test_the_static_pairs_clock_shifted_bases_follow_it_through_a_peer(self):
        with tempfile.TemporaryDirectory() as tmp:
            doc = os.path.join(tmp, "accuracy.md")
            r = self.run_doc(tmp, ["a", "static_1m_2024"], ["--doc", doc])
            self.assertEqual(0, r.returncode, r.stderr)
            with open(doc) as f:
                lines = f.read().splitlines()
            peer = [l.split(" | ")[0][2:] for l in lines[lines.index("## RTK through a peer"):] if l.startswith("| ")]
            self.assertEqual(["recording", "a", "static_1m_2024", "static_1m_2024 (base clock -0.45 ms)",
                              "static_1m_2024 (base clock -0.45 ms, no Doppler)"], peer)

    def test_a_failed_run_or_a_wrong_argument_writes_nothing(self):
        cases = [
            (["a", "bad"], ["--doc", "{doc}"], 1, "bad (every row) did not give its rows"),
            (["a", "err"], ["--doc", "{doc}"], 1, 'compare: row "err" holds no figure but "error: no solution file"'),
            (["a"], ["--doc", "{doc}", "--only", "a"], 2, "--doc takes no other argument"),
            (["a"], ["--doc", "{tmp}/no/such/folder/accuracy.md"], 2, "no folder"),
        ]
        for recordings, args, status, said in cases:
            with self.subTest(args), tempfile.TemporaryDirectory() as tmp:
                doc = os.path.join(tmp, "accuracy.md")
                with open(doc, "w") as f:
                    f.write("as before\n")
                r = self.run_doc(tmp, recordings, [a.format(doc=doc, tmp=tmp) for a in args])
                self.assertEqual(status, r.returncode, r.stderr)
                self.assertIn(said, r.stderr)
                with open(doc) as f:
                    self.assertEqual("as before\n", f.read())


if __name__ == "__main__":
    sys.exit(unittest.main())
