#!/usr/bin/env python3
"""Independent evaluation of the broadcast ionosphere and UNB3/Niell troposphere
models, for the cross-checks of the gnss tests.

Written from the public descriptions only:
  - Klobuchar: IS-GPS-200, 20.3.3.5.2.5 (semicircle arithmetic);
  - BDGIM: BDS open-service signal ICD (B1C/B2a), sun-fixed geomagnetic
    spherical-harmonic expansion, with the prediction table read directly from
    reference/bdgim_nonbroadcast.txt (TECU);
  - UNB3: Collins and Langley (1997) zenith delays with the sea-level
    meteorology read from reference/unb3_table.txt;
  - Niell (1996) mapping functions with coefficients read from
    reference/niell_coefficients.txt.

Usage: atmo_reference.py DATA_DIR < requests > answers
Each request line gives one evaluation; the answer line carries the results
with 17 significant digits:
  K a0 a1 a2 a3 b0 b1 b2 b3 lat lon elev azim t  -> Klobuchar delay, m
  B a1 .. a9 lat lon elev azim t                 -> BDGIM delay on B1C, m
  T doy lat_deg height_m elev_deg                -> zhd zwd mh mw slant
Angles of K and B in radians, t in seconds of week.
"""
import math
import os
import sys

C = 299792458.0


# ---------------------------------------------------------------- Klobuchar
def klobuchar(a, b, lat, lon, el, az, t):
    E = el / math.pi
    phi_u = lat / math.pi
    lam_u = lon / math.pi
    psi = 0.0137 / (E + 0.11) - 0.022
    phi_i = phi_u + psi * math.cos(az)
    phi_i = max(-0.416, min(0.416, phi_i))
    lam_i = lam_u + psi * math.sin(az) / math.cos(phi_i * math.pi)
    phi_m = phi_i + 0.064 * math.cos((lam_i - 1.617) * math.pi)
    tl = math.fmod(4.32e4 * lam_i + t, 86400.0)
    if tl < 0:
        tl += 86400.0
    F = 1.0 + 16.0 * (0.53 - E) ** 3
    amp = sum(a[n] * phi_m ** n for n in range(4))
    if amp < 0:
        amp = 0.0
    per = sum(b[n] * phi_m ** n for n in range(4))
    if per < 72000.0:
        per = 72000.0
    x = 2.0 * math.pi * (tl - 50400.0) / per
    if abs(x) < 1.57:
        T = F * (5e-9 + amp * (1 - x * x / 2 + x ** 4 / 24))
    else:
        T = F * 5e-9
    return T * C


# -------------------------------------------------------------------- BDGIM
def read_rows(path):
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                yield line.split()


def load_bdgim(data):
    periods, terms = {}, []
    for r in read_rows(os.path.join(data, 'reference', 'bdgim_nonbroadcast.txt')):
        if r[0] == 'PERIOD':
            periods[int(r[1])] = float(r[2])
        elif r[0] == 'COEF':
            v = [float(x) for x in r[4:]]
            terms.append((int(r[2]), int(r[3]), v[0], v[1:13], v[13:25]))
    return [periods[k] for k in range(1, 13)], terms


def legendre(n, m, x):
    """Normalised P(n,m)(x) without the Condon-Shortley phase, closed forms."""
    c = math.sqrt(max(0.0, 1 - x * x))
    table = {
        (0, 0): 1.0,
        (1, 0): x, (1, 1): c,
        (2, 0): (3 * x * x - 1) / 2, (2, 1): 3 * x * c, (2, 2): 3 * c * c,
        (3, 0): (5 * x ** 3 - 3 * x) / 2, (3, 1): 1.5 * (5 * x * x - 1) * c,
        (3, 2): 15 * x * c * c, (3, 3): 15 * c ** 3,
        (4, 0): (35 * x ** 4 - 30 * x * x + 3) / 8, (4, 1): 2.5 * (7 * x ** 3 - 3 * x) * c,
        (4, 2): 7.5 * (7 * x * x - 1) * c * c,
        (5, 0): (63 * x ** 5 - 70 * x ** 3 + 15 * x) / 8,
        (5, 1): 15.0 / 8 * (21 * x ** 4 - 14 * x * x + 1) * c,
        (5, 2): 52.5 * (3 * x ** 3 - x) * c * c,
    }
    norm = math.sqrt((1 if m == 0 else 2) * (2 * n + 1) * math.factorial(n - m) / math.factorial(n + m))
    return norm * table[(n, m)]


BRD = [(0, 0), (1, 0), (1, 1), (1, -1), (2, 0), (2, 1), (2, -1), (2, 2), (2, -2)]


