#!/usr/bin/env python3
"""scripts/rinex_variant.py's observation rules on a two-satellite epoch:
each case writes the variant and looks at the values that remain."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rinex_variant.py")


def obs_line(sat, values):
    return sat + "".join("%14.3f  " % v for v in values).rstrip()


HEADER = [
    "%-60s%s" % ("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE"),
    "%-60s%s" % ("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES"),
    "%-60s%s" % ("E    4 C1C L1C C7Q L7Q", "SYS / # / OBS TYPES"),
    "%-60s%s" % ("", "END OF HEADER"),
]
EPOCH = [
    "> 2024 06 24 08 20  0.0000000  0  3",
    obs_line("G05", [20000000.0, 105000000.0, 20000003.0, 82000000.0]),
    obs_line("G07", [21000000.0, 110000000.0, 21000004.0, 86000000.0]),
    obs_line("E11", [23000000.0, 120000000.0, 23000002.0, 93000000.0]),
]

# (name, --codes, the satellites' values kept: None where blanked)
CASES = [
    ("as it is", None, {"G05": 4, "G07": 4, "E11": 4}),
    ("band of a system dropped", "G:2W=", {"G05": 2, "G07": 2, "E11": 4}),
    ("band of one satellite blanked", "G07:2W=", {"G05": 4, "G07": 2, "E11": 4}),
    ("two satellites of two systems", "G05:2W=,E11:7Q=", {"G05": 2, "G07": 4, "E11": 2}),
]


def run(codes, tmp):
    src, dst = os.path.join(tmp, "in.obs"), os.path.join(tmp, "out.obs")
    with open(src, "w") as f:
        f.write("\n".join(HEADER + EPOCH) + "\n")
    args = [sys.executable, SCRIPT, "obs", src, dst]
    if codes:
        args += ["--codes", codes]
    p = subprocess.run(args, capture_output=True, text=True)
    return p, (open(dst).read().splitlines() if p.returncode == 0 else [])


class RinexVariant(unittest.TestCase):
    def test_rules(self):
        for name, codes, kept in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                p, lines = run(codes, tmp)
                self.assertEqual(p.returncode, 0, p.stderr)
                sats = {l[:3]: l for l in lines if l[:1] in "GE" and l[1:3].isdigit()}
                self.assertEqual(sorted(sats), ["E11", "G05", "G07"])
                for sat, n in kept.items():
                    fields = [sats[sat][3 + 16 * k:17 + 16 * k].strip() for k in range(4)]
                    self.assertEqual(sum(1 for v in fields if v), n, (sat, fields))
                    # What is kept keeps its value and place.
                    src = [l for l in EPOCH if l.startswith(sat)][0]
                    for k in range(n):
                        self.assertEqual(fields[k], src[3 + 16 * k:17 + 16 * k].strip())

    def test_out_that_is_the_input_is_refused(self):
        # By its name, a hard link or a symlink: status 2, the input kept.
        for how in ("name", "hard link", "symlink"):
            with self.subTest(how), tempfile.TemporaryDirectory() as tmp:
                src = os.path.join(tmp, "in.obs")
                with open(src, "w") as f:
                    f.write("\n".join(HEADER + EPOCH) + "\n")
                before = open(src).read()
                out = {"name": src, "hard link": os.path.join(tmp, "hard"), "symlink": os.path.join(tmp, "sym")}[how]
                if how == "hard link":
                    os.link(src, out)
                elif how == "symlink":
                    os.symlink(src, out)
                p = subprocess.run([sys.executable, SCRIPT, "obs", src, out], capture_output=True, text=True)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn("is the input " + src, p.stderr)
                self.assertEqual(open(src).read(), before)

    def test_satellite_rule_only_blanks(self):
        with tempfile.TemporaryDirectory() as tmp:
            p, _ = run("G05:2W=2L", tmp)
            self.assertNotEqual(p.returncode, 0)
            self.assertIn("G05:2W=2L", p.stderr)


def bds_file(version, codes, values):
    header = [
        "%-60s%s" % ("%9s           OBSERVATION DATA    M" % version, "RINEX VERSION / TYPE"),
        "%-60s%s" % ("C  %3d %s" % (len(codes), " ".join(codes)), "SYS / # / OBS TYPES"),
        "%-60s%s" % ("", "END OF HEADER"),
    ]
    return header + ["> 2024 06 24 08 20  0.0000000  0  1", obs_line("C20", values)]


def bds_variant(tmp, version, codes, values, args):
    src, dst = os.path.join(tmp, "in.obs"), os.path.join(tmp, "out.obs")
    with open(src, "w") as f:
        f.write("\n".join(bds_file(version, codes, values)) + "\n")
    p = subprocess.run([sys.executable, SCRIPT, "obs", src, dst] + args, capture_output=True, text=True)
    if p.returncode != 0:
        return p, None, None
    lines = open(dst).read().splitlines()
    head = [l for l in lines if l[60:].startswith("SYS / # / OBS TYPES")]
    sat = [l for l in lines if l.startswith("C20")][0]
    written = head[0][7:60].split()
    vals = [sat[3 + 16 * k:17 + 16 * k].strip() for k in range(len(written))]
    return p, lines[0][:9].strip(), dict(zip(written, vals))


class RinexVersionSpelling(unittest.TestCase):
    """BDS B1I is band 1 in RINEX 3.02 and band 2 in 3.03 and later: a
    variant names each code as the version it writes does."""

    B1I_302 = ["C1I", "L1I", "C7I", "L7I"]
    VALUES = [21000000.0, 109000000.0, 21000001.0, 84000000.0]

    def test_cases(self):
        # (input version, codes, --version, codes written with their values,
        # the values' order as in VALUES; None: left out)
        cases = [
            ("3.02 to the default", "3.02", self.B1I_302, [], ["C2I", "L2I", "C7I", "L7I"]),
            ("3.02 to 3.03", "3.02", self.B1I_302, ["--version", "3.03"], ["C2I", "L2I", "C7I", "L7I"]),
            ("3.02 kept as 3.02", "3.02", self.B1I_302, ["--version", "3.02"], self.B1I_302),
            ("3.04 to 3.02", "3.04", ["C2I", "L2I", "C7I", "L7I"], ["--version", "3.02"], self.B1I_302),
            ("3.04 B1C has no 3.02 name", "3.04", ["C2I", "L2I", "C1X", "L1X"], ["--version", "3.02"],
             ["C1I", "L1I", None, None]),
        ]
        for name, version, codes, args, want in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                p, written_version, got = bds_variant(tmp, version, codes, self.VALUES, args)
                self.assertEqual(p.returncode, 0, p.stderr)
                expected = {w: "%.3f" % v for w, v in zip(want, self.VALUES) if w}
                self.assertEqual(got, expected)
                self.assertEqual(written_version, args[1] if args else "3.04")
                if None in want:
                    self.assertIn("C C1X has no name in RINEX 3.02", p.stderr)

    def test_rules_name_codes_as_the_input_spells_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            p, _, got = bds_variant(tmp, "3.02", self.B1I_302, self.VALUES, ["--codes", "C:7I="])
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(got, {"C2I": "21000000.000", "L2I": "109000000.000"})


if __name__ == "__main__":
    unittest.main()
