#!/usr/bin/env python3
"""The tables scripts/bench prints, in the form docs/benchmarks.md shows (markdown), and
the peers' runs beside ours.

    bench_report.py table BUILD DATA WORK   runs the peers and our whole-process
                                            programs, reads the benchmark
                                            results in BUILD and prints the main
                                            table
    bench_report.py table-part rtcm|rtk-hour|rtk BUILD DATA WORK OUT
                                            one part of those whole-process
                                            rows, kept in OUT
    bench_report.py table-from BUILD OUT... the main table from the parts
    bench_report.py merge OUT IN...         benchmark result files into one
    bench_report.py lanes CPUS JOBFILE...   jobs side by side, one CPU a lane
    bench_report.py growth BUILD            the two growth tables alone (and
                                            BUILD/growth_run.json)
    bench_report.py compare-growth A B      two growth_run.json side by side,
                                            row by row, with their difference;
                                            judged on instructions per epoch
    bench_report.py compare-table A B       two bench_table.json (the main
                                            table's rows, which `table` keeps in
                                            BUILD) side by side, judged on the
                                            ratio ours / peer of each row
    bench_report.py write-doc PART DOC WHO  PART moved to DOC (docs/benchmarks.md,
                                            docs/accuracy.md) unless a row holds
                                            an error in place of a figure: then
                                            each such row is named on stderr
                                            ("WHO: ...") and DOC stays as it was

Every speed figure is CPU time (user + system) of what the row says is timed,
but for the growth tables' instructions per epoch, which callgrind counted
(they do not move with the machine; CPU time does)."""
import filecmp
import json
import math
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

# Two runs of a growth row agree when they differ by at most this share of
# the first.
AGREE = 0.20


# ---- formatting ---------------------------------------------------------------

def number(v):
    """A figure as the tables show it: millions with an M, else one decimal."""
    if v is None:
        return "-"
    if abs(v) >= 1e6:
        return "%.2f M" % (v / 1e6)
    return "%.1f" % v


def cell(text):
    """Text safe inside a markdown table cell."""
    return str(text).replace("|", "\\|").replace("\n", " ")


def markdown(header, rows, align=None):
    """A markdown table; align holds one of "l" or "r" per column."""
    align = align or ["l"] * len(header)
    out = ["| " + " | ".join(cell(h) for h in header) + " |",
           "|" + "|".join("---:" if a == "r" else "---" for a in align) + "|"]
    for r in rows:
        out.append("| " + " | ".join(cell(c) for c in r) + " |")
    return "\n".join(out)


def main_table(rows):
    """rows: dicts with name, unit, ours, peer (None: no peer), peer_name,
    timed and accuracy. An error row has ours None and its message as
    accuracy."""
    out = []
    for r in rows:
        if r.get("ours") is None:
            out.append([r["name"], "error", "-", "-", "-", "-", "-", r.get("accuracy", "")])
            continue
        peer = r.get("peer")
        ratio = "%.1f" % (r["ours"] / peer) if peer else "-"
        out.append([r["name"], r["unit"], number(r["ours"]), number(peer), ratio, r.get("peer_name") or "-",
                    r.get("timed", ""), r.get("accuracy", "")])
    return markdown(["benchmark", "unit", "ours", "peer", "ours / peer", "peer program", "what is timed (ours / peer)",
                     "what both reached (ours / peer)"], out, ["l", "l", "r", "r", "r", "l", "l", "l"])


def engine_growth_rows(benchmarks):
    """The RTK engine against satellites: {satellites: {...}} from the
    in-process benchmark's results (the median of its repetitions where it
    has them)."""
    rows = {}
    for b in benchmarks:
        name = b["name"]
        if not name.startswith("BM_RtkEngineSatellites/"):
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        n = b.get("run_name", name).split("/")[1]
        if b.get("error_occurred"):
            rows[n] = {"error": b.get("error_message", "")}
            continue
        if b.get("run_type") == "iteration" and n in rows and rows[n].get("median"):
            continue
        rows[n] = {"epochs/s": b["epochs/s"], "us/epoch": 1e6 / b["epochs/s"], "sats": b["sats"],
                   "median": b.get("aggregate_name") == "median"}
    return rows


def main_growth_rows(benchmarks):
    """ZOLMain against ports and logs: {"ports:logs": {...}}."""
    rows = {}
    for b in benchmarks:
        if not b["name"].startswith("BM_ZolMainGrowth/"):
            continue
        args = b["name"].split("/")
        key = args[1].split(":")[1] + ":" + args[2].split(":")[1]
        if b.get("error_occurred"):
            rows[key] = {"error": b.get("error_message", "")}
            continue
        rows[key] = {k: b[k] for k in ("cpu_us/epoch", "cpu_%core", "out_kB/s", "allocs/epoch", "epochs")}
    return rows


def _sat_key(n):
    return int(n) if n.isdigit() else 0


def _port_key(k):
    return tuple(int(x) for x in k.split(":"))


def callgrind_totals(lines):
    """The totals of one callgrind output ({event: count}): its "events:"
    line names the events, its "summary:" line (else "totals:") counts them;
    a count left out at the end is zero. ValueError when the text has no
    such lines or more counts than events."""
    events = summary = totals = None
    for line in lines:
        if line.startswith("events:"):
            events = line.split()[1:]
        elif line.startswith("summary:"):
            summary = line.split()[1:]
        elif line.startswith("totals:"):
            totals = line.split()[1:]
    counts = summary if summary is not None else totals
    if not events or counts is None:
        raise ValueError("not a callgrind output (no events: or no summary: line)")
    if len(counts) > len(events):
        raise ValueError("%d counts for %d events" % (len(counts), len(events)))
    counts = counts + ["0"] * (len(events) - len(counts))
    return {e: int(c) for e, c in zip(events, counts)}


def read_callgrind(path):
    with open(path) as f:
        return callgrind_totals(f)


def engine_instruction_rows(cgdir):
    """The RTK engine's instructions per epoch against satellites:
    {satellites: {"Ir/epoch": ...} or {"ir_error": ...}}, from the pairs
    engine_<N>.callgrind (what the adapter and engine executed) and
    engine_<N>.json (the benchmark's iterations and epochs a pass) that
    scripts/bench leaves in cgdir."""
    rows = {}
    if not os.path.isdir(cgdir):
        return rows
    for name in os.listdir(cgdir):
        if not (name.startswith("engine_") and name.endswith(".json")):
            continue
        n = name[len("engine_"):-len(".json")]
        try:
            with open(os.path.join(cgdir, name)) as f:
                b = [x for x in json.load(f)["benchmarks"] if x["name"].startswith("BM_RtkEngineSatellites/")][0]
            if b.get("error_occurred"):
                raise ValueError(b.get("error_message", "error"))
            epochs = b["iterations"] * b["epochs"]
            ir = read_callgrind(os.path.join(cgdir, "engine_%s.callgrind" % n))["Ir"]
            if epochs <= 0 or ir <= 0:
                raise ValueError("nothing counted (%d epochs, %d instructions)" % (epochs, ir))
            rows[n] = {"Ir/epoch": ir / epochs, "ir_epochs": epochs}
        except (OSError, ValueError, KeyError, IndexError) as e:
            rows[n] = {"ir_error": str(e) or type(e).__name__}
    return rows


