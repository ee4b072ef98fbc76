#!/usr/bin/env python3
"""Compares ZOLMain's epoch dump with a RINEX 3 observation file.

Usage: rinex_dump_check.py OBS DUMP [--start N] [--count N]

Reads the observation file on its own (RINEX 3 only), keeps the signals the
receiver has a signal type for, and checks that the dump holds exactly the
same epochs (GPS week and milliseconds), satellites and signals, with every
pseudorange and carrier phase equal as doubles, and the Doppler (negated:
the receiver takes it as a range rate) and C/N0 equal as 32-bit floats.
Signals without a Doppler in the file must be marked D in the dump.
Prints one summary line; exit status 0 when everything matches.
"""
import datetime
import struct
import sys

# (system letter, band + attribute) -> signal type of the receiver.
SIGNAL_TYPE = {
    ('G', '1C'): 0, ('G', '2W'): 9, ('G', '2L'): 17, ('G', '5Q'): 14,
    ('J', '1C'): 0, ('J', '2L'): 17, ('J', '5Q'): 14,
    ('R', '1C'): 0, ('R', '2C'): 1, ('R', '2P'): 5,
    ('E', '1C'): 2, ('E', '5Q'): 12, ('E', '7Q'): 17,
    ('C', '2I'): 0, ('C', '7I'): 17, ('C', '6I'): 21,
}
BDS_GEO_TYPE = {0: 4, 17: 5, 21: 6}
OFFSET = {'G': 0, 'J': 32, 'R': 37, 'E': 74, 'C': 160}
GPS_EPOCH = datetime.datetime(1980, 1, 6)


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def read_rinex(path, start, count):
    types = {}
    epochs = []
    with open(path) as f:
        lines = f.read().splitlines()
    i = 0
    cur = None
    while i < len(lines):
        line = lines[i]
        i += 1
        label = line[60:].strip()
        if label == 'SYS / # / OBS TYPES':
            if line[0] != ' ':
                cur = line[0]
                types[cur] = []
            types[cur] += line[7:60].split()
        elif label == 'END OF HEADER':
            break
    n_read = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith('>'):
            continue
        y, mo, d, h, mi = (int(line[2:6]), int(line[7:9]), int(line[10:12]), int(line[13:15]), int(line[16:18]))
        sec = float(line[18:29])
        flag = int(line[31])
        nsat = int(line[32:35])
        sats = lines[i:i + nsat]
        i += nsat
        if flag > 1:
            continue
        n_read += 1
        if n_read <= start:
            continue
        if count >= 0 and n_read > start + count:
            break
        t = datetime.datetime(y, mo, d, h, mi) - GPS_EPOCH
        week = t.days // 7
        ms = round(((t.days % 7) * 86400 + t.seconds + sec) * 1000)
        sigs = {}
        for s in sats:
            sys_ = s[0]
            prn = int(s[1:3])
            if sys_ not in OFFSET or sys_ not in types:
                continue
            if sys_ == 'J' and prn > 5:
                continue
            vals = {}
            for k, code in enumerate(types[sys_]):
                field = s[3 + 16 * k:3 + 16 * k + 14]
                if field.strip():
                    vals[code] = float(field)
            for code, v in vals.items():
                if code[0] != 'C' or v == 0.0:
                    continue
                sig = SIGNAL_TYPE.get((sys_, code[1:]))
                if sig is None:
                    continue
                if sys_ == 'C' and (prn <= 5 or prn >= 59):
                    sig = BDS_GEO_TYPE[sig]
                sat = OFFSET[sys_] + prn
                ph = vals.get('L' + code[1:], 0.0)
                dop = vals.get('D' + code[1:])
                cn0 = vals.get('S' + code[1:], None)
                sigs[(sat, sig)] = (v, ph, None if dop is None else f32(-dop), None if cn0 is None else f32(cn0))
        epochs.append(((week, ms), sigs))
    return epochs


def read_dump(path):
    epochs = {}
    order = []
    with open(path) as f:
        for line in f:
            if line.startswith('#'):
                continue
            p = line.split()
            key = (int(p[0]), int(p[1]))
            if key not in epochs:
                epochs[key] = {}
                order.append(key)
            if p[2] == '-':
                continue
            # Doppler and C/N0 are 32-bit floats printed with 9 digits: read back as such.
            epochs[key][(int(p[2]), int(p[4]))] = (float(p[5]), float(p[6]), f32(float(p[7])), f32(float(p[8])), p[10])
    return order, epochs


def main():
    args = sys.argv[1:]
    start, count = 0, -1
    if '--start' in args:
        start = int(args[args.index('--start') + 1])
    if '--count' in args:
        count = int(args[args.index('--count') + 1])
    rinex = read_rinex(args[0], start, count)
    order, dump = read_dump(args[1])
    errors = []
    if [t for t, _ in rinex] != order:
        errors.append('epoch times differ: file %d epochs %s..%s, dump %d epochs %s..%s' % (
            len(rinex), rinex[0][0] if rinex else None, rinex[-1][0] if rinex else None,
            len(order), order[0] if order else None, order[-1] if order else None))
    nsig = 0
    for t, sigs in rinex:
        got = dump.get(t, {})
        if set(sigs) != set(got):
            errors.append('%s: signals differ: only in file %s, only in dump %s' % (
                t, sorted(set(sigs) - set(got))[:5], sorted(set(got) - set(sigs))[:5]))
            continue
        for k, (psr, ph, dop, cn0) in sigs.items():
            nsig += 1
            g = got[k]
            if g[0] != psr or g[1] != ph:
                errors.append('%s %s: psr/phase %r %r, dump %r %r' % (t, k, psr, ph, g[0], g[1]))
            if dop is not None and (g[2] != dop or g[4] != 'M'):
                errors.append('%s %s: Doppler %r, dump %r %s' % (t, k, dop, g[2], g[4]))
            if dop is None and g[4] != 'D':
                errors.append('%s %s: derived Doppler not marked' % (t, k))
            if cn0 is not None and g[3] != cn0:
                errors.append('%s %s: C/N0 %r, dump %r' % (t, k, cn0, g[3]))
    for e in errors[:20]:
        print(e)
    print('%s epochs=%d signals=%d errors=%d' % ('OK' if not errors else 'MISMATCH', len(rinex), nsig, len(errors)))
    return 0 if not errors else 1


if __name__ == '__main__':
    sys.exit(main())
