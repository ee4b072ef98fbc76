#!/usr/bin/env python3
"""Compares two position files of rtkreplay_exact within a tolerance.

    golden_compare.py RECORD NEW TOLERANCE_M

Every epoch line ("week sow x y z kind count") must have the same time,
solution kind and satellite count, and each coordinate must be within
TOLERANCE_M of the record; the summary line must give the same counts and
fix rate (its RMS figures within the tolerance). Prints one line saying how
far apart the files are and exits 0 when they agree, 1 (with the first
disagreement on stderr) when they do not. A tolerance of 0 passes only
files whose numbers are equal.
"""
import sys


def fail(msg):
    sys.stderr.write(msg + "\n")
    sys.exit(1)


def main():
    if len(sys.argv) != 4:
        fail("usage: golden_compare.py RECORD NEW TOLERANCE_M")
    record, new, tol = sys.argv[1], sys.argv[2], float(sys.argv[3])
    a = open(record).read().splitlines()
    b = open(new).read().splitlines()
    name = new.rsplit("/", 1)[-1]
    if len(a) != len(b):
        fail("%s: %d lines, the record has %d" % (name, len(b), len(a)))
    worst = 0.0
    for n, (x, y) in enumerate(zip(a, b), 1):
        if x == y:
            continue
        fx, fy = x.split(), y.split()
        if fx and fx[0] == "summary":
            if fy[0] != "summary":
                fail("%s line %d: %r against the record's %r" % (name, n, y, x))
            kx = dict(f.split("=", 1) for f in fx[1:])
            ky = dict(f.split("=", 1) for f in fy[1:])
            if kx.keys() != ky.keys():
                fail("%s line %d: %r against the record's %r" % (name, n, y, x))
            for k in kx:
                if k.startswith("rms") and "-" in (kx[k], ky[k]):
                    # "-": no figure (a replay without a truth); both must say so.
                    if kx[k] != ky[k]:
                        fail("%s: %s=%s against the record's %s" % (name, k, ky[k], kx[k]))
                elif k.startswith("rms"):
                    d = abs(float(kx[k]) - float(ky[k]))
                    if d > tol:
                        fail("%s: %s %s against the record's %s" % (name, k, ky[k], kx[k]))
                elif kx[k] != ky[k]:
                    fail("%s: %s=%s against the record's %s" % (name, k, ky[k], kx[k]))
            continue
        if len(fx) != 7 or len(fy) != 7 or fx[:2] != fy[:2] or fx[5:] != fy[5:]:
            fail("%s line %d: %r against the record's %r" % (name, n, y, x))
        for i in (2, 3, 4):
            d = abs(float(fx[i]) - float(fy[i]))
            worst = max(worst, d)
            if not d <= tol:
                fail("%s line %d: coordinate %d is %.6g m from the record (%r against %r)"
                     % (name, n, i - 1, d, y, x))
    print("within %g m: %s (largest difference %.3g m, same epochs, kinds and counts)" % (tol, name, worst))


if __name__ == "__main__":
    main()