def main_instruction_rows(benchmarks, cgdir):
    """ZOLMain's instructions (and system calls) per epoch against ports and
    logs: {"ports:logs": {...}}, from the instruction rows' results and the
    callgrind dump each left in cgdir."""
    rows = {}
    for b in benchmarks:
        if not b["name"].startswith("BM_ZolMainGrowthInstructions/"):
            continue
        args = b["name"].split("/")
        ports, logs = args[1].split(":")[1], args[2].split(":")[1]
        key = ports + ":" + logs
        try:
            if b.get("error_occurred"):
                raise ValueError(b.get("error_message", "error"))
            totals = read_callgrind(os.path.join(cgdir, "zolmain_growth_%s_%s.callgrind" % (ports, logs)))
            epochs = b["epochs"]
            if epochs <= 0 or totals.get("Ir", 0) <= 0:
                raise ValueError("nothing counted")
            r = {"Ir/epoch": totals["Ir"] / epochs, "ir_epochs": epochs, "busy_%": b["busy_%"],
                 "dropped": b["dropped"]}
            if "sysCount" in totals:
                r["syscalls/epoch"] = totals["sysCount"] / epochs
            rows[key] = r
        except (OSError, ValueError, KeyError) as e:
            rows[key] = {"ir_error": str(e) or type(e).__name__}
    return rows


def merge_rows(cpu, ir):
    """Each row's CPU figures and instruction counts in one dict."""
    out = {k: dict(v) for k, v in cpu.items()}
    for k, v in ir.items():
        out.setdefault(k, {}).update(v)
    return out


def _ir(r):
    return "error: " + r["ir_error"] if "ir_error" in r else number(r.get("Ir/epoch"))


def _cpu(r, key, fmt):
    if "error" in r:
        return "error: " + r["error"]
    return fmt % r[key] if key in r else "-"


def growth_tables(run):
    """The two growth tables of one run ({"engine": ..., "main": ...}): the
    instructions per epoch (the figure two runs are compared on) and the CPU
    time beside them."""
    out = ["How the RTK engine's cost grows with the satellites it tracks (adapter and engine in process, "
           "static_1m_2024 cut to N dual-frequency satellites; instructions per epoch counted by callgrind "
           "over one pass of the recording; CPU time the median of five repetitions, which moves with the "
           "machine):", ""]
    rows = []
    for n in sorted(run.get("engine", {}), key=_sat_key):
        r = run["engine"][n]
        rows.append([n, _ir(r), _cpu(r, "us/epoch", "%.0f"), _cpu(r, "epochs/s", "%.0f"), _cpu(r, "sats", "%.1f")])
    out.append(markdown(["satellites", "instructions/epoch", "CPU µs/epoch (varies with the machine)", "epochs/s",
                         "used/epoch"], rows, ["r"] * 5))
    out += ["", "How ZOLMain's cost grows with the ports it serves and the logs subscribed on them "
            "(whole receiver at 1 Hz, `LOG port name ONTIME 1`; instructions and system calls of ZOLMain "
            "per epoch counted by callgrind over whole epochs, ZOLMain alone under it, with its share of a "
            "core under callgrind and the epochs it dropped; CPU of ZOLMain over whole epochs of a run of "
            "its own, which moves with the machine):", ""]
    rows = []
    for k in sorted(run.get("main", {}), key=_port_key):
        r = run["main"][k]
        ports, logs = k.split(":")
        counted = "ir_error" not in r and "Ir/epoch" in r
        rows.append([ports, logs, _ir(r), "%.0f" % r["syscalls/epoch"] if counted and "syscalls/epoch" in r else "-",
                     "%.0f / %.0f / %.1f" % (r["ir_epochs"], r["dropped"], r["busy_%"]) if counted else "-",
                     _cpu(r, "cpu_us/epoch", "%.0f"), _cpu(r, "cpu_%core", "%.2f"), _cpu(r, "out_kB/s", "%.1f"),
                     _cpu(r, "allocs/epoch", "%.1f"), _cpu(r, "epochs", "%.0f")])
    out.append(markdown(["ports", "logs", "instructions/epoch", "system calls/epoch",
                         "counted epochs / dropped / % of a core under callgrind",
                         "CPU µs/epoch (varies with the machine)", "% of a core", "out kB/s", "allocations/epoch",
                         "epochs"], rows, ["r"] * 10))
    return "\n".join(out)


def compare_growth(a, b, agree=AGREE):
    """Two runs' growth rows side by side. Judged on instructions per epoch;
    the CPU time is shown beside, not judged (it moves with the machine).
    Returns (markdown, all agree)."""
    rows, ok = [], True

    def add(table, key, what, va, vb, judged=True):
        nonlocal ok
        if va is None or vb is None:
            rows.append([table, key, what, number(va), number(vb), "-", "missing" if judged else "-"])
            ok = ok and not judged
            return
        d = (vb - va) / va if va else float("inf")
        good = abs(d) <= agree
        if judged:
            ok = ok and good
        rows.append([table, key, what, number(va), number(vb), "%+.1f %%" % (100 * d),
                     ("yes" if good else "NO") if judged else "not judged"])

    tables = [("RTK engine", "engine", _sat_key, lambda n: n + " satellites", "us/epoch"),
              ("ZOLMain", "main", _port_key, lambda k: "%s ports, %s logs" % tuple(k.split(":")), "cpu_us/epoch")]
    for title, part, order, label, cpu in tables:
        for k in sorted(set(a.get(part, {})) | set(b.get(part, {})), key=order):
            ra, rb = a.get(part, {}).get(k, {}), b.get(part, {}).get(k, {})
            add(title, label(k), "instructions/epoch", ra.get("Ir/epoch"), rb.get("Ir/epoch"))
            add(title, label(k), "CPU µs/epoch", ra.get(cpu), rb.get(cpu), judged=False)
    head = ["table", "row", "figure", "run 1", "run 2", "difference", "within %.0f %%" % (100 * agree)]
    return markdown(head, rows, ["l", "l", "l", "r", "r", "r", "l"]), ok


# ---- reading solutions ----------------------------------------------------------

def ecef(lat, lon, h):
    a, f = 6378137.0, 1 / 298.257223563
    e2 = f * (2 - f)
    la, lo = math.radians(lat), math.radians(lon)
    n = a / math.sqrt(1 - e2 * math.sin(la) ** 2)
    return ((n + h) * math.cos(la) * math.cos(lo), (n + h) * math.cos(la) * math.sin(lo),
            (n * (1 - e2) + h) * math.sin(la))


def enu(p, t):
    """East, north and up of p from t (both ECEF, m)."""
    lat = math.atan2(t[2], math.hypot(t[0], t[1]))
    lon = math.atan2(t[1], t[0])
    d = [p[i] - t[i] for i in range(3)]
    e = -math.sin(lon) * d[0] + math.cos(lon) * d[1]
    n = -math.sin(lat) * math.cos(lon) * d[0] - math.sin(lat) * math.sin(lon) * d[1] + math.cos(lat) * d[2]
    u = math.cos(lat) * math.cos(lon) * d[0] + math.cos(lat) * math.sin(lon) * d[1] + math.sin(lat) * d[2]
    return e, n, u