def bdgim(alpha, lat, lon, el, az, t, table):
    periods, terms = table
    Re, H = 6378.0e3, 400.0e3
    z = Re / (Re + H) * math.cos(el)
    psi = math.pi / 2 - el - math.asin(z)
    lat_i = math.asin(math.sin(lat) * math.cos(psi) + math.cos(lat) * math.sin(psi) * math.cos(az))
    lon_i = lon + math.atan2(math.sin(psi) * math.sin(az) * math.cos(lat),
                             math.cos(psi) - math.sin(lat) * math.sin(lat_i))
    # Rotate so that the geomagnetic north pole becomes the pole of the frame.
    pole_lat, pole_lon = math.radians(80.27), math.radians(-72.58)

    def to_mag(la, lo):
        # Cartesian rotation: z' along the pole, x' in the pole's meridian plane.
        x, y, zz = math.cos(la) * math.cos(lo - pole_lon), math.cos(la) * math.sin(lo - pole_lon), math.sin(la)
        xp = x * math.sin(pole_lat) - zz * math.cos(pole_lat)
        zp = x * math.cos(pole_lat) + zz * math.sin(pole_lat)
        return math.asin(zp), math.atan2(y, xp)

    lat_m, lon_m = to_mag(lat_i, lon_i)
    frac = t / 86400.0 - math.floor(t / 86400.0)
    _, lon_sun = to_mag(0.0, math.pi * (1 - 2 * frac))
    lam = lon_m - lon_sun
    s = math.sin(lat_m)

    def term(n, m):
        return legendre(n, abs(m), s) * (math.cos(m * lam) if m >= 0 else math.sin(-m * lam))

    vtec = sum(a * term(n, m) for a, (n, m) in zip(alpha, BRD))
    tp = (math.floor(frac * 12) + 0.5) / 12.0
    for n, m, c0, ak, bk in terms:
        beta = c0 + sum(ak[k] * math.cos(2 * math.pi / periods[k] * tp) +
                        bk[k] * math.sin(2 * math.pi / periods[k] * tp) for k in range(12))
        vtec += beta * term(n, m)
    return vtec / math.sqrt(1 - z * z) * 40.28e16 / 1575.42e6 ** 2


# ------------------------------------------------------------- UNB3 / Niell
def load_trop(data):
    unb3 = {'AVG': {}, 'AMP': {}}
    for r in read_rows(os.path.join(data, 'reference', 'unb3_table.txt')):
        unb3[r[0]][int(r[1])] = [float(v) for v in r[2:]]
    niell = {'HYD_AVG': {}, 'HYD_AMP': {}, 'WET': {}}
    for r in read_rows(os.path.join(data, 'reference', 'niell_coefficients.txt')):
        if r[0] == 'HT':
            niell['HT'] = [float(v) for v in r[1:]]
        else:
            niell[r[0]][int(r[1])] = [float(v) for v in r[2:]]
    return unb3, niell


def interp(rows, alat):
    lats = sorted(rows)
    if alat <= lats[0]:
        return rows[lats[0]]
    if alat >= lats[-1]:
        return rows[lats[-1]]
    for lo, hi in zip(lats, lats[1:]):
        if lo <= alat <= hi:
            w = (alat - lo) / (hi - lo)
            return [a + w * (b - a) for a, b in zip(rows[lo], rows[hi])]


def seasonal(avg, amp, doy, lat):
    dmin = 28.0 if lat > 0 else 211.0
    c = math.cos(2 * math.pi * (doy - dmin) / 365.25)
    return [a - b * c for a, b in zip(avg, amp)]


def cfrac(s, a, b, c):
    return (1 + a / (1 + b / (1 + c))) / (s + a / (s + b / (s + c)))


def trop(doy, lat, h, el, table):
    unb3, niell = table
    alat = abs(lat)
    P, T, e, beta, lam = seasonal(interp(unb3['AVG'], alat), interp(unb3['AMP'], alat), doy, lat)
    ha, hb, hc = seasonal(interp(niell['HYD_AVG'], alat), interp(niell['HYD_AMP'], alat), doy, lat)
    wa, wb, wc = interp(niell['WET'], alat)
    k1, k3, Rd, g = 77.604, 382000.0, 287.054, 9.80665
    gm = 9.784 * (1 - 0.00266 * math.cos(2 * math.radians(lat)) - 2.8e-7 * h)
    base = 1 - beta * h / T
    zhd = 1e-6 * k1 * Rd / gm * P * base ** (g / (Rd * beta))
    zwd = 1e-6 * k3 * Rd / (gm * (lam + 1) - beta * Rd) * e / T * base ** ((lam + 1) * g / (Rd * beta) - 1)
    s = math.sin(math.radians(el))
    mh = cfrac(s, ha, hb, hc) + (1 / s - cfrac(s, *niell['HT'])) * h / 1000.0
    mw = cfrac(s, wa, wb, wc)
    return zhd, zwd, mh, mw, zhd * mh + zwd * mw


def main():
    data = sys.argv[1]
    bd = trop_table = None
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        v = [float(x) for x in f[1:]]
        if f[0] == 'K':
            out = [klobuchar(v[0:4], v[4:8], *v[8:13])]
        elif f[0] == 'B':
            bd = bd or load_bdgim(data)
            out = [bdgim(v[0:9], *v[9:14], bd)]
        elif f[0] == 'T':
            trop_table = trop_table or load_trop(data)
            out = trop(*v[0:4], trop_table)
        else:
            sys.exit('unknown request ' + f[0])
        print(' '.join('%.17g' % x for x in out))


if __name__ == '__main__':
    main()
