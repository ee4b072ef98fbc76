#!/usr/bin/env python3
"""Variants of a RINEX 3 recording as other makes write it.

    rinex_variant.py obs IN.obs OUT.obs [--version 3.03] [--systems GREJC]
                     [--codes SYS:OLD=NEW,...] [--drop-glo-slots] [--no-approx] [--shift-ms MS]
                     [--program TEXT] [--drop-kinds KINDS]
                     [--weak SAT:BA=SNR[/PHASE_CYC[/CODE_M]],...]
    rinex_variant.py nav IN.nav OUT.nav [--version 3.02] [--d-exponent] [--systems GREJC]

obs: keeps the systems named, renames or drops observation codes per system
(SYS:OLD=NEW renames the band and attribute of every observation kind,
"G:2L=" drops band 2L of GPS, "E:8X=5Q+7Q" makes an E5 AltBOC signal as the
mean of the E5a and E5b ones; a satellite in place of the system, "G05:2W=",
blanks that band's values of that satellite alone, as a receiver writes a
satellite it does not track on that band), writes the version asked for and, with
--drop-glo-slots, a GLONASS SLOT / FRQ # list with no entries (as converters
write when they do not know the channels); --no-approx writes an APPROX
POSITION XYZ of zeros (as converters of a raw log without a position do);
--shift-ms moves every epoch's time by MS milliseconds (the values
unchanged), as a receiver clock not steered to the second stamps them;
--drop-kinds D leaves out every observation of the kinds named (C, L, D, S)
of every signal, as a receiver set up not to log its Doppler writes it;
--weak G29:2W=18/0.08/1.5 makes one satellite's signal weak as a receiver
tracks it low in the sky: its strength (S2W) reads 18 dB-Hz and its phase
(L2W) and code (C2W) carry added white noise of 0.08 cycles and 1.5 m (the
same noise on every run: the generator is seeded by the satellite and band).
nav: writes the version asked for, exponents with D (as older writers do),
keeps the systems named.

The values themselves are never changed, except by --weak (an AltBOC signal made from the E5a
and E5b ones is a stand-in that the receiver has no slot for).

Codes are written as the version written spells them (a 3.02 file's BDS B1I
"C1I" becomes "C2I" in 3.03 and later, and back), through the project's one
table of such spellings in gnss/rinex/RinexCodes.cpp; --codes rules name codes
as the input file spells them. A code the version written cannot name (B1C
"C1X" of a later file written as 3.02, where band 1 X is B1I) is left out
with a line on stderr.
"""
import argparse
import datetime
import os
import random
import re
import sys

C = 299792458.0
FREQ = {  # Galileo carriers, Hz
    "1": 1575.42e6, "5": 1176.45e6, "7": 1207.14e6, "8": 1191.795e6, "6": 1278.75e6,
}


HERE = os.path.dirname(os.path.abspath(__file__))
# The table beside an installed script, else in the source tree.
CODES_CPP = [os.path.join(HERE, "RinexCodes.cpp"), os.path.join(HERE, "..", "gnss", "rinex", "RinexCodes.cpp")]


def version_spellings(paths=CODES_CPP):
    """The rows of kVersionSpellings in the C++ table: (version in hundredths,
    system, band and attribute as written, as 3.03 and later write them)."""
    path = next((p for p in paths if os.path.isfile(p)), None)
    if path is None:
        sys.exit("rinex_variant: no RINEX code table (RinexCodes.cpp) at %s" % " or ".join(paths))
    try:
        text = open(path).read()
    except OSError as e:
        sys.exit("rinex_variant: cannot read the RINEX code table %s: %s" % (path, e))
    m = re.search(r"kVersionSpellings\[\]\s*=\s*\{(.*?)\n\};", text, re.S)
    if not m:
        sys.exit("rinex_variant: no kVersionSpellings table in %s" % path)
    rows = re.findall(r"\{\s*(\d+)\s*,\s*'(\w)'\s*,\s*\"(\w\w)\"\s*,\s*\"(\w\w)\"\s*\}", m.group(1))
    if not rows:
        sys.exit("rinex_variant: the kVersionSpellings table in %s has no rows this script can read" % path)
    return [(int(v), s, w, c) for v, s, w, c in rows]