def read_pos(lines, truth):
    """rnx2rtkp's xyz solution lines (time of week form): epochs, fixed
    epochs, horizontal RMS of all epochs and of the fixed ones, vertical RMS
    of the fixed ones (to truth, m) and satellites per epoch."""
    epochs = fixed = sats = 0
    sum_all = sum_fix = sum_fix_v = 0.0
    for line in lines:
        f = line.split()
        if not f or line.startswith("%") or len(f) < 6:
            continue
        e, n, u = enu([float(f[2]), float(f[3]), float(f[4])], truth)
        h2 = e * e + n * n
        epochs += 1
        sats += int(f[6]) if len(f) > 6 else 0
        sum_all += h2
        if f[5] == "1":
            fixed += 1
            sum_fix += h2
            sum_fix_v += u * u
    return {"epochs": epochs, "fixed": fixed, "rms_all_h": math.sqrt(sum_all / max(epochs, 1)),
            "rms_h": math.sqrt(sum_fix / max(fixed, 1)), "rms_v": math.sqrt(sum_fix_v / max(fixed, 1)),
            "sats": sats / max(epochs, 1)}


def read_replay(lines):
    """rtkreplay's output: the summary line's fields, and how many of the
    first epochs of each week (the joins of a week-shifted pair, the first
    week not counted) are not fixed."""
    summary = dict(kv.split("=") for kv in lines[-1].split()[1:])
    weeks, joins_float = set(), 0
    for line in lines[:-1]:
        f = line.split()
        if len(f) >= 6 and f[0] not in weeks:
            weeks.add(f[0])
            joins_float += f[5] != "fixed" and len(weeks) > 1
    # "-": no figure (no truth given, or no fixed epoch).
    def figure(key):
        v = summary.get(key, "-")
        return 0.0 if v == "-" else float(v)
    return {"epochs": int(summary["epochs"]), "fixed": int(summary["fixed"]), "rms_h": figure("rms_h"),
            "rms_v": figure("rms_u"), "joins_float": joins_float}


def rtk_accuracy(ours, peer, with_truth):
    """What both sides reached on one pair, ours / peer."""
    def rms(value, n):
        return "%.3f" % value if n > 0 else "-"
    acc = "fix %.1f %% / %.1f %%" % (100.0 * ours["fixed"] / max(ours["epochs"], 1),
                                     100.0 * peer["fixed"] / max(peer["epochs"], 1))
    if with_truth:
        acc += "; RMS of the fixed epochs to the survey: h %s / %s m, v %s / %s m" % (
            rms(ours["rms_h"], ours["fixed"]), rms(peer["rms_h"], peer["fixed"]), rms(ours["rms_v"], ours["fixed"]),
            rms(peer["rms_v"], peer["fixed"]))
    acc += "; %d / %d epochs" % (ours["epochs"], peer["epochs"])
    if ours.get("joins_float"):
        acc += "; our %d float epochs are the first after a join" % ours["joins_float"]
    return acc


# ---- running ----------------------------------------------------------------------

def send_apart(cmd, runs=3):
    """The least CPU time rtcmdecode's sends took in `runs` runs with them
    counted (ZOL_RTCMDECODE_SEND_CPU=1), and how many it sent: (seconds,
    datagrams); None when it printed no count."""
    least = None
    env = dict(os.environ, ZOL_RTCMDECODE_SEND_CPU="1")
    for _ in range(runs):
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           env=env, check=False, text=True)
        sends = read_sends(p.stderr)
        if sends is None:
            return None
        least = sends if least is None or sends[1] < least[1] else least
    return least[1], least[0]


def read_sends(text):
    """(datagrams, CPU seconds) from rtcmdecode's "sends N send-cpu-ms X"
    line; None without one."""
    for line in text.splitlines():
        f = line.split()
        if len(f) == 4 and f[0] == "sends" and f[2] == "send-cpu-ms":
            return int(f[1]), float(f[3]) / 1e3
    return None


def best_seconds(cmd, stdin=None, runs=3, stdout=None):
    """Best of `runs` CPU times (user + system) of a whole process and every
    process it waited for."""
    best = None
    for _ in range(runs):
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        with open(stdin, "rb") if stdin else open(os.devnull, "rb") as f:
            out = open(stdout, "wb") if stdout else subprocess.DEVNULL
            subprocess.run(cmd, stdin=f, stdout=out, stderr=subprocess.DEVNULL, check=False)
            if stdout:
                out.close()
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = max((r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime), 1e-4)
        best = t if best is None or t < best else best
    return best


common = "out-solformat=xyz\nout-timeform=tow\nout-outhead=off\n"
# Single point as our single-point engine: GPS, GLONASS, Galileo, BDS, QZSS.
SPP_CONF = "pos1-posmode=single\npos1-ionoopt=brdc\npos1-tropopt=saas\npos1-elmask=5\npos1-navsys=61\n" + common
# The RTK engine's elevation mask, and the peer's own default.
OUR_MASK, PEER_MASK = 5, 15


def kin_conf(navsys, freq, base, mask=OUR_MASK):
    return ("pos1-posmode=kinematic\npos1-frequency=%s\npos1-soltype=forward\npos1-elmask=%d\n"
            "pos1-dynamics=off\npos1-ionoopt=brdc\npos1-tropopt=saas\npos1-sateph=brdc\npos1-navsys=%d\n"
            "pos2-armode=continuous\npos2-gloarmode=off\npos2-arthres=3\n"
            "ant2-postype=xyz\nant2-pos1=%.4f\nant2-pos2=%.4f\nant2-pos3=%.4f\n"
            % ((freq, mask, navsys) + tuple(base))) + common


# rtkreplay takes GPS and QZSS (L1, L2, L5), GLONASS (G1, G2), Galileo (E1,
# E5b, E5a) and BDS (B1I, B2I, B3I): rnx2rtkp gets the same systems and three
# frequencies. The in-process engine rows run the receiver's RTK process on
# every system it takes: rnx2rtkp with all five, L1+L2.
RTKREPLAY_NAVSYS, RTKREPLAY_FREQ = 1 + 4 + 8 + 16 + 32, "l1+2+3"


def rnx2rtkp_cmd(tmp, name, conf, files):
    """rnx2rtkp's command line with its settings in tmp/NAME.conf, writing
    tmp/NAME.pos."""
    cpath = os.path.join(tmp, name + ".conf")
    with open(cpath, "w") as f:
        f.write(conf)
    return ["rnx2rtkp", "-k", cpath, "-o", os.path.join(tmp, name + ".pos")] + files


def read_rnx2rtkp(tmp, name, truth, seconds):
    with open(os.path.join(tmp, name + ".pos")) as f:
        r = read_pos(f, truth)
    r["seconds"] = seconds
    return r


def rnx2rtkp(tmp, conf, files, truth, runs=3):
    t = best_seconds(rnx2rtkp_cmd(tmp, "r", conf, files), runs=runs)
    return read_rnx2rtkp(tmp, "r", truth, t)


def load(build, names):
    results = []
    for b in names:
        path = os.path.join(build, "bench_%s.json" % b)
        if os.path.exists(path):
            with open(path) as f:
                results += json.load(f)["benchmarks"]
    return results


