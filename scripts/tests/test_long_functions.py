#!/usr/bin/env python3
"""The long-function check on small trees: each case writes a file, runs
scripts/long-functions on it and looks at the verdict and message."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "long-functions")


def body(n):
    """A body whose braces stand n lines apart (both included)."""
    return "{\n" + "    x = x + 1; // { not a brace\n" * (n - 2) + "}\n"


# (name, {file: text}, list text, passes, words the message must hold)
CASES = [
    ("150 lines pass", {"a/F.cpp": "int F(int x)\n" + body(150)}, "", True, []),
    ("151 lines fail", {"a/F.cpp": "int F(int x)\n" + body(151)}, "", False, ["a/F.cpp: F is 151 lines"]),
    ("member with an initialiser list",
     {"a/C.cpp": "C::C(int v) : m_a(v), m_b{v} \n" + body(151) + "D::D() : m_c{1}, m_d(2)\n" + body(152)}, "",
     False, ["a/C.cpp: C::C is 151 lines", "a/C.cpp: D::D is 152 lines"]),
    ("function inside a namespace and a class",
     {"a/N.h": "namespace n {\nclass K {\n  void Run() const\n" + body(160) + "};\n}\n"}, "", False,
     ["a/N.h: Run is 160 lines"]),
    ("a long table is no function",
     {"a/T.cpp": "const int kTable[] = " + body(400) + ";\nstruct S " + body(300) + ";\n"}, "", True, []),
    ("lambdas and blocks belong to their function",
     {"a/L.cpp": "void G()\n{\n  auto f = [](int x) " + body(151) + ";\n  if (1) {\n  }\n}\n"}, "", False,
     ["a/L.cpp: G is 156 lines"]),
    ("braces in comments and strings are not counted",
     {"a/S.cpp": 'void H()\n{\n  const char* s = "{{{";\n  /* { */\n}\n' + "int J()\n" + body(151)}, "", False,
     ["a/S.cpp: J is 151 lines"]),
    ("test cases are named by suite and case",
     {"a/tests/t.cpp": "TEST_F(Suite, Case)\n" + body(151)}, "", False, ["TEST_F(Suite,Case) is 151 lines"]),
    ("listed functions pass", {"a/F.cpp": "int F(int x)\n" + body(151)}, "# old\na/F.cpp F\n", True, []),
    ("a listing of another file does not", {"a/F.cpp": "int F(int x)\n" + body(151)}, "a/G.cpp F\n", False,
     ["a/F.cpp: F is 151 lines"]),
]


class LongFunctions(unittest.TestCase):
    def test_cases(self):
        for name, files, listed, passes, words in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                for path, text in files.items():
                    os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(top, path), "w") as fh:
                        fh.write(text)
                os.makedirs(os.path.join(top, "scripts"), exist_ok=True)
                with open(os.path.join(top, "scripts", "long-functions.list"), "w") as fh:
                    fh.write(listed)
                r = subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True)
                self.assertEqual(r.returncode == 0, passes, r.stdout + r.stderr)
                for w in words:
                    self.assertIn(w, r.stderr)


if __name__ == "__main__":
    unittest.main()