def hundredths(version):
    return int(round(float(version) * 100.0))


def respell(rows, sysc, code, vin, vout):
    """An observation code (kind, band, attribute) of a file of version vin as
    a file of version vout names it; None when vout cannot name it."""
    kind, ba = code[0], code[1:]
    for v, s, w, c in rows:
        if v == vin and s == sysc and w == ba:
            ba = c
            break
    for v, s, w, c in rows:
        if v == vout and s == sysc:
            if c == ba:
                return kind + w
            if w == ba:
                return None  # the version spells another signal so
    return kind + ba


def label(line):
    return line[60:].rstrip() if len(line) > 60 else ""


def read_header(lines):
    for i, l in enumerate(lines):
        if label(l) == "END OF HEADER":
            return lines[: i + 1], lines[i + 1:]
    sys.exit("rinex_variant: no END OF HEADER")


def parse_types(header):
    """Per system the list of observation codes (RINEX 3)."""
    types, cur, want = {}, None, 0
    for l in header:
        if label(l) != "SYS / # / OBS TYPES":
            continue
        if l[0] != " ":
            cur, want = l[0], int(l[3:6])
            types[cur] = []
        for k in range(13):
            code = l[7 + 4 * k: 10 + 4 * k].strip()
            if code and len(types[cur]) < want:
                types[cur].append(code)
    return types


def types_lines(sysc, codes):
    out = []
    for k in range(0, len(codes), 13):
        chunk = codes[k:k + 13]
        head = "%s  %3d" % (sysc, len(codes)) if k == 0 else "      "
        body = "".join(" %-3s" % c for c in chunk)
        out.append(("%-60s" % (head + body)) + "SYS / # / OBS TYPES")
    return out


def parse_rules(rule_args):
    """{sys: [(old_band_attr, new_band_attr_or_'')]} and {sat: [band_attr blanked]}"""
    rules, blanks = {}, {}
    for arg in rule_args or []:
        for item in arg.split(","):
            s, rest = item.split(":", 1)
            old, new = rest.split("=", 1)
            if len(s) == 1:
                rules.setdefault(s, []).append((old, new))
            elif len(s) == 3 and s[1:].isdigit() and not new:
                blanks.setdefault(s, []).append(old)
            else:
                sys.exit("rinex_variant: a satellite's rule only blanks a band (%s)" % item)
    return rules, blanks


def field(line, k):
    """Observation k of a satellite line: (value or None, lli, ssi) as text."""
    p = 3 + 16 * k
    txt = line[p:p + 16].ljust(16)
    v = txt[:14].strip()
    return (float(v) if v else None), txt[14], txt[15]


def fmt(v, lli=" ", ssi=" "):
    if v is None:
        return " " * 16
    return "%14.3f%s%s" % (v, lli, ssi)


def parse_weak(weak_args):
    """{(sys, prn): {band_attr: (snr, phase_sigma_cycles, code_sigma_m)}}"""
    out = {}
    for arg in weak_args or []:
        for item in arg.split(","):
            sat, rest = item.split(":", 1)
            ba, figures = rest.split("=", 1)
            parts = [float(x) for x in figures.split("/")] + [0.0, 0.0]
            out.setdefault((sat[0], int(sat[1:])), {})[ba] = (parts[0], parts[1], parts[2])
    return out


def weaken(vals, names, weak, rng):
    """The values of one satellite line with its weak signals applied."""
    out = list(vals)
    for k, name in enumerate(names):
        weakened = weak.get(name[1:])
        if weakened is None or out[k][0] is None:
            continue
        snr, phase_sigma, code_sigma = weakened
        v, lli, ssi = out[k]
        if name[0] == "S":
            v = snr
        elif name[0] == "L":
            v += rng[name[1:]].gauss(0.0, phase_sigma)
        elif name[0] == "C":
            v += rng[name[1:]].gauss(0.0, code_sigma)
        out[k] = (v, lli, ssi)
    return out