def growth_run(build):
    cgdir = os.path.join(build, "callgrind")
    growth = load(build, ["growth"])
    run = {"engine": merge_rows(engine_growth_rows(load(build, ["engines", "engines_growth"])),
                                engine_instruction_rows(cgdir)),
           "main": merge_rows(main_growth_rows(growth), main_instruction_rows(growth, cgdir))}
    with open(os.path.join(build, "growth_run.json"), "w") as f:
        json.dump(run, f, indent=1)
    return run


# ---- correction streams ----------------------------------------------------------

# Observation messages (the first generation's GPS and GLONASS, every MSM)
# and ephemerides (GPS, GLONASS, BDS, QZSS, Galileo F/NAV and I/NAV).
OBS_MSGS = set(range(1001, 1005)) | set(range(1009, 1013)) | set(range(1071, 1138))
EPH_MSGS = {1019, 1020, 1042, 1044, 1045, 1046}


def _crc24q_table():
    t = []
    for i in range(256):
        c = i << 16
        for _ in range(8):
            c = (c << 1) ^ 0x1864CFB if c & 0x800000 else c << 1
        t.append(c & 0xFFFFFF)
    return t


_CRC24Q = _crc24q_table()


def crc24q(b):
    c = 0
    for x in b:
        c = ((c << 8) & 0xFFFFFF) ^ _CRC24Q[(c >> 16) ^ x]
    return c


def rtcm3_frames(b):
    """The CRC-good RTCM 3 frames of a stream, in order: (message number,
    body)."""
    out, i = [], 0
    while i + 6 <= len(b):
        if b[i] == 0xD3 and b[i + 1] & 0xFC == 0:
            n = ((b[i + 1] & 3) << 8) | b[i + 2]
            if n >= 2 and i + n + 6 <= len(b) and crc24q(b[i:i + n + 3]) == int.from_bytes(b[i + n + 3:i + n + 6], "big"):
                out.append(((b[i + 3] << 4) | (b[i + 4] >> 4), b[i + 3:i + n + 3]))
                i += n + 6
                continue
        i += 1
    return out


def rtcm3_messages(b):
    """The message numbers of the CRC-good RTCM 3 frames of a stream, in
    order."""
    return [m for m, _ in rtcm3_frames(b)]


def rtcm3_frame(fields):
    """A whole RTCM 3 frame whose body holds `fields` [(width, value)] in
    order (negative values as two's complement), padded to whole bytes."""
    v, n = 0, 0
    for width, value in fields:
        v, n = (v << width) | (int(value) & ((1 << width) - 1)), n + width
    pad = -n % 8
    body = (v << pad).to_bytes((n + pad) // 8, "big")
    head = bytes([0xD3, len(body) >> 8, len(body) & 0xFF])
    return head + body + crc24q(head + body).to_bytes(3, "big")


# Station messages (a station position), without which the decoder module
# takes no observation of the station.
STATION_MSGS = {1005, 1006}
# Where a recording names no station position: the example station of the
# RTCM 3 standard's 1005 (ECEF, m).
EXAMPLE_STATION_XYZ = (1114104.5999, -4850729.7108, 3975521.4643)


def station_frame(station_id, xyz, gps=True, glo=False, gal=False):
    """Message 1005 of a station: its ID, its ECEF position (m, to 0.1 mm)
    and the systems it serves; the ITRF year, reference-station, oscillator
    and quarter-cycle fields 0."""
    x, y, z = (round(c * 1e4) for c in xyz)
    return rtcm3_frame([(12, 1005), (12, station_id), (6, 0), (1, gps), (1, glo), (1, gal), (1, 0), (38, x), (1, 0),
                        (1, 0), (38, y), (2, 0), (38, z)])


def station_in_front(b):
    """For a recording with observations and no station position: the 1005
    frame to put in front of it (the station ID of its first observation
    message, the systems its observations are of); None when it has a
    station position or no observations."""
    frames = rtcm3_frames(b)
    msgs = {m for m, _ in frames}
    obs = [body for m, body in frames if m in OBS_MSGS]
    if msgs & STATION_MSGS or not obs:
        return None
    station = ((obs[0][1] & 0x0F) << 8) | obs[0][2]

    def serves(*ranges):
        return any(lo <= m <= hi for m in msgs for lo, hi in ranges)
    return station_frame(station, EXAMPLE_STATION_XYZ, gps=serves((1001, 1004), (1071, 1077)),
                         glo=serves((1009, 1012), (1081, 1087)), gal=serves((1091, 1097)))


def rtcm3_recordings(data):
    """Every RTCM 3 recording of data/anchors/rtcm3 that carries observations:
    [(name, path, carries ephemerides)], by name."""
    folder = os.path.join(data, "anchors", "rtcm3")
    out = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            msgs = set(rtcm3_messages(f.read()))
        if msgs & OBS_MSGS:
            out.append((name, path, bool(msgs & EPH_MSGS)))
    return out


def read_decoded(text):
    """(frames, epochs) from rtcmdecode's "frames F epochs E obs O ..." line;
    None without one."""
    for line in text.splitlines():
        f = line.split()
        if len(f) >= 6 and f[0] == "frames" and f[2] == "epochs":
            return int(f[1]), int(f[3])
    return None


def rinex_epochs(path):
    """The epochs of a RINEX 3 observation file convbin wrote (0 when it wrote
    none)."""
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return sum(1 for line in f if line.startswith(b">"))


# Each side of a judged row runs until it has spent at least this much CPU
# time in all (and at least min_runs times): a short run is taken many times,
# so that its least time is that of a quiet spell of the machine, as a long
# one's is.
BUDGET_S = 1.5


def runs_for(seconds, budget=BUDGET_S, rounds=5, cap=400):
    """How many runs a round gives a command whose first run took `seconds`:
    enough that `rounds` rounds spend `budget` on it, one at least."""
    if seconds <= 0:
        return cap
    return max(1, min(cap, int(math.ceil(budget / (rounds * seconds)))))


def best_budget(cmds, min_runs=5, budget=BUDGET_S, timer=None):
    """Least CPU time of each command, taken in turn: `min_runs` rounds, in
    each of which every command runs once or, when short, as many times as
    makes its rounds spend `budget` in all (the first run sets how many), so
    a slow spell of the machine falls on every side alike. cmds: argument
    lists, or (argument list, stdout path) pairs. Returns (least times, runs
    of each)."""
    timer = timer or (lambda c: best_seconds(c[0], runs=1, stdout=c[1]))
    cmds = [c if isinstance(c, tuple) else (c, None) for c in cmds]
    best = [timer(c) for c in cmds]
    runs = [1] * len(cmds)
    reps = [runs_for(t, budget, min_runs) for t in best]
    for r in range(min_runs):
        for i, c in enumerate(cmds):
            for _ in range(reps[i] - (1 if r == 0 else 0)):
                best[i] = min(best[i], timer(c))
                runs[i] += 1
    return best, runs


def best_interleaved(cmds, runs=5):
    """Best CPU time of each command, taken in turn (best_budget)."""
    return best_budget(cmds, min_runs=runs)[0]


RTCMDECODE_TIMED = ("rtcmdecode: port framer and decoder module off any bus (its RTK bridge sends nothing), base "
                    "records written / convbin writing RINEX; the least CPU time of each, taken in turn: 5 rounds, a short "
                    "program run more often in each (at least %.1f s in all)" % BUDGET_S)
RTCMDECODE_BUS_TIMED = ("rtcmdecode --bus: the same on a registered endpoint of a private bus, each base epoch sent to a "
                        "stand-in RTK engine as its 9112-byte message, as in the receiver; its private registry started "
                        "and stopped / convbin as above")
# Every other recording of data/ is repeated to this size (the 4-system MSM7
# one to 32 MiB, its row of old).
STREAM_MIB = 16


def convbin_cmd(tmp, out, stream):
    return ["convbin", "-r", "rtcm3", "-od", "-d", tmp, "-o", os.path.join(tmp, out), stream]


def decoded(cmd, env=None):
    """rtcmdecode's counts of one run: (frames, epochs), or None."""
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       env=env, check=False, text=True)
    return read_decoded(p.stderr)


