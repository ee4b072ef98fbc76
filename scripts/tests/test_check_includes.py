#!/usr/bin/env python3
"""The include-order check on small trees: each case writes a few files,
runs scripts/check-includes on them and looks at the verdict and message."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-includes")

# (name, {file: text}, allow-list text, passes, words the message must hold)
CASES = [
    ("downward include", {"gnss/A.h": "", "rtcm/B.cpp": '#include "gnss/A.h"\n'}, "", True, []),
    ("own folder by its root path",
     {"logs/solution/x/A.h": "", "logs/solution/x/B.cpp": '#include "logs/solution/x/A.h"\n'}, "", True, []),
    ("beside the includer by bare name",
     {"logs/solution/x/A.h": "", "logs/solution/x/B.cpp": '#include "A.h"\n'}, "", False,
     ["logs/solution/x/B.cpp:1", '"A.h"', "path from the project root", "logs/solution/x/A.h"]),
    ("upward include by bare name",
     {"main/env/Env.h": "", "logs/solution/L.cpp": '#include <cstdio>\n#include "Env.h"\n'}, "", False,
     ["logs/solution/L.cpp:2", '"Env.h"', "path from the project root", "main/env/Env.h"]),
    ("include from inside a folder's root",
     {"main/env/Env.h": "", "main/M.cpp": '#include "env/Env.h"\n'}, "", False,
     ["main/M.cpp:1", '"env/Env.h"', "main/env/Env.h"]),
    ("formatter reaches into main",
     {"main/env/Env.h": "", "logs/solution/best/L.cpp": '#include <cstdio>\n#include "main/env/Env.h"\n'}, "",
     False, ["logs/solution/best/L.cpp:2", '"main/env/Env.h"', "logs/solution into main"]),
    ("formatter reaches into modules",
     {"modules/best/R.h": "", "logs/navdata/N.h": '#include "modules/best/R.h"\n'}, "", False,
     ["logs/navdata/N.h:1", "logs/navdata into modules"]),
    ("base library reaches into the framework",
     {"main/env/Env.h": "", "main/base/module/M.h": '#include "main/env/Env.h"\n'}, "", False,
     ["main/base/module/M.h:1", "main/base into main"]),
    ("formatter sees the base library and module records",
     {"main/base/module/M.h": "", "modules/records/R.h": "",
      "logs/solution/L.cpp": '#include "main/base/module/M.h"\n#include "modules/records/R.h"\n'}, "", True, []),
    ("main and modules are one library",
     {"main/env/Env.h": "", "modules/best/B.cpp": '#include "main/env/Env.h"\n',
      "modules/best/B.h": "", "main/env/Env.cpp": '#include "modules/best/B.h"\n'}, "", True, []),
    ("angle brackets reach up too",
     {"main/env/Env.h": "", "logs/solution/L.cpp": '#include <cstring>\n#include <main/env/Env.h>\n'}, "", False,
     ["logs/solution/L.cpp:2", "logs/solution into main"]),
    ("peers on one layer", {"eventdev/E.h": "", "matchedrtk/M.cpp": '#include "eventdev/E.h"\n'}, "", False,
     ["matchedrtk/M.cpp:1", "matchedrtk into eventdev"]),
    ("on the allow list",
     {"modules/best/R.h": "", "logs/solution/L.cpp": '#include "modules/best/R.h"\n'},
     "# old edge\nlogs/solution/L.cpp modules/best/R.h\n", True, []),
    ("allow list names another file",
     {"modules/best/R.h": "", "logs/solution/L.cpp": '#include "modules/best/R.h"\n'},
     "logs/solution/Other.cpp modules/best/R.h\n", False, ["logs/solution/L.cpp:1"]),
    ("tests may include any folder",
     {"main/M.h": "", "gnss/tests/T.cpp": '#include "main/M.h"\n', "fuzz/F.cpp": '#include "main/M.h"\n'}, "",
     True, []),
    ("tests are checked for root paths too",
     {"main/tests/H.h": "", "main/tests/T.cpp": '#include "H.h"\n', "bench/B.cpp": '#include "main/tests/H.h"\n',
      "fuzz/F.cpp": '#include "../main/tests/H.h"\n'}, "", False,
     ["main/tests/T.cpp:1", "fuzz/F.cpp:1"]),
    ("a program never includes a test's header",
     {"modules/tests/S.h": "", "compare/C.cpp": '#include "modules/tests/S.h"\n'}, "", False,
     ["compare/C.cpp:1", "compare into tests"]),
    ("system headers are not the project's",
     {"common/U.cpp": '#include <vector>\n#include <sys/types.h>\n#include "gtest/gtest.h"\n'}, "", True, []),
]


class CheckIncludes(unittest.TestCase):
    def test_cases(self):
        for name, files, allow, passes, words in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                for path, text in files.items():
                    os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(top, path), "w") as fh:
                        fh.write(text)
                os.makedirs(os.path.join(top, "scripts"), exist_ok=True)
                with open(os.path.join(top, "scripts", "include-order.allow"), "w") as fh:
                    fh.write(allow)
                r = subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True)
                self.assertEqual(r.returncode == 0, passes, r.stdout + r.stderr)
                for w in words:
                    self.assertIn(w, r.stderr)


# One road for RINEX: (name, {file: text}, rinex-readers.allow text, passes,
# words the message must hold).
READER = 'if (label.rfind("SYS / # / OBS TYPES", 0) != 0) continue;\n'
RINEX_CASES = [
    ("a program reads a header by hand", {"compare/C.cpp": "int a;\n" + READER}, "", False,
     ["compare/C.cpp:2", "SYS / # / OBS TYPES", "gnss/rinex"]),
    ("a library reads a header by hand", {"devices/zolbaseband/R.cpp": 'if (Label(l) == "END OF HEADER") {}\n'}, "",
     False, ["devices/zolbaseband/R.cpp:1", "END OF HEADER"]),
    ("the reader itself", {"gnss/rinex/RinexObs.cpp": READER}, "", True, []),
    ("tests write fixtures", {"rtkreplay/tests/T.cpp": READER, "fuzz/F.cpp": READER}, "", True, []),
    ("a message that names a label",
     {"rtkreplay/M.cpp": 'puts("no APPROX POSITION XYZ in the header of the base");\n'}, "", True, []),
    ("a writer on the list", {"devices/testsupport/W.h": 'fprintf(f, "%-20s\\n", "END OF HEADER");\n'},
     "# writes fixtures\ndevices/testsupport/W.h   # why\n", True, []),
    ("the list names a file that reads no more", {"common/U.cpp": "int a;\n"}, "common/U.cpp\n", True, []),
]


class OneRinexRoad(unittest.TestCase):
    def test_cases(self):
        for name, files, allow, passes, words in RINEX_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                for path, text in files.items():
                    os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(top, path), "w") as fh:
                        fh.write(text)
                os.makedirs(os.path.join(top, "scripts"), exist_ok=True)
                with open(os.path.join(top, "scripts", "rinex-readers.allow"), "w") as fh:
                    fh.write(allow)
                r = subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True)
                self.assertEqual(r.returncode == 0, passes, r.stdout + r.stderr)
                for w in words:
                    self.assertIn(w, r.stderr)
                if name.startswith("the list names"):
                    self.assertIn("no longer names a RINEX header label", r.stderr)


if __name__ == "__main__":
    unittest.main()