def obs_variant(a):
    lines = open(a.input).read().splitlines()
    header, body = read_header(lines)
    types = parse_types(header)
    rules, blanks = parse_rules(a.codes)
    weak = parse_weak(a.weak)
    spellings = version_spellings()
    vin = hundredths(lines[0][:9]) if lines and label(lines[0]) == "RINEX VERSION / TYPE" else 304
    vout = hundredths(a.version)
    unnamed = set()
    weak_rng = {sat: {ba: random.Random("%s%02d%s" % (sat[0], sat[1], ba)) for ba in bands}
                for sat, bands in weak.items()}
    systems = a.systems
    # Per system: the new code list, each entry a function of the old values.
    plans = {}
    for s, codes in types.items():
        if s not in systems:
            continue
        ren = dict(rules.get(s, []))
        plan, seen = [], set()
        for i, c in enumerate(codes):
            ba = c[1:]
            if c[0] in a.drop_kinds:
                continue
            if ba in ren:
                nb = ren[ba]
                if not nb:
                    continue
                plan.append((c[0] + nb, ("copy", i)))
                seen.add(c[0] + nb)
            else:
                plan.append((c, ("copy", i)))
                seen.add(c)
        # Combined signals (E:8X=5Q+7Q) appended.
        for old, new in rules.get(s, []):
            if "+" not in new:
                continue
            x, y = new.split("+")
            for kind in "CLDS":
                if kind in a.drop_kinds:
                    continue
                if kind + x in codes and kind + y in codes:
                    plan.append((kind + old, ("mean", kind, codes.index(kind + x), codes.index(kind + y), x[0], y[0], old[0])))
        # Every code as the version written names it.
        written = []
        for name, src in plan:
            out_name = respell(spellings, s, name, vin, vout)
            if out_name is None:
                unnamed.add(s + " " + name)
                continue
            written.append((out_name, src))
        plans[s] = written
    for u in sorted(unnamed):
        sys.stderr.write("rinex_variant: %s has no name in RINEX %.2f: left out\n" % (u, vout / 100.0))

    out = []
    for l in header:
        lab = label(l)
        if lab == "RINEX VERSION / TYPE":
            out.append("%9s" % a.version + l[9:])
        elif lab == "PGM / RUN BY / DATE" and a.program:
            out.append("%-20s%-20s%-20s" % (a.program, "", l[40:60]) + "PGM / RUN BY / DATE")
        elif lab == "SYS / # / OBS TYPES":
            if l[0] != " " and l[0] in plans:
                out.extend(types_lines(l[0], [p[0] for p in plans[l[0]]]))
        elif lab == "SYS / PHASE SHIFT":
            s = l[0]
            if s not in plans:
                continue
            code = l[2:5]
            # The phase code as renamed and respelled.
            for new, src in plans[s]:
                if src[0] == "copy" and types[s][src[1]] == code:
                    out.append(l[:2] + new + l[5:])
                    break
        elif lab == "GLONASS SLOT / FRQ #" and a.drop_glo_slots:
            if l[:3].strip():
                out.append("%-60s" % "  0" + "GLONASS SLOT / FRQ #")
        elif lab == "# OF SATELLITES" or lab == "PRN / # OF OBS":
            continue
        elif lab == "APPROX POSITION XYZ" and a.no_approx:
            out.append("%14.4f%14.4f%14.4f%-18s" % (0, 0, 0, "") + "APPROX POSITION XYZ")
        else:
            out.append(l)

    i = 0
    while i < len(body):
        l = body[i]
        if not l.startswith(">"):
            i += 1
            continue
        flag = int(l[31:32] or 0)
        n = int(l[32:35])
        sats = body[i + 1:i + 1 + n]
        i += 1 + n
        if flag > 1:
            out.append(l)
            out.extend(sats)
            continue
        kept = []
        for sl in sats:
            s = sl[0]
            if s not in plans:
                continue
            vals = []
            gone = blanks.get(sl[:3], [])
            for name, src in plans[s]:
                if name[1:] in gone:
                    vals.append((None, " ", " "))
                    continue
                if src[0] == "copy":
                    vals.append(field(sl, src[1]))
                    continue
                _, kind, ix, iy, bx, by, bn = src
                (vx, lx, sx), (vy, ly, sy) = field(sl, ix), field(sl, iy)
                if vx is None or vy is None:
                    vals.append((None, " ", " "))
                    continue
                if kind == "L":
                    lam = lambda b: C / FREQ[b]
                    v = 0.5 * (vx * lam(bx) + vy * lam(by)) / lam(bn)
                elif kind == "D":
                    v = 0.5 * (vx / FREQ[bx] + vy / FREQ[by]) * FREQ[bn]
                else:
                    v = 0.5 * (vx + vy)
                vals.append((v, lx if lx.strip() else ly, sx))
            sat = (s, int(sl[1:3]))
            if sat in weak:
                vals = weaken(vals, [p[0] for p in plans[s]], weak[sat], weak_rng[sat])
            while vals and vals[-1][0] is None:
                vals.pop()
            if not vals:
                continue
            kept.append((sl[:3] + "".join(fmt(*v) for v in vals)).rstrip())
        if a.shift_ms:
            # The epoch's time moved, the values kept: a receiver clock not
            # steered to the whole second stamps its epochs so.
            t = datetime.datetime(int(l[2:6]), int(l[7:9]), int(l[10:12]), int(l[13:15]), int(l[16:18]))
            t += datetime.timedelta(seconds=float(l[18:29]) + a.shift_ms / 1000.0)
            sec = t.second + t.microsecond / 1e6
            l = "> %04d %02d %02d %02d %02d%11.7f" % (t.year, t.month, t.day, t.hour, t.minute, sec) + l[29:]
        out.append(l[:32] + "%3d" % len(kept) + l[35:])
        out.extend(kept)
    open(a.output, "w").write("\n".join(out) + "\n")