def epochs_reached(ours, rinex):
    """The accuracy column of a stream row: our base epochs against the RINEX
    epochs convbin wrote, and whether the two did like work."""
    n = ours[1] if ours else None
    text = "%s base epochs / %d RINEX epochs" % (n if n is not None else "-", rinex)
    if n is None or abs(n - rinex) > 0.01 * max(n, rinex):
        text += " (not like for like: the two wrote different epochs)"
    return text


def rtcm_rows(build, data, work, tmp, rows):
    stream = os.path.join(work, "msm7_32mib.rtcm3")
    size = os.path.getsize(stream)
    empty = os.path.join(tmp, "empty.rtcm3")
    open(empty, "wb").close()
    rtcmdecode = os.path.join(build, "bin", "rtcmdecode")
    cb, rd, rb, cb0, rd0 = best_interleaved([
        convbin_cmd(tmp, "o.obs", stream), [rtcmdecode, stream, os.path.join(tmp, "d.bin")],
        [rtcmdecode, "--bus", stream, os.path.join(tmp, "b.bin")],
        convbin_cmd(tmp, "e.obs", empty), [rtcmdecode, empty, os.path.join(tmp, "e.bin")]])
    convbin_mbs = size / cb / 1e6
    ours = decoded([rtcmdecode, stream, os.path.join(tmp, "d.bin")])
    rows.append({"name": "RTCM 3 MSM7 32 MiB, whole process", "unit": "MB/s", "ours": size / rd / 1e6,
                 "peer": convbin_mbs, "peer_name": "convbin -r rtcm3 -od", "timed": RTCMDECODE_TIMED,
                 "accuracy": "%s; start-up on an empty input %.1f ms / %.1f ms (%.1f x)"
                             % (epochs_reached(ours, rinex_epochs(os.path.join(tmp, "o.obs"))), rd0 * 1e3,
                                cb0 * 1e3, rd0 / max(cb0, 1e-9))})
    rows.append({"name": "RTCM 3 MSM7 32 MiB, whole process on the receiver's bus", "unit": "MB/s",
                 "ours": size / rb / 1e6, "peer": convbin_mbs, "peer_name": "convbin -r rtcm3 -od",
                 "timed": RTCMDECODE_BUS_TIMED, "accuracy": "the same base records as off the bus"
                 if filecmp.cmp(os.path.join(tmp, "d.bin"), os.path.join(tmp, "b.bin"), shallow=False)
                 else "the base records differ from those off the bus"})
    apart = send_apart([rtcmdecode, "--bus", stream, os.path.join(tmp, "s.bin")], runs=5)
    if apart is None:
        rows.append({"name": "RTCM 3 MSM7 32 MiB, on the receiver's bus less its sending", "ours": None,
                     "accuracy": "rtcmdecode printed no count of its sends"})
    else:
        rows.append({"name": "RTCM 3 MSM7 32 MiB, on the receiver's bus less its sending", "unit": "MB/s",
                     "ours": size / max(rb - apart[0], 1e-4) / 1e6, "peer": convbin_mbs,
                     "peer_name": "convbin -r rtcm3 -od",
                     "timed": "rtcmdecode --bus's best time above less the least CPU time its %d sends took in 5 "
                              "runs that timed each with the thread's CPU clock (%.1f ms, %.2f µs a send) / convbin "
                              "as above" % (apart[1], apart[0] * 1e3, apart[0] * 1e6 / max(apart[1], 1))})
    stream_rows(build, data, work, tmp, rows)


# The row of the library benchmark beside the whole processes of the 32 MiB
# stream: after theirs.
IN_PROCESS_AFTER = "RTCM 3 MSM7 32 MiB, on the receiver's bus less its sending"


def in_process_rows(results, rows):
    """The in-process row of the MSM7 stream (bench_rtcm's result) put after
    the whole-process rows of the same stream, beside their peer."""
    peer = next((r for r in rows if r["name"] == "RTCM 3 MSM7 32 MiB, whole process"), None)
    at = next((i + 1 for i, r in enumerate(rows) if r["name"] == IN_PROCESS_AFTER), len(rows))
    for b in results:
        if b["name"].startswith("BM_Rtcm3PortPathStream") and not b.get("error_occurred"):
            rows.insert(at, {"name": "RTCM 3 MSM7 32 MiB, in process", "unit": "MB/s",
                             "ours": b["bytes_per_second"] / 1e6, "peer": peer["peer"] if peer else None,
                             "peer_name": "convbin -r rtcm3 -od",
                             "timed": "port framer and decoder module in process on the receiver's bus / convbin "
                                      "whole process"})
            at += 1


def make_stream(rtcmstream, path, stream):
    """The recording repeated in time to STREAM_MIB; a recording without a
    station position gets a 1005 in front (see station_in_front). The note
    for the row ("" when nothing was put in front), or None when rtcmstream
    failed."""
    made = subprocess.run([rtcmstream, path, stream, str(STREAM_MIB)], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False)
    if made.returncode != 0:
        return None
    with open(path, "rb") as f:
        front = station_in_front(f.read())
    if front is None:
        return ""
    with open(stream, "rb") as f:
        body = f.read()
    with open(stream, "wb") as f:
        f.write(front + body)
    return ("; the recording has no station position (1005/1006), without which the decoder takes no "
            "observation: both sides read it with one 1005 put in front (its observations' station ID, the "
            "RTCM 3 standard's example position)")


def stream_rows(build, data, work, tmp, rows):
    """Every other recording of data/ with observations, repeated in time to
    STREAM_MIB (rtcmstream), both whole processes."""
    rtcmdecode, rtcmstream = os.path.join(build, "bin", "rtcmdecode"), os.path.join(build, "bin", "rtcmstream")
    folder = os.path.join(work, "streams")
    os.makedirs(folder, exist_ok=True)
    for name, path, eph in rtcm3_recordings(data):
        if name == "gpsd_ublox-zed-f9t-rtcm3.log":
            continue
        label = "RTCM 3 %s to %d MiB%s, whole process" % (name, STREAM_MIB, ", with ephemerides" if eph else "")
        stream = os.path.join(folder, name + ".stream")
        note = make_stream(rtcmstream, path, stream)
        if note is None:
            rows.append({"name": label, "ours": None, "accuracy": "rtcmstream could not write the stream"})
            continue
        size = os.path.getsize(stream)
        cb, rd = best_interleaved([convbin_cmd(tmp, "s.obs", stream), [rtcmdecode, stream, os.path.join(tmp, "s.bin")]])
        ours = decoded([rtcmdecode, stream, os.path.join(tmp, "s.bin")])
        acc = epochs_reached(ours, rinex_epochs(os.path.join(tmp, "s.obs"))) + note
        sends = send_apart([rtcmdecode, "--bus", stream, os.path.join(tmp, "s.bin")], runs=1)
        if sends is not None:
            acc += "; on the receiver's bus its %d sends took %.0f ms more" % (sends[1], sends[0] * 1e3)
        rows.append({"name": label, "unit": "MB/s", "ours": size / rd / 1e6, "peer": size / cb / 1e6,
                     "peer_name": "convbin -r rtcm3 -od", "timed": "as the MSM7 row", "accuracy": acc})
        os.remove(stream)


