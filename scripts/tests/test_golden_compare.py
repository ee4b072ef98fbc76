#!/usr/bin/env python3
"""scripts/golden_compare.py on small position files: each case writes a
record and a new file and looks at the verdict and the message."""
import os
import subprocess
import sys
import tempfile
import unittest

COMPARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden_compare.py")

RECORD = [
    "2320 116400.000 -3817680.9838663926 3562840.0692847967 3650158.4552159174 fixed 53",
    "2320 116401.000 -3817680.9846940045 3562840.0699991235 3650158.4561939063 float 52",
    "summary epochs=2 fixed=1 fix_rate=0.5000 rms_h=0.0012 rms_u=0.0020",
]


def edit(line, field, value):
    parts = RECORD[line].split()
    parts[field] = value
    lines = list(RECORD)
    lines[line] = " ".join(parts)
    return lines


# (name, new lines, tolerance, passes, words the message must hold)
CASES = [
    ("same lines", RECORD, "0.0001", True, ["within"]),
    ("last bits moved", edit(0, 2, "-3817680.9838663930"), "0.0001", True, ["within"]),
    ("moved by 0.09 mm", edit(1, 4, "3650158.4562839063"), "0.0001", True, ["within"]),
    ("moved by 0.2 mm", edit(1, 4, "3650158.4563939063"), "0.0001", False, ["line 2", "coordinate 3"]),
    ("bit for bit asked", edit(0, 2, "-3817680.9838663930"), "0", False, ["line 1", "coordinate 1"]),
    ("fix lost", edit(0, 5, "float"), "0.0001", False, ["line 1"]),
    ("satellite count", edit(1, 6, "51"), "0.0001", False, ["line 2"]),
    ("epoch time", edit(1, 1, "116402.000"), "0.0001", False, ["line 2"]),
    ("epoch missing", RECORD[:1] + RECORD[2:], "0.0001", False, ["2 lines", "has 3"]),
    ("summary fix count", [RECORD[0], RECORD[1], RECORD[2].replace("fixed=1", "fixed=2")], "0.0001", False,
     ["fixed=2"]),
    ("summary rms within", [RECORD[0], RECORD[1], RECORD[2].replace("rms_u=0.0020", "rms_u=0.0021")], "0.0001",
     True, ["within"]),
    ("summary rms beyond", [RECORD[0], RECORD[1], RECORD[2].replace("rms_u=0.0020", "rms_u=0.0030")], "0.0001",
     False, ["rms_u"]),
    ("not a number", edit(0, 3, "nan"), "0.0001", False, ["coordinate 2"]),
    # "-": a replay without a truth has no RMS to give; it never matches a figure.
    ("summary rms left out", [RECORD[0], RECORD[1], RECORD[2].replace("rms_h=0.0012", "rms_h=-")], "0.0001",
     False, ["rms_h=-", "0.0012"]),
]


class GoldenCompare(unittest.TestCase):
    def test_cases(self):
        for name, new, tol, passes, words in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                rec, out = os.path.join(d, "rtk_record.txt"), os.path.join(d, "rtk_new.txt")
                with open(rec, "w") as f:
                    f.write("\n".join(RECORD) + "\n")
                with open(out, "w") as f:
                    f.write("\n".join(new) + "\n")
                r = subprocess.run([sys.executable, COMPARE, rec, out, tol], capture_output=True, text=True)
                self.assertEqual(r.returncode == 0, passes, r.stdout + r.stderr)
                for w in words:
                    self.assertIn(w, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
