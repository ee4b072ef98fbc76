#!/usr/bin/env python3
"""docs/benchmarks.md and docs/accuracy.md are written at the code they
measure: the commit a document's header names ("- source: commit X") must
hold, in its history, the last commit that touched any folder whose code the
document times (their tests aside). A history check through git log, no
timing: a change to what a document measures fails here until
`scripts/bench --doc` or `scripts/compare --doc` writes it again on that
change and the document is committed after it.

    test_measured_docs.py TREE   the check on the git work tree TREE
    test_measured_docs.py        the checker's own cases, on scratch repositories
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

# document -> the folders and files whose code it times: what its programs
# link and start, and the programs and scripts that measure and write it.
# The library benchmarks link the decoders, engines and common/; the whole
# receiver rows (benchmarks) and every receiver row (accuracy) start, through
# the receiver harness of devices/testsupport, the bus registry, the NVM
# store, the board's stand-ins, ZOLMain, the ports and the baseband replay
# (accuracy's two-receiver rows the RTK engine process too), each built on
# osal and the whole of common/ (the base class of every device and the
# port, the bus, the geoid of every solution log, the magnetic model, the
# saved settings, the system log).
# (The event device, zolbus and zolcmd run in no row.)
RECEIVER = ["common", "osal", "gnss", "engines", "matchedrtk", "rtcm", "main", "modules", "logs", "rtkreplay",
            "devices/testsupport", "devices/zolregistry", "devices/zolnvm", "devices/zoldevices", "devices/zolport",
            "devices/zolbaseband"]
TIMED = {
    "docs/benchmarks.md": RECEIVER + ["bench", "scripts/bench", "scripts/bench_report.py", "scripts/bench_pair.py"],
    "docs/accuracy.md": RECEIVER + ["compare", "scripts/compare", "scripts/rinex_variant.py"],
}
# Code that no row runs, each folder named: a folder new to the tree is in
# TIMED or here, so that what the rows run is decided, never left out by
# chance (test_every_folder_is_timed_or_named_as_not).
NOT_RUN = ["cmake", "data", "docs", "fuzz", "scripts", "eventdev", "devices/zolbus", "devices/zolcmd",
           "devices/tests", "common/tests", ".ci", ".github"]
# A folder's tests and the rules that build and list them time nothing.
NOT_TIMED = [":(glob,exclude)**/tests/**", ":(glob,exclude)**/CMakeLists.txt"]
SOURCE = re.compile(r"^- source: commit ([0-9a-f]{7,40})\b", re.M)


def git(tree, *args):
    r = subprocess.run(["git", "-C", tree] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       universal_newlines=True, check=False)
    return r.returncode, r.stdout.strip(), r.stderr.strip()


def faults(tree, timed=None):
    """What is wrong with the documents of TREE, one line each."""
    timed = TIMED if timed is None else timed
    rc, _, err = git(tree, "rev-parse", "--is-inside-work-tree")
    if rc != 0:
        return ["%s is not a git work tree (%s): the check reads the history of what the documents time" % (tree, err)]
    if git(tree, "rev-parse", "--is-shallow-repository")[1] == "true":
        return ["%s is a shallow clone: the check needs the whole history (git fetch --unshallow)" % tree]
    found = []
    for doc, paths in sorted(timed.items()):
        try:
            with open(os.path.join(tree, doc)) as f:
                m = SOURCE.search(f.read())
        except OSError as e:
            found.append("%s cannot be read: %s" % (doc, e))
            continue
        if m is None:
            found.append("%s names no commit (no line \"- source: commit X\" in its header)" % doc)
            continue
        named = m.group(1)
        rc, full, _ = git(tree, "rev-parse", "--verify", "--quiet", named + "^{commit}")
        if rc != 0:
            found.append("%s names commit %s, which is not in this history (written on a branch that was "
                         "rebased?): write it again on a commit of this history" % (doc, named))
            continue
        rc, last, err = git(tree, "log", "-1", "--format=%h (%s)", "HEAD", "--", *(paths + NOT_TIMED))
        if rc != 0:
            found.append("git log failed: %s" % err)
            continue
        if not last:
            continue
        last_id = last.split(" ", 1)[0]
        if git(tree, "merge-base", "--is-ancestor", last_id, full)[0] != 0:
            found.append("%s was written at commit %s, but %s changed what it times after that (%s): run %s and "
                         "commit the document after the change"
                         % (doc, named, last, ", ".join(p for p in paths),
                            "scripts/bench --doc" if "bench" in doc else "scripts/compare --doc"))
    return found


class Scratch(unittest.TestCase):
    """A scratch repository to commit into."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.tree = os.path.join(self.tmp.name, "tree")
        os.makedirs(os.path.join(self.tree, "docs"))
        self.run_git("init", "-q")
        self.timed = {"docs/bench.md": ["engine", "tool.sh"]}

    def tearDown(self):
        self.tmp.cleanup()

    def run_git(self, *args):
        env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
                   GIT_COMMITTER_EMAIL="t@t")
        subprocess.run(["git", "-C", self.tree] + list(args), check=True, env=env, stdout=subprocess.PIPE)
        return subprocess.run(["git", "-C", self.tree, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, universal_newlines=True, check=False).stdout.strip()

    def commit(self, path, text="x"):
        full = os.path.join(self.tree, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "a") as f:
            f.write(text + "\n")
        self.run_git("add", "-A")
        return self.run_git("commit", "-q", "-m", "change " + path)



class Checker(Scratch):
    """Code, a document written at its commit, then later commits of each
    kind."""

    def document(self, commit):
        with open(os.path.join(self.tree, "docs/bench.md"), "w") as f:
            f.write("# Bench\n\n- machine: x\n- source: commit %s, started today\n\n| a |\n" % commit)
        self.run_git("add", "-A")
        self.run_git("commit", "-q", "-m", "document")

    def test_cases(self):
        code = self.commit("engine/a.cpp")
        self.document(code)
        self.assertEqual([], faults(self.tree, self.timed), "written at the last change")
        self.commit("engine/tests/test_a.cpp")
        self.commit("engine/CMakeLists.txt")
        self.commit("docs/other.md")
        self.commit("elsewhere/b.cpp")
        self.assertEqual([], faults(self.tree, self.timed), "later commits outside what it times")
        late = self.commit("engine/a.cpp", "faster")
        found = faults(self.tree, self.timed)
        self.assertEqual(1, len(found), found)
        self.assertIn("docs/bench.md was written at commit %s, but %s (change engine/a.cpp) changed what it times"
                      % (code, late), found[0])
        self.document(late)
        self.assertEqual([], faults(self.tree, self.timed), "written again")
        self.commit("tool.sh")
        self.assertEqual(1, len(faults(self.tree, self.timed)), "the measuring script is timed code too")

    def test_named_commit_unknown_or_missing(self):
        self.commit("engine/a.cpp")
        self.document("0123abc")
        found = faults(self.tree, self.timed)
        self.assertEqual(1, len(found), found)
        self.assertIn("names commit 0123abc, which is not in this history", found[0])
        with open(os.path.join(self.tree, "docs/bench.md"), "w") as f:
            f.write("# Bench\n\nno header\n")
        self.assertIn("names no commit", faults(self.tree, self.timed)[0])

    def test_not_a_work_tree(self):
        plain = os.path.join(self.tmp.name, "plain")
        os.makedirs(plain)
        self.assertIn("is not a git work tree", faults(plain, self.timed)[0])

    def test_a_shallow_clone_is_said_in_one_line(self):
        self.document(self.commit("engine/a.cpp"))
        self.commit("engine/a.cpp", "later")
        clone = os.path.join(self.tmp.name, "shallow")
        subprocess.run(["git", "clone", "-q", "--depth", "1", "file://" + self.tree, clone], check=True,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        found = faults(clone, self.timed)
        self.assertEqual(1, len(found), found)
        self.assertIn("is a shallow clone: the check needs the whole history (git fetch --unshallow)", found[0])


class TheTreesTable(Scratch):
    """This tree's own table on a scratch repository: a later commit to a
    folder the rows run names the documents that time it, one case per
    folder (a file in the tree of that name stands for it)."""

    BOTH = ["docs/accuracy.md", "docs/benchmarks.md"]
    CASES = [  # (a file of the folder, the documents a later change to it makes old)
        ("common/device/ZolDeviceBase.cpp", BOTH),  # ZOLMain's base class and the port
        ("osal/osal_log.cpp", BOTH),
        ("common/geoid/geoid.cpp", BOTH),  # the undulation of every solution log
        ("common/wmm/wmm_mag.cpp", BOTH),
        ("common/config/ZolSaveConfig.cpp", BOTH),
        ("common/util/platform.cpp", BOTH),
        ("common/perf/ZolPerfRecorder.cpp", BOTH),
        ("common/enumtext/enumtext.cpp", BOTH),
        ("devices/zolport/main.cpp", BOTH),
        ("devices/zolbaseband/main.cpp", BOTH),
        ("devices/testsupport/ReceiverHarness.cpp", BOTH),
        ("devices/zolregistry/main.cpp", BOTH),
        ("devices/zolnvm/main.cpp", BOTH),
        ("devices/zoldevices/main.cpp", BOTH),
        ("main/dispatch/ZolMain.cpp", BOTH),
        ("bench/receiver_bench.cpp", ["docs/benchmarks.md"]),
        ("compare/compare.cpp", ["docs/accuracy.md"]),
        ("eventdev/program/main.cpp", []),
        ("devices/zolcmd/zolcmd.cpp", []),
        ("devices/zolport/tests/test_zolport.cpp", []),  # a folder's tests time nothing
    ]

    def documents(self, commit):
        for doc in self.BOTH:
            with open(os.path.join(self.tree, doc), "w") as f:
                f.write("# Doc\n\n- source: commit %s, started today\n" % commit)
        self.run_git("add", "-A")
        self.run_git("commit", "-q", "-m", "documents")

    def test_a_later_commit_to_each_folder_names_its_documents(self):
        top = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        self.documents(self.commit("README.md"))
        self.assertEqual([], faults(self.tree))
        for path, named in self.CASES:
            self.assertTrue(os.path.exists(os.path.join(top, path)), "%s is not in the tree" % path)
            late = self.commit(path)
            found = faults(self.tree)
            self.assertEqual(named, [f.split(" ", 1)[0] for f in found], (path, found))
            for f in found:
                self.assertIn("but %s (change %s) changed what it times" % (late, path), f)
            self.documents(late)

    def test_every_folder_is_timed_or_named_as_not_run(self):
        top = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        rc, tracked, err = git(top, "ls-files")
        self.assertEqual(0, rc, "the tree's files come from git: %s" % err)
        named = set(NOT_RUN)
        for paths in TIMED.values():
            named.update(paths)
        left = set()
        for f in tracked.splitlines():
            parts = f.split("/")
            if len(parts) < 2 or parts[-1] == "CMakeLists.txt" or any(f == n or f.startswith(n + "/") for n in named):
                continue
            # common/ and devices/ are decided folder by folder.
            left.add("/".join(parts[:2]) if parts[0] in ("common", "devices") and len(parts) > 2 else parts[0])
        self.assertEqual(set(), left, "folders neither timed by a document nor named in NOT_RUN")


class ThisTree(unittest.TestCase):
    def test_this_trees_documents_name_their_header_commit(self):
        top = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        for doc, paths in TIMED.items():
            with open(os.path.join(top, doc)) as f:
                self.assertIsNotNone(SOURCE.search(f.read()), doc)
            for p in paths:
                self.assertTrue(os.path.exists(os.path.join(top, p)), "%s times %s, which is not in the tree" % (doc, p))


def main(argv):
    if len(argv) == 1:
        unittest.main(argv=argv[:1])
    if len(argv) != 2:
        print("usage: test_measured_docs.py [TREE]", file=sys.stderr)
        return 2
    found = faults(argv[1])
    for line in found:
        print(line)
    if not found:
        print("docs/benchmarks.md and docs/accuracy.md are written at or after the last change to what they time")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
