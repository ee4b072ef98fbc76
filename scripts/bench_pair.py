#!/usr/bin/env python3
"""Makes a long 1 Hz RINEX pair for the engine benchmarks out of a short one:
COPIES copies of the base and rover observations, copy k moved on by k whole
weeks, one after the other in one file each, and the navigation records
moved on by the same weeks (the date of each record and its week number),
so that every copy sees exactly the satellites, ranges and orbits of the
recording. The result holds COPIES times the recording's epochs at the
recording's rate; between the copies lie week-long gaps, which both
engines meet as a restart.

    bench_pair.py SRC_DIR DST_DIR COPIES
SRC_DIR holds base.obs, rover.obs, base.nav (RINEX 3)."""
import datetime
import os
import sys


def shift_epoch_line(line, days):
    # "> 2024 06 24 08 20  0.0000000  0 57"
    f = line[2:].split()
    t = datetime.datetime(int(f[0]), int(f[1]), int(f[2]), int(f[3]), int(f[4]))
    t += datetime.timedelta(days=days)
    return "> %04d %02d %02d %02d %02d%s" % (t.year, t.month, t.day, t.hour, t.minute, line[18:])


def split_header(lines):
    for i, l in enumerate(lines):
        if "END OF HEADER" in l[60:]:
            return lines[:i + 1], lines[i + 1:]
    raise SystemExit("no END OF HEADER")


def join_obs(src, dst, copies):
    head, body = split_header(open(src).read().splitlines(True))
    with open(dst, "w") as out:
        out.writelines(head)
        for k in range(copies):
            for l in body:
                out.write(shift_epoch_line(l, 7 * k) if l.startswith(">") else l)


def shift_nav_record(rec, weeks):
    first = rec[0]
    sysid = first[0]
    t = datetime.datetime(int(first[4:8]), int(first[9:11]), int(first[12:14]), int(first[15:17]),
                          int(first[18:20]), int(first[21:23]))
    t += datetime.timedelta(days=7 * weeks)
    out = [first[:4] + "%04d %02d %02d %02d %02d %02d" % (t.year, t.month, t.day, t.hour, t.minute, t.second)
           + first[23:]]
    out += rec[1:]
    # The week number: third value of the sixth line (GPS, Galileo, BDS, QZSS).
    if sysid in "GECJ" and len(out) > 5:
        l = out[5]
        v = float(l[42:61].replace("D", "E"))
        out[5] = l[:42] + ("%19.12E" % (v + weeks)) + l[61:]
    return out


def join_nav(src, dst, copies):
    head, body = split_header(open(src).read().splitlines(True))
    recs, cur = [], None
    for l in body:
        if l[:1].strip():
            cur = [l]
            recs.append(cur)
        elif cur is not None:
            cur.append(l)
    with open(dst, "w") as out:
        out.writelines(head)
        for k in range(copies):
            for r in recs:
                out.writelines(shift_nav_record(r, k))


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    src, dst, copies = sys.argv[1], sys.argv[2], int(sys.argv[3])
    # The joined files are written into DST under the recording's own names:
    # a DST that is SRC (by another name, a link) would lose the recording.
    if os.path.exists(dst) and os.path.exists(src) and os.path.samefile(src, dst):
        sys.stderr.write("bench_pair.py: DST %s is the folder SRC %s (the same folder): nothing written\n" % (dst, src))
        sys.exit(2)
    os.makedirs(dst, exist_ok=True)
    join_obs(os.path.join(src, "base.obs"), os.path.join(dst, "base.obs"), copies)
    join_obs(os.path.join(src, "rover.obs"), os.path.join(dst, "rover.obs"), copies)
    join_nav(os.path.join(src, "base.nav"), os.path.join(dst, "base.nav"), copies)


if __name__ == "__main__":
    main()