def rtk_pairs(data, work, tmp):
    static = os.path.join(data, "anchors", "rinex", "static_1m_2024")

    def surveyed(name):
        with open(os.path.join(static, name)) as f:
            return ecef(*[float(v) for v in f.read().split()[:3]])
    base_xyz, rover_xyz = surveyed("base_position.txt"), surveyed("rover_position.txt")
    pair = os.path.join(work, "pair_1h")
    files = [os.path.join(pair, n) for n in ("rover.obs", "base.obs", "base.nav")]
    one_epoch = os.path.join(tmp, "rover_1.obs")
    with open(os.path.join(static, "rover.obs")) as src, open(one_epoch, "w") as dst:
        epochs_seen = 0
        for line in src:
            epochs_seen += line.startswith(">")
            if epochs_seen > 1:
                break
            dst.write(line)
    rinex = os.path.join(data, "anchors", "rinex")
    k21 = os.path.join(rinex, "kinematic_5km_2021")
    s05 = os.path.join(rinex, "static_3km_2005")
    pairs = [
        ("1 h of 1 Hz (12 x static_1m_2024)", files[1], files[0], [files[2]], base_xyz, rover_xyz, []),
        ("static_1m_2024 (301 epochs, 1 Hz)", os.path.join(static, "base.obs"), os.path.join(static, "rover.obs"),
         [os.path.join(static, "base.nav")], base_xyz, rover_xyz, []),
        ("static_1m_2024, its first epoch", os.path.join(static, "base.obs"), one_epoch,
         [os.path.join(static, "base.nav")], base_xyz, rover_xyz, []),
        # GEONET 3034 as published; the rover drives and has no survey.
        ("kinematic_5km_2021 (360 epochs, 1 Hz)", os.path.join(k21, "3034265G.21O"), os.path.join(k21, "SEPT265G.21O"),
         [os.path.join(k21, "SEPT2650.21P")], (-3959400.631, 3385704.533, 3667523.111), None, []),
        # The header positions (the rover's is about 12 cm from a static fix).
        ("static_3km_2005 (120 epochs, 30 s)", os.path.join(s05, "07590920.05o"), os.path.join(s05, "30400920.05o"),
         [os.path.join(s05, "07590920.05n"), os.path.join(s05, "30400920.05n")],
         (-3976219.5082, 3382372.5671, 3652512.9849), (-3978242.4348, 3382841.1715, 3649902.7667), ["--static"]),
    ]
    return pairs, files, rover_xyz


def rtk_rows(build, data, work, tmp, rows, hour=True, rest=True):
    """The rtkreplay rows (the hour of 1 Hz epochs and the other pairs, each
    when asked for), then, with the other pairs, single point and the peer's
    run of the whole hour for the library rows; (spp, kin_all) then, else
    (None, None)."""
    pairs, files, rover_xyz = rtk_pairs(data, work, tmp)
    pairs = (pairs[:1] if hour else []) + (pairs[1:] if rest else [])

    def xyz_arg(v):
        return "%.4f,%.4f,%.4f" % tuple(v)
    for label, base_obs, rover_obs, navs, bxyz, truth, extra in pairs:
        peer_files = [rover_obs, base_obs] + navs
        # A pair without a survey still gets the peer's counts (truth: its base).
        out = os.path.join(tmp, "replay.txt")
        cmd = [os.path.join(build, "bin", "rtkreplay"), base_obs, rover_obs] + navs + ["--base", xyz_arg(bxyz)]
        if truth:
            cmd += ["--truth", xyz_arg(truth)]
        # The peer at both masks and ours, taken in turn.
        (p5, rr, p15), runs = best_budget([
            rnx2rtkp_cmd(tmp, "k5", kin_conf(RTKREPLAY_NAVSYS, RTKREPLAY_FREQ, bxyz), peer_files),
            (cmd + extra, out),
            rnx2rtkp_cmd(tmp, "k15", kin_conf(RTKREPLAY_NAVSYS, RTKREPLAY_FREQ, bxyz, PEER_MASK), peer_files)],
            min_runs=3)
        kin = read_rnx2rtkp(tmp, "k5", truth or bxyz, p5)
        kin15 = read_rnx2rtkp(tmp, "k15", truth or bxyz, p15)
        with open(out) as f:
            ours = read_replay(f.read().strip().splitlines())
        timed = ("both whole processes, 5 systems, 3 frequencies, same base position, %d° mask both sides%s; "
                 "best of %d / %d runs, taken in turn" % (OUR_MASK, " (ours --static)" if extra else "", runs[1],
                                                         runs[0]))
        rows.append({"name": "rtkreplay, " + label, "unit": "epochs/s", "ours": ours["epochs"] / rr,
                     "peer": kin["epochs"] / kin["seconds"], "peer_name": "rnx2rtkp kinematic", "timed": timed,
                     "accuracy": rtk_accuracy(ours, kin, truth is not None)})
        rows.append({"name": "rtkreplay, " + label + ", peer at its own %d° mask" % PEER_MASK, "unit": "epochs/s",
                     "ours": ours["epochs"] / rr, "peer": kin15["epochs"] / kin15["seconds"],
                     "peer_name": "rnx2rtkp kinematic",
                     "timed": "as above; ours %d°, peer %d°; best of %d / %d runs" % (OUR_MASK, PEER_MASK, runs[1],
                                                                                    runs[2]),
                     "accuracy": rtk_accuracy(ours, kin15, truth is not None)})
    if not rest:
        return None, None
    spp_out = os.path.join(tmp, "spp.txt")
    (ps, sr), sruns = best_budget([rnx2rtkp_cmd(tmp, "spp", SPP_CONF, [files[0], files[2]]),
                                   [os.path.join(build, "bin", "sppreplay"), files[0], files[2], spp_out]],
                                  min_runs=3)
    spp = read_rnx2rtkp(tmp, "spp", rover_xyz, ps)
    with open(spp_out) as f:
        spp_lines = [line.split() for line in f if not line.startswith("summary")]
    spp_rms = math.sqrt(sum(math.hypot(*enu([float(v) for v in f[2:5]], rover_xyz)[:2]) ** 2 for f in spp_lines)
                        / max(len(spp_lines), 1))
    rows.append({"name": "single point, 1 h of 1 Hz rover, whole process", "unit": "epochs/s",
                 "ours": len(spp_lines) / sr, "peer": spp["epochs"] / spp["seconds"], "peer_name": "rnx2rtkp single",
                 "timed": "sppreplay (reads RINEX, writes positions) / rnx2rtkp single, both whole processes; best "
                          "of %d / %d runs, taken in turn" % (sruns[1], sruns[0]),
                 "accuracy": "%d / %d epochs solved, horizontal RMS %.2f m / %.2f m" % (
                     len(spp_lines), spp["epochs"], spp_rms, spp["rms_all_h"])})
    kin_all = rnx2rtkp(tmp, kin_conf(61, "l1+2", pairs[0][4]), files, rover_xyz)
    return spp, kin_all


