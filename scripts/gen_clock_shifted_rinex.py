#!/usr/bin/env python3
"""Make a RINEX 3 observation file whose receiver clock is offset by DT_MS.

Usage: gen_clock_shifted_rinex.py IN_OBS OUT_OBS DT_MS

A receiver whose clock reads dt behind the true time (dt < 0, in the RINEX
sense of "clock minus true time") measures at true time T - dt what it stamps
T. Every observation of epoch T becomes what the receiver measured then:

    code   C' = C + c dt - rate dt           (m)
    phase  L' = L + f dt + D dt              (cycles; the same move in cycles)

with rate = -D lambda the range rate from the same signal's Doppler D (Hz,
RINEX sign: positive when the satellite approaches) and f = c / lambda its
carrier frequency. The epoch times, Doppler, signal strength, LLI and SSI
digits and every other field stay as they are; a signal without Doppler, or
of a carrier not known here, is left out of the epoch (its fields blanked) so
that nothing inconsistent remains. A header COMMENT line says what was done.
"""
import os
import sys

C = 299792458.0

# Carrier frequency (Hz) by system and RINEX band digit; GLONASS by channel.
FREQ = {
    'G': {'1': 1575.42e6, '2': 1227.60e6, '5': 1176.45e6},
    'J': {'1': 1575.42e6, '2': 1227.60e6, '5': 1176.45e6},
    'E': {'1': 1575.42e6, '5': 1176.45e6, '7': 1207.14e6, '8': 1191.795e6, '6': 1278.75e6},
    'C': {'2': 1561.098e6, '1': 1575.42e6, '7': 1207.14e6, '6': 1268.52e6, '5': 1176.45e6},
}


def fail(msg):
    sys.stderr.write("gen_clock_shifted_rinex: %s\n" % msg)
    sys.exit(1)


def carrier(sys_, band, glo_k):
    if sys_ == 'R':
        if glo_k is None:
            return None
        if band == '1':
            return 1602.0e6 + glo_k * 0.5625e6
        if band == '2':
            return 1246.0e6 + glo_k * 0.4375e6
        return None
    return FREQ.get(sys_, {}).get(band)


def field(line, i):
    return line[3 + 16 * i: 3 + 16 * i + 16].ljust(16)


def main():
    if len(sys.argv) != 4:
        fail("usage: gen_clock_shifted_rinex.py IN_OBS OUT_OBS DT_MS")
    # OUT the input itself (by another name, a link) would lose the recording.
    if os.path.exists(sys.argv[2]) and os.path.exists(sys.argv[1]) and os.path.samefile(sys.argv[1], sys.argv[2]):
        sys.stderr.write("gen_clock_shifted_rinex: OUT %s is the input %s (the same file): nothing written\n"
                         % (sys.argv[2], sys.argv[1]))
        sys.exit(2)
    dt = float(sys.argv[3]) * 1e-3
    with open(sys.argv[1]) as f:
        lines = f.read().split('\n')
    types, glo, out = {}, {}, []
    i, cur = 0, None
    while i < len(lines):
        ln = lines[i]
        label = ln[60:].strip()
        if label == 'SYS / # / OBS TYPES':
            if ln[0] != ' ':
                cur = ln[0]
                types[cur] = []
            types[cur] += ln[7:58].split()
        elif label == 'GLONASS SLOT / FRQ #':
            t = ln[4:60].split()
            for k in range(0, len(t) - 1, 2):
                glo[int(t[k][1:])] = int(t[k + 1])
        elif label == 'RINEX VERSION / TYPE' and not ln.lstrip().startswith('3'):
            fail("%s is not RINEX 3" % sys.argv[1])
        out.append(ln)
        i += 1
        if label == 'PGM / RUN BY / DATE':
            out.append(("RECEIVER CLOCK MOVED BY %+.3f MS (CODE, PHASE)" % (dt * 1e3)).ljust(60) + "COMMENT")
        if label == 'END OF HEADER':
            break
    if not types:
        fail("no observation types in %s" % sys.argv[1])
    moved = dropped = 0
    while i < len(lines):
        ln = lines[i]
        i += 1
        if not ln or ln[0] == '>' or ln[0] not in types:
            out.append(ln)
            continue
        s, codes = ln[0], types[ln[0]]
        prn = int(ln[1:3])
        vals = [field(ln, k) for k in range(len(codes))]
        new = list(vals)
        for k, code in enumerate(codes):
            if code[0] not in 'CL' or not vals[k][:14].strip():
                continue
            f = carrier(s, code[1], glo.get(prn) if s == 'R' else None)
            d = codes.index('D' + code[1:]) if ('D' + code[1:]) in codes else -1
            dop = vals[d][:14].strip() if d >= 0 else ''
            if f is None or not dop:
                new[k] = ' ' * 16
                dropped += 1
                continue
            D = float(dop)
            v = float(vals[k][:14])
            if code[0] == 'C':
                v += C * dt + D * (C / f) * dt
            else:
                v += f * dt + D * dt
            new[k] = ("%14.3f" % v) + vals[k][14:16]
            moved += 1
        out.append((ln[:3] + ''.join(new)).rstrip())
    with open(sys.argv[2], 'w') as f:
        f.write('\n'.join(out))
    sys.stderr.write("gen_clock_shifted_rinex: %d values moved, %d left out\n" % (moved, dropped))


if __name__ == '__main__':
    main()
