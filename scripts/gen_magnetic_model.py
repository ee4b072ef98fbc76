#!/usr/bin/env python3
"""Write a WMM coefficient file (.COF) as a magnetic model that GeographicLib's
MagneticField tool reads, so the tests can use that tool as an independent
check of the built-in model.

Usage: gen_magnetic_model.py COF_FILE OUT_DIR [NAME]

Writes OUT_DIR/NAME.wmm (text metadata) and OUT_DIR/NAME.wmm.cof (binary);
NAME defaults to "wmm2015". The layout, as GeographicLib documents it:
- NAME.wmm: first line "WMMF-2", then "KEY VALUE" lines; Radius, Epoch and
  ID (8 printable characters) are required.
- NAME.wmm.cof, little-endian: the 8-byte ID, then NumModels + 1 coefficient
  sets (here one model: the field at Epoch, then its rate of change). A set is
  int32 N, int32 M, the cosine terms C(n,m) in m-major order (C00, C10, ...,
  CN0, C11, ...), then the sine terms S(n,m) from m = 1 in the same order.
  Schmidt semi-normalised Gauss coefficients go in as they stand (nT, nT/yr).
"""
import os
import struct
import sys

MAX_DEGREE = 12
RADIUS_M = 6371200  # geomagnetic reference radius of the WMM


def fail(msg):
    sys.stderr.write("gen_magnetic_model: %s\n" % msg)
    sys.exit(1)


def parse(path):
    try:
        with open(path) as f:
            lines = [ln.strip() for ln in f if ln.strip()]
    except OSError as e:
        fail("cannot read %s: %s" % (path, e))
    if not lines:
        fail("%s is empty" % path)
    head = lines[0].split()
    if len(head) < 3:
        fail("bad header line: %r" % lines[0])
    epoch, name, released = float(head[0]), head[1], head[2]
    terms = {}
    for ln in lines[1:]:
        if ln.startswith("9999"):
            break
        f = ln.split()
        if len(f) != 6:
            fail("bad coefficient line: %r" % ln)
        n, m = int(f[0]), int(f[1])
        if not (1 <= n <= MAX_DEGREE and 0 <= m <= n):
            fail("degree/order out of range: %r" % ln)
        if (n, m) in terms:
            fail("term (%d, %d) given twice" % (n, m))
        terms[(n, m)] = tuple(float(v) for v in f[2:])
    for n in range(1, MAX_DEGREE + 1):
        for m in range(0, n + 1):
            if (n, m) not in terms:
                fail("term (%d, %d) missing" % (n, m))
    return epoch, name, released, terms


def coefficient_set(terms, main):
    """One set: N, M, cosine terms, sine terms (main field or its rate)."""
    gi, hi = (0, 1) if main else (2, 3)
    out = struct.pack("<ii", MAX_DEGREE, MAX_DEGREE)
    cos_terms = []
    for m in range(0, MAX_DEGREE + 1):
        for n in range(m, MAX_DEGREE + 1):
            cos_terms.append(0.0 if n == 0 else terms[(n, m)][gi])
    sin_terms = []
    for m in range(1, MAX_DEGREE + 1):
        for n in range(m, MAX_DEGREE + 1):
            sin_terms.append(terms[(n, m)][hi])
    out += struct.pack("<%dd" % len(cos_terms), *cos_terms)
    out += struct.pack("<%dd" % len(sin_terms), *sin_terms)
    return out


def main():
    if len(sys.argv) not in (3, 4):
        fail("usage: gen_magnetic_model.py COF_FILE OUT_DIR [NAME]")
    cof, out_dir = sys.argv[1], sys.argv[2]
    name = sys.argv[3] if len(sys.argv) == 4 else "wmm2015"
    for written in (name + ".wmm", name + ".wmm.cof"):
        path = os.path.join(out_dir, written)
        if os.path.exists(path) and os.path.exists(cof) and os.path.samefile(cof, path):
            sys.stderr.write("gen_magnetic_model.py: OUT %s is the input %s (the same file): nothing written\n"
                             % (path, cof))
            sys.exit(2)
    epoch, model, released, terms = parse(cof)
    ident = (model.replace("-", "") + "-A")[:8].ljust(8, "X")
    os.makedirs(out_dir, exist_ok=True)
    meta = "\n".join([
        "WMMF-2",
        "# Written by gen_magnetic_model.py from %s" % os.path.basename(cof),
        "Name            %s" % name,
        "Description     %s" % model,
        "ReleaseDate     %s" % released,
        "Radius          %d" % RADIUS_M,
        "NumModels       1",
        "Epoch           %g" % epoch,
        "MinTime         %g" % epoch,
        "MaxTime         %g" % (epoch + 5),
        "MinHeight       -1000",
        "MaxHeight       850000",
        "Normalization   schmidt",
        "ID              %s" % ident,
    ]) + "\n"
    with open(os.path.join(out_dir, name + ".wmm"), "w") as f:
        f.write(meta)
    with open(os.path.join(out_dir, name + ".wmm.cof"), "wb") as f:
        f.write(ident.encode("ascii"))
        f.write(coefficient_set(terms, True))
        f.write(coefficient_set(terms, False))


if __name__ == "__main__":
    main()