def library_rows(results, spp, kin_all, rows):
    for b in results:
        name, label = b["name"], b.get("label", "")
        if b.get("error_occurred"):
            rows.append({"name": name, "ours": None, "accuracy": b.get("error_message", "")})
            continue
        if name.startswith("BM_Rtcm3PortPathStream") or name.startswith("BM_RtkEngineSatellites"):
            continue
        r = {"unit": "-", "ours": 0.0, "peer": None, "peer_name": "-", "timed": "", "accuracy": ""}
        if name.startswith("BM_Rtcm3FrameAndDecode") or name.startswith("BM_Rtcm23FrameAndDecode"):
            r.update(unit="MB/s", ours=b["bytes_per_second"] / 1e6,
                     timed="port framer and decoder module in process (a small file: no peer)")
        elif name.startswith("BM_Rtcm3PortFramerStream"):
            r.update(unit="MB/s", ours=b["bytes_per_second"] / 1e6,
                     timed="the port's buffer and framer chain alone, every frame taken out, none decoded")
        elif name.startswith("BM_Crc24qFrame"):
            label = "frames of %s bytes" % name.split("/")[1]
            r.update(unit="MB/s", ours=b["bytes_per_second"] / 1e6,
                     timed="CRC-24Q over header and body, 1024 frames of that size in turn")
        elif name.startswith("BM_Rtcm3StationStreamBesideConvbin"):
            r.update(unit="MB/s", ours=b["bytes"] / b["ours_s"] / 1e6, peer=b["bytes"] / b["convbin_s"] / 1e6,
                     peer_name="convbin -r rtcm3 -od",
                     timed="rtcmdecode: port framer and decoder module off any bus, the station judged by its own "
                           "codes on every epoch, base records written / convbin writing RINEX; both whole "
                           "processes, the least processor time of 7 rounds taken in turn",
                     accuracy="start-up on an empty input %.1f ms / %.1f ms" % (
                         b["ours_startup_s"] * 1e3, b["convbin_startup_s"] * 1e3))
        elif name.startswith("BM_CmrFrameAndDecode"):
            r.update(unit="MB/s", ours=b["bytes_per_second"] / 1e6,
                     accuracy="%d epochs, %d observations per pass" % (b["epochs"], b["obs"]))
        elif name.startswith("BM_Rtcm3MsmEncode"):
            label = "one epoch, 42 satellites"
            r.update(unit="epochs/s", ours=b["epochs/s"])
        elif name.startswith("BM_CommandParserLines"):
            r.update(unit="lines/s", ours=b["lines/s"], accuracy="%d of %d lines accepted" % (b["ok"], b["lines"]))
        elif name.startswith("BM_SatellitePosition"):
            r.update(unit="positions/s", ours=b["positions/s"], accuracy="%d satellites" % b["satellites"])
        elif name.startswith("BM_SinglePointEpochs"):
            r.update(unit="epochs/s", ours=b["epochs/s"], peer=spp["epochs"] / spp["seconds"],
                     peer_name="rnx2rtkp single",
                     timed="engine in process on epochs in memory / rnx2rtkp whole process on the 1 h rover",
                     accuracy="horizontal RMS %.2f m / %.2f m" % (b["rms_h_m"], spp["rms_all_h"]))
        elif name.startswith("BM_RtkMatchedEngineEpochs"):
            r.update(unit="epochs/s", ours=b["epochs/s"], peer=kin_all["epochs"] / kin_all["seconds"],
                     peer_name="rnx2rtkp kinematic",
                     timed="adapter and engine in process on epochs in memory / rnx2rtkp whole process on the 1 h "
                           "pair, all systems, L1 and L2, %d° mask both sides" % OUR_MASK,
                     accuracy="fix %.1f %% / %.1f %%, satellites %.1f / %.1f" % (
                         100.0 * b["fixed"] / max(b["epochs"], 1), 100.0 * kin_all["fixed"] / max(kin_all["epochs"], 1),
                         b["sats"], kin_all["sats"]))
        elif name.startswith("BM_RtkArtkEngineEpochs"):
            r.update(unit="epochs/s", ours=b["epochs/s"], accuracy="solved %.1f %%, horizontal RMS %.3f m" % (
                100.0 * b["computed"] / max(b["epochs"], 1), b["rms_h_m"]))
        r["name"] = name[3:] if name.startswith("BM_") else name
        if label:
            r["name"] += " " + label
        rows.append(r)


# The whole-process rows come in parts that run on CPUs of their own side
# by side (each part takes its two sides in turn on its one CPU): the RTCM 3
# streams, the hour of 1 Hz epochs through rtkreplay, the other pairs and
# single point; in this order in the table.
PARTS = ("rtcm", "rtk-hour", "rtk")


def table_part(part, build, data, work, out):
    """One part of the whole-process rows, measured and kept in OUT (JSON)
    for table_from."""
    rows, spp, kin_all = [], None, None
    with tempfile.TemporaryDirectory() as tmp:
        if part == "rtcm":
            rtcm_rows(build, data, work, tmp, rows)
        else:
            spp, kin_all = rtk_rows(build, data, work, tmp, rows, hour=part == "rtk-hour", rest=part == "rtk")
    with open(out, "w") as f:
        json.dump({"part": part, "rows": rows, "spp": spp, "kin_all": kin_all}, f, indent=1)


def table_from(build, parts):
    """The main table from the parts' files (in the order of PARTS) and the
    library benchmarks' results; its rows are kept in BUILD/bench_table.json
    (the run before's in bench_table.prev.json) for compare-table."""
    results = load(build, ["rtcm", "engines", "parser"])
    rows, spp, kin_all = [], None, None
    for path in parts:
        with open(path) as f:
            part = json.load(f)
        rows += part["rows"]
        spp = part["spp"] or spp
        kin_all = part["kin_all"] or kin_all
    in_process_rows(results, rows)
    library_rows(results, spp, kin_all, rows)
    keep = os.path.join(build, "bench_table.json")
    if os.path.exists(keep):
        os.replace(keep, os.path.join(build, "bench_table.prev.json"))
    with open(keep, "w") as f:
        json.dump({"machine": machine(), "rows": rows}, f, indent=1)
    print(main_table(rows))


def merge(out, inputs):
    """One benchmark result file of several (each one process's rows): the
    rows in the order given; a file that is missing adds none."""
    merged = None
    for path in inputs:
        if not os.path.exists(path):
            sys.stderr.write("bench_report.py: %s missing: its rows are not in %s\n" % (path, out))
            continue
        with open(path) as f:
            run = json.load(f)
        if merged is None:
            merged = run
        else:
            merged["benchmarks"] += run["benchmarks"]
    with open(out, "w") as f:
        json.dump(merged or {"benchmarks": []}, f, indent=1)