def nav_variant(a):
    lines = open(a.input).read().splitlines()
    header, body = read_header(lines)
    out = []
    for l in header:
        if label(l) == "RINEX VERSION / TYPE":
            l = "%9s" % a.version + l[9:]
        elif a.d_exponent and label(l) in ("IONOSPHERIC CORR", "TIME SYSTEM CORR"):
            l = l[:60].replace("E+", "D+").replace("E-", "D-") + l[60:]
        out.append(l)
    keep = True
    for l in body:
        if l and l[0] != " ":
            keep = l[0] in a.systems
        if not keep:
            continue
        if a.d_exponent:
            l = l.replace("E+", "D+").replace("E-", "D-")
        out.append(l)
    open(a.output, "w").write("\n".join(out) + "\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["obs", "nav"])
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--version", default=None)
    p.add_argument("--systems", default="GREJCS")
    p.add_argument("--codes", action="append")
    p.add_argument("--drop-glo-slots", action="store_true")
    p.add_argument("--d-exponent", action="store_true")
    p.add_argument("--program", default=None)
    p.add_argument("--no-approx", action="store_true")
    p.add_argument("--shift-ms", type=float, default=0.0)
    p.add_argument("--drop-kinds", default="")
    p.add_argument("--weak", action="append")
    a = p.parse_args()
    # The variant is written over OUT: an OUT that is the input itself (the
    # same file by another name, a link) would lose the recording.
    if os.path.exists(a.output) and os.path.exists(a.input) and os.path.samefile(a.input, a.output):
        sys.stderr.write("rinex_variant.py: OUT %s is the input %s (the same file): nothing written\n"
                         % (a.output, a.input))
        sys.exit(2)
    if a.kind == "obs":
        a.version = a.version or "3.04"
        obs_variant(a)
    else:
        a.version = a.version or "3.04"
        nav_variant(a)


if __name__ == "__main__":
    main()