def lanes(cpus, jobfiles):
    """Runs the jobs of JOBFILE (lines "NAME<TAB>SHELL COMMAND", the longest
    first) side by side, each lane on one CPU of the comma-separated list
    (taskset): a lane takes the next job as soon as its last one ends. A job
    whose name begins with "receiver" or "growth of ZOLMain" (whole
    receivers, mostly waiting for their epochs) may run on any CPU of the
    list, so that a receiver is not held to the one CPU of a busy machine.
    Each job's end is said on stderr. 1 when any job failed (named)."""
    import queue
    import threading
    import time
    jobs = queue.Queue()
    for path in jobfiles:
        with open(path) as f:
            for line in f:
                if line.strip():
                    name, cmd = line.rstrip("\n").split("\t", 1)
                    jobs.put((name, cmd))
    failed = []
    lock = threading.Lock()

    def lane(cpu):
        while True:
            try:
                name, cmd = jobs.get_nowait()
            except queue.Empty:
                return
            t0 = time.time()
            floating = name.startswith("receiver") or name.startswith("growth of ZOLMain")
            rc = subprocess.call(["taskset", "-c", cpus if floating else cpu, "bash", "-c", cmd])
            with lock:
                sys.stderr.write("bench: %s on CPU %s: %s in %.0f s\n" % (name, cpus if floating else cpu,
                                                                         "done" if rc == 0 else
                                                                         "FAILED (exit %d)" % rc, time.time() - t0))
                sys.stderr.flush()
                if rc != 0:
                    failed.append(name)
    threads = [threading.Thread(target=lane, args=(c,)) for c in cpus.split(",") if c]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failed:
        sys.stderr.write("bench: failed: %s\n" % ", ".join(failed))
    return 1 if failed else 0


def machine():
    """The processor this process runs on, as the tables name it."""
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    return "%s, %d cores, CPU %s" % (model, os.cpu_count() or 0, cpus)


def compare_table(a, b, agree=AGREE):
    """Two runs' main tables (bench_table.json) side by side: each row with a
    peer judged on its ratio ours / peer, the speeds shown beside. Returns
    (markdown, all agree)."""
    def ratios(run):
        return {r["name"]: r for r in run.get("rows", []) if r.get("ours") is not None and r.get("peer")}
    ra, rb = ratios(a), ratios(b)
    rows, ok = [], True
    for name in [r["name"] for r in a.get("rows", []) if r["name"] in ra] + [n for n in rb if n not in ra]:
        x, y = ra.get(name), rb.get(name)
        if x is None or y is None:
            rows.append([name, "-", "-", "-", "missing"])
            ok = False
            continue
        qa, qb = x["ours"] / x["peer"], y["ours"] / y["peer"]
        d = (qb - qa) / qa
        good = abs(d) <= agree
        ok = ok and good
        rows.append([name, "%.1f (%s / %s)" % (qa, number(x["ours"]), number(x["peer"])),
                     "%.1f (%s / %s)" % (qb, number(y["ours"]), number(y["peer"])), "%+.1f %%" % (100 * d),
                     "yes" if good else "NO"])
    head = ["row", "run 1: ratio (ours / peer)", "run 2: ratio (ours / peer)", "difference",
            "within %.0f %%" % (100 * agree)]
    text = "run 1: %s\nrun 2: %s\n\n" % (a.get("machine", "-"), b.get("machine", "-"))
    return text + markdown(head, rows, ["l", "r", "r", "r", "l"]), ok


def table(build, data, work):
    """The main table, its parts one after the other."""
    with tempfile.TemporaryDirectory() as keep:
        parts = [os.path.join(keep, p + ".json") for p in PARTS]
        for p, out in zip(PARTS, parts):
            table_part(p, build, data, work, out)
        table_from(build, parts)


# ---- the documents ---------------------------------------------------------------

# A cell that holds an error in place of a figure: the main table's "error"
# row, "error: ..." of a benchmark that failed, a program that did not run.
ERROR_CELL = re.compile(r"^(error\b|.*\bdid not run\b)")
# A line of the receiver table (a code block): "RATE Hz error: ...".
ERROR_LINE = re.compile(r"^ {4}(\S+(?: Hz)?)\s+(error: .*)$")


def error_rows(text):
    """(row, cell) for every row of a document that holds an error in place
    of a figure; the row named by its first cell, or by its leading numbers
    with their columns' names ("ports 20, logs 200")."""
    found = []
    header = None
    for line in text.splitlines():
        m = ERROR_LINE.match(line)
        if m:
            found.append((m.group(1), m.group(2)))
            continue
        if not line.startswith("|"):
            header = None
            continue
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        if header is None:
            header = cells
            continue
        if all(re.match(r"^:?-+:?$", c) for c in cells):
            continue
        bad = [c for c in cells if ERROR_CELL.match(c)]
        if not bad:
            continue
        lead = []
        for i, c in enumerate(cells):
            if not re.match(r"^[0-9.]+$", c):
                break
            lead.append("%s %s" % (header[i] if i < len(header) else "column %d" % (i + 1), c))
        found.append((", ".join(lead) if lead else cells[0], bad[0]))
    return found


def write_doc(part, doc, who):
    """PART moved to DOC unless a row holds an error (then every such row is
    named on stderr and DOC is left as it was); 0 when written."""
    with open(part) as f:
        bad = error_rows(f.read())
    if bad:
        for row, what in bad:
            sys.stderr.write("%s: row \"%s\" holds no figure but \"%s\"\n" % (who, row, what))
        sys.stderr.write("%s: %s not written: it would hold %d error row%s (run it again once %s)\n"
                         % (who, doc, len(bad), "" if len(bad) == 1 else "s",
                            "it gives its figures" if len(bad) == 1 else "they give their figures"))
        return 1
    shutil.move(part, doc)
    return 0


def main(argv):
    if len(argv) == 5 and argv[1] == "table":
        table(argv[2], argv[3], argv[4])
        return 0
    if len(argv) == 7 and argv[1] == "table-part" and argv[2] in PARTS:
        table_part(argv[2], argv[3], argv[4], argv[5], argv[6])
        return 0
    if len(argv) >= 4 and argv[1] == "table-from":
        table_from(argv[2], argv[3:])
        return 0
    if len(argv) >= 4 and argv[1] == "merge":
        merge(argv[2], argv[3:])
        return 0
    if len(argv) >= 4 and argv[1] == "lanes":
        return lanes(argv[2], argv[3:])
    if len(argv) == 5 and argv[1] == "write-doc":
        return write_doc(argv[2], argv[3], argv[4])
    if len(argv) == 3 and argv[1] == "growth":
        print(growth_tables(growth_run(argv[2])))
        return 0
    compares = {"compare-table": (compare_table, "ratio"), "compare-growth": (compare_growth, "row")}
    if len(argv) == 4 and argv[1] in compares:
        compare, what = compares[argv[1]]
        runs = []
        for p in argv[2:]:
            with open(p) as f:
                runs.append(json.load(f))
        text, ok = compare(runs[0], runs[1])
        print(text)
        print()
        print("%s %s within %.0f %%" % ("every" if ok else "NOT every", what, 100 * AGREE))
        return 0 if ok else 1
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
