#!/usr/bin/env python3
"""scripts/bench_report.py's table making and reading, on small inputs with
known answers (no program is run, nothing is timed)."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_report as br  # noqa: E402

A = 6378137.0  # on the equator at longitude 0, east is +y, north +z, up +x


def pos_line(x, y, z, q, ns=30):
    return "2320 116400.000 %.4f %.4f %.4f %d %d 0.01 0.01 0.01 0 0 0 0.0 0.0\n" % (x, y, z, q, ns)


class ReadPos(unittest.TestCase):
    def test_fixed_and_float_to_truth(self):
        truth = (A, 0.0, 0.0)
        lines = ["% comment line\n",
                 pos_line(A + 1.0, 2.0, 3.0, 1, 30),    # fixed: up 1, east 2, north 3
                 pos_line(A, 0.0, 4.0, 2, 20),          # float: 4 m north
                 pos_line(A - 1.0, 0.0, 0.0, 1, 10),    # fixed: 1 m down
                 "\n"]
        r = br.read_pos(lines, truth)
        self.assertEqual((r["epochs"], r["fixed"]), (3, 2))
        self.assertAlmostEqual(r["rms_h"], ((13.0 + 0.0) / 2) ** 0.5, places=6)
        self.assertAlmostEqual(r["rms_v"], ((1.0 + 1.0) / 2) ** 0.5, places=6)
        self.assertAlmostEqual(r["rms_all_h"], ((13.0 + 16.0 + 0.0) / 3) ** 0.5, places=6)
        self.assertAlmostEqual(r["sats"], 20.0)

    def test_nothing_fixed_gives_zero_not_a_division_error(self):
        r = br.read_pos([pos_line(A, 0.0, 0.0, 5)], (A, 0.0, 0.0))
        self.assertEqual((r["epochs"], r["fixed"], r["rms_h"]), (1, 0, 0.0))


class ReadReplay(unittest.TestCase):
    def test_float_epochs_at_the_joins_of_weeks(self):
        lines = ["2320 1.000 0 0 0 float 20", "2320 2.000 0 0 0 fixed 20",   # first week: not a join
                 "2321 1.000 0 0 0 float 20", "2321 2.000 0 0 0 fixed 20",   # a join, float
                 "2322 1.000 0 0 0 fixed 20",                                 # a join, fixed
                 "summary epochs=5 fixed=3 fix_rate=0.6000 rms_h=0.0012 rms_u=0.0020"]
        r = br.read_replay(lines)
        self.assertEqual((r["epochs"], r["fixed"], r["joins_float"]), (5, 3, 1))
        self.assertAlmostEqual(r["rms_v"], 0.002)

    def test_summary_without_a_truth(self):
        # rtkreplay without --truth gives no RMS: "-".
        r = br.read_replay(["2320 1.000 0 0 0 fixed 20",
                            "summary epochs=1 fixed=1 fix_rate=1.0000 rms_h=- rms_u=- epochs_per_s=10.0"])
        self.assertEqual((r["epochs"], r["fixed"], r["rms_h"], r["rms_v"]), (1, 1, 0.0, 0.0))

    def test_accuracy_names_both_sides_and_leaves_out_rms_without_a_fix(self):
        ours = {"epochs": 10, "fixed": 9, "rms_h": 0.0011, "rms_v": 0.0022, "joins_float": 0}
        peer = {"epochs": 10, "fixed": 0, "rms_h": 0.0, "rms_v": 0.0}
        acc = br.rtk_accuracy(ours, peer, True)
        self.assertIn("fix 90.0 % / 0.0 %", acc)
        self.assertIn("h 0.001 / - m, v 0.002 / - m", acc)
        self.assertNotIn("RMS", br.rtk_accuracy(ours, peer, False))


class ReadSends(unittest.TestCase):
    def test_count_and_cpu_of_the_sends(self):
        text = "frames 184548 epochs 26363 obs 1230949 rtk-bridge 26363\nsends 26365 send-cpu-ms 42.227\n"
        sends, cpu = br.read_sends(text)
        self.assertEqual(sends, 26365)
        self.assertAlmostEqual(cpu, 0.042227, places=9)
        self.assertIsNone(br.read_sends("frames 1 epochs 0 obs 0 rtk-bridge 0\n"))


class Streams(unittest.TestCase):
    # The standard's example message 1005 with its CRC-24Q (0x360B98).
    FRAME = bytes.fromhex("D300133ED7D30202980EDEEF34B4BD62AC0941986F33360B98")

    def test_only_whole_frames_with_a_good_crc_are_counted(self):
        self.assertEqual(br.crc24q(self.FRAME[:-3]), 0x360B98)
        bad = self.FRAME[:-1] + bytes([self.FRAME[-1] ^ 1])
        # Garbage, a frame, one with a bad CRC, a frame right behind it, one cut short.
        stream = b"\x00\xd3\x00" + self.FRAME + bad + self.FRAME + self.FRAME[:-4]
        self.assertEqual(br.rtcm3_messages(stream), [1005, 1005])

    def test_counts_of_both_sides(self):
        self.assertEqual(br.read_decoded("frames 182 epochs 25 obs 1167 rtk-bridge 25\n"), (182, 25))
        self.assertIsNone(br.read_decoded("rtcmdecode: cannot open x\n"))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "o.obs")
            self.assertEqual(br.rinex_epochs(path), 0)
            with open(path, "w") as f:
                f.write("     3.04           OBSERVATION DATA\n> 2020 01 01 00 00  0.0000000  0  2\nG01 1\nG02 2\n"
                        "> 2020 01 01 00 00  1.0000000  0  1\nG01 1\n")
            self.assertEqual(br.rinex_epochs(path), 2)


class StationInFront(unittest.TestCase):
    EXAMPLE = Streams.FRAME

    @staticmethod
    def obs_frame(msg, station):
        # The observation header's first fields: message, station, then zeros.
        return br.rtcm3_frame([(12, msg), (12, station), (40, 0)])

    def test_the_standards_example_1005_is_written_bit_for_bit(self):
        self.assertEqual(br.station_frame(2003, br.EXAMPLE_STATION_XYZ), self.EXAMPLE)

    def test_a_recording_without_a_station_position_gets_one_of_its_station(self):
        rec = self.obs_frame(1077, 4095) + self.obs_frame(1087, 4095) + self.obs_frame(1019, 0)
        front = br.station_in_front(rec)
        frames = br.rtcm3_frames(front)
        self.assertEqual([m for m, _ in frames], [1005])
        body = frames[0][1]
        self.assertEqual(((body[1] & 0x0F) << 8) | body[2], 4095)
        # GPS and GLONASS served, Galileo not (the bits behind the ITRF year).
        self.assertEqual((body[3] >> 1) & 1, 1)
        self.assertEqual(body[3] & 1, 1)
        self.assertEqual((body[4] >> 7) & 1, 0)

    def test_nothing_in_front_of_a_station_position_or_without_observations(self):
        self.assertIsNone(br.station_in_front(self.EXAMPLE + self.obs_frame(1004, 2003)))
        self.assertIsNone(br.station_in_front(self.obs_frame(1019, 0)))
        # A 1005 with a bad CRC is no station position.
        bad = self.EXAMPLE[:-1] + bytes([self.EXAMPLE[-1] ^ 1])
        self.assertIsNotNone(br.station_in_front(bad + self.obs_frame(1004, 2003)))

    def test_epoch_counts_that_differ_are_said_to_be_no_like_work(self):
        self.assertEqual(br.epochs_reached((10, 26363), 26336), "26363 base epochs / 26336 RINEX epochs")
        self.assertIn("not like for like", br.epochs_reached((10, 45642), 1))
        self.assertIn("not like for like", br.epochs_reached(None, 0))


class Timing(unittest.TestCase):
    def test_short_runs_are_repeated_until_the_budget_is_spent(self):
        # A 20 ms program beside a 600 ms one: the short one runs often
        # enough to spend the budget, the long one at least once a round.
        self.assertEqual(br.runs_for(0.02, budget=1.5, rounds=5), 15)
        self.assertEqual(br.runs_for(0.6, budget=1.5, rounds=5), 1)
        self.assertEqual(br.runs_for(0.0, budget=1.5, rounds=5, cap=40), 40)
        self.assertEqual(br.runs_for(1e-6, budget=1.5, rounds=5, cap=40), 40)

    def test_sides_taken_in_turn_and_the_least_time_kept(self):
        order = []
        times = {"ours": iter([0.03, 0.02, 0.025, 0.021, 0.05, 0.02, 0.019, 0.04, 0.03] + [0.03] * 100),
                 "peer": iter([0.5, 0.4, 0.45, 0.6] + [0.5] * 10)}

        def timer(c):
            order.append(c[0][0])
            return next(times[c[0][0]])
        best, runs = br.best_budget([["peer"], (["ours"], "out.txt")], min_runs=3, budget=0.3, timer=timer)
        self.assertEqual(best, [0.4, 0.019])
        # peer: 1 a round; ours: ceil(0.3 / (3 * 0.03)) = 4 a round.
        self.assertEqual(runs, [3, 12])
        self.assertEqual(order, ["peer", "ours"] + ["ours"] * 3 + ["peer"] + ["ours"] * 4 + ["peer"] + ["ours"] * 4)


class CompareTable(unittest.TestCase):
    def test_judged_on_the_ratio_at_a_fifth(self):
        a = {"machine": "m1", "rows": [{"name": "x", "ours": 100.0, "peer": 10.0},
                                       {"name": "y", "ours": 50.0, "peer": 5.0},
                                       {"name": "z", "ours": 7.0, "peer": None}]}
        b = {"machine": "m2", "rows": [{"name": "x", "ours": 60.0, "peer": 5.0},   # 12.0: +20 %
                                       {"name": "y", "ours": 30.0, "peer": 5.0}]}  # 6.0: -40 %
        text, ok = br.compare_table(a, b)
        self.assertFalse(ok)
        self.assertIn("| x | 10.0 (100.0 / 10.0) | 12.0 (60.0 / 5.0) | +20.0 % | yes |", text)
        self.assertIn("| y | 10.0 (50.0 / 5.0) | 6.0 (30.0 / 5.0) | -40.0 % | NO |", text)
        self.assertNotIn("| z |", text)  # no peer: nothing to judge
        self.assertIn("run 1: m1", text)
        text, ok = br.compare_table(a, {"rows": a["rows"][:1]})
        self.assertFalse(ok)
        self.assertIn("| y | - | - | - | missing |", text)
        self.assertTrue(br.compare_table(a, a)[1])


class MainTable(unittest.TestCase):
    def test_rows_ratio_missing_peer_and_error(self):
        rows = [{"name": "a", "unit": "MB/s", "ours": 150.0, "peer": 10.0, "peer_name": "p", "timed": "t|u",
                 "accuracy": "acc"},
                {"name": "b", "unit": "pos/s", "ours": 2.5e6, "peer": None, "peer_name": "-"},
                {"name": "c", "ours": None, "accuracy": "it broke"}]
        lines = br.main_table(rows).splitlines()
        self.assertEqual(len(lines), 5)
        self.assertEqual(lines[1].count("|"), 9)  # 8 columns
        self.assertIn("| a | MB/s | 150.0 | 10.0 | 15.0 | p | t\\|u | acc |", lines[2])
        self.assertIn("| b | pos/s | 2.50 M | - | - | - |", lines[3])
        self.assertIn("| c | error |", lines[4])
        self.assertIn("it broke", lines[4])


ENGINE_JSON = [
    {"name": "BM_RtkEngineSatellites/10_mean", "run_name": "BM_RtkEngineSatellites/10", "run_type": "aggregate",
     "aggregate_name": "mean", "epochs/s": 1000.0, "sats": 8.0},
    {"name": "BM_RtkEngineSatellites/10_median", "run_name": "BM_RtkEngineSatellites/10", "run_type": "aggregate",
     "aggregate_name": "median", "epochs/s": 8000.0, "sats": 8.0},
    {"name": "BM_RtkEngineSatellites/40", "run_name": "BM_RtkEngineSatellites/40", "run_type": "iteration",
     "epochs/s": 4000.0, "sats": 32.0},
    {"name": "BM_RtkEngineSatellites/100", "run_name": "BM_RtkEngineSatellites/100", "run_type": "iteration",
     "error_occurred": True, "error_message": "the recording has 45 dual-frequency satellites"},
    {"name": "BM_SinglePointEpochs", "run_name": "BM_SinglePointEpochs", "run_type": "iteration", "epochs/s": 1.0},
]


def main_row(ports, logs, us):
    return {"name": "BM_ZolMainGrowth/ports:%d/logs:%d/iterations:1/manual_time" % (ports, logs), "cpu_us/epoch": us,
            "cpu_%core": us / 1e4, "out_kB/s": 1.0, "allocs/epoch": 0.0, "epochs": 40.0}


class Growth(unittest.TestCase):
    def test_engine_rows_take_the_median(self):
        rows = br.engine_growth_rows(ENGINE_JSON)
        self.assertEqual(sorted(rows), ["10", "100", "40"])
        self.assertEqual(rows["10"]["epochs/s"], 8000.0)
        self.assertAlmostEqual(rows["10"]["us/epoch"], 125.0)
        self.assertIn("45 dual-frequency", rows["100"]["error"])

    def test_tables_in_numeric_order(self):
        run = {"engine": br.engine_growth_rows(ENGINE_JSON),
               "main": br.main_growth_rows([main_row(20, 10, 3000.0), main_row(2, 200, 8000.0),
                                            main_row(2, 10, 2500.0)])}
        run["engine"]["10"]["Ir/epoch"] = 2.5e6
        run["main"]["2:10"].update({"Ir/epoch": 2.05e6, "syscalls/epoch": 330.4, "ir_epochs": 20.0, "dropped": 0.0,
                                    "busy_%": 2.1})
        run["main"]["20:10"]["ir_error"] = "ZOLMain dropped 3 epochs under callgrind"
        text = br.growth_tables(run)
        order = [text.index(s) for s in ("| 10 | 2.50 M | 125 | 8000 |", "| 40 | - | 250 | 4000 |", "| 100 | - | error",
                                         "| 2 | 10 | 2.05 M | 330 | 20 / 0 / 2.1 | 2500 |",
                                         "| 2 | 200 | - | - | - | 8000 |",
                                         "| 20 | 10 | error: ZOLMain dropped 3 epochs under callgrind | - | - | 3000 |")]
        self.assertEqual(order, sorted(order))

    def test_compare_is_judged_on_instructions_at_a_fifth(self):
        def run(engine_ir, main_ir, main_cpu):
            return {"engine": {"10": {"Ir/epoch": engine_ir, "us/epoch": 100.0}},
                    "main": {"2:10": {"Ir/epoch": 1e6, "cpu_us/epoch": 1000.0},
                             "2:100": {"Ir/epoch": main_ir, "cpu_us/epoch": main_cpu}}}
        a = run(1e6, 1e6, 1000.0)
        cases = [  # (second run's engine 10 and 2:100 instructions, 2:100 CPU, agree)
            (1.1e6, 1.2e6, 1000.0, True), (1e6, 0.8e6, 1000.0, True), (1e6, 1.201e6, 1000.0, False),
            (1e6, 0.799e6, 1000.0, False), (1.21e6, 1e6, 1000.0, False),
            (1e6, 1e6, 2800.0, True)]  # CPU time is shown, not judged
        for engine_ir, main_ir, main_cpu, agree in cases:
            text, ok = br.compare_growth(a, run(engine_ir, main_ir, main_cpu))
            self.assertEqual(ok, agree, (engine_ir, main_ir, main_cpu, text))
        text, _ = br.compare_growth(a, run(1.1e6, 1e6, 2800.0))
        self.assertIn("| RTK engine | 10 satellites | instructions/epoch | 1.00 M | 1.10 M | +10.0 % | yes |", text)
        self.assertIn("| ZOLMain | 2 ports, 100 logs | CPU µs/epoch | 1000.0 | 2800.0 | +180.0 % | not judged |", text)

    def test_compare_a_missing_count_does_not_agree(self):
        a = {"engine": {}, "main": {"2:10": {"Ir/epoch": 1e6}, "20:10": {"Ir/epoch": 1e6}}}
        cases = [{"ir_error": "ZOLMain dropped 2 epochs under callgrind"},  # an error in the second run
                 {"cpu_us/epoch": 1000.0}]                                # a run from before the counts
        for row in cases:
            b = {"engine": {}, "main": {"2:10": {"Ir/epoch": 1e6}, "20:10": row}}
            text, ok = br.compare_growth(a, b)
            self.assertFalse(ok, row)
            self.assertIn("missing", text)


# A callgrind dump as callgrind writes it (abridged), counts zeroed before.
DUMP = """# callgrind format
version: 1
creator: callgrind-3.19.0
pid: 19800
cmd:  /x/bin/ZOLMain
part: 1

desc: Timerange: Basic block 0 - 63205986
desc: Trigger: dump

positions: line
events: Ir sysCount sysTime
summary: 694495991 22376 15242


ob=(8) /x/lib/libosal.so
fl=(167) ???
fn=(1894) vl_GetSysTime
0 39612
calls=6602 38
0 66020 5
totals: 694495990 22376 15242
"""


class Callgrind(unittest.TestCase):
    def test_totals(self):
        cases = [  # (text, totals or the error expected)
            (DUMP, {"Ir": 694495991, "sysCount": 22376, "sysTime": 15242}),  # summary, not totals
            ("events: Ir\ntotals: 767490994\n", {"Ir": 767490994}),        # totals when no summary
            ("events: Ir sysCount\nsummary: 5\n", {"Ir": 5, "sysCount": 0}),  # trailing zero left out
            ("events: Ir\nsummary: 5 6\n", ValueError),
            ("events: Ir\n0 5\n", ValueError),
            ("summary: 5\n", ValueError),
            ("", ValueError)]
        for text, want in cases:
            lines = text.splitlines(keepends=True)
            if want is ValueError:
                self.assertRaises(ValueError, br.callgrind_totals, lines)
            else:
                self.assertEqual(br.callgrind_totals(lines), want, text)

    def write(self, d, name, text):
        with open(os.path.join(d, name), "w") as f:
            f.write(text)

    def test_engine_rows_per_epoch_over_every_pass(self):
        def result(n, iterations, error=None):
            b = {"name": "BM_RtkEngineSatellites/%d" % n, "iterations": iterations, "epochs": 301.0}
            if error:
                b.update({"error_occurred": True, "error_message": error})
            return json.dumps({"benchmarks": [b]})
        with tempfile.TemporaryDirectory() as d:
            self.write(d, "engine_10.json", result(10, 2))
            self.write(d, "engine_10.callgrind", "events: Ir\nsummary: 1505000\n")
            self.write(d, "engine_20.json", result(20, 1))                   # its count is missing
            self.write(d, "engine_60.json", result(60, 1, "the recording has 45 dual-frequency satellites"))
            self.write(d, "engine_60.callgrind", "events: Ir\nsummary: 0\n")
            self.write(d, "engine_30.json", result(30, 1))
            self.write(d, "engine_30.callgrind", "events: Ir\nsummary: 0\n")  # nothing counted
            rows = br.engine_instruction_rows(d)
        self.assertEqual(sorted(rows), ["10", "20", "30", "60"])
        self.assertAlmostEqual(rows["10"]["Ir/epoch"], 2500.0)
        self.assertIn("ir_error", rows["20"])
        self.assertIn("nothing counted", rows["30"]["ir_error"])
        self.assertIn("45 dual-frequency", rows["60"]["ir_error"])

    def test_main_rows_per_counted_epoch(self):
        def result(ports, logs, epochs, error=None):
            b = {"name": "BM_ZolMainGrowthInstructions/ports:%d/logs:%d/iterations:1/manual_time" % (ports, logs),
                 "epochs": epochs, "dropped": 0.0, "busy_%": 23.0}
            if error:
                b.update({"error_occurred": True, "error_message": error})
            return b
        with tempfile.TemporaryDirectory() as d:
            self.write(d, "zolmain_growth_2_200.callgrind", DUMP)
            self.write(d, "zolmain_growth_20_10.callgrind", DUMP)
            rows = br.main_instruction_rows([main_row(2, 200, 8000.0), result(2, 200, 20.0),
                                             result(20, 10, 0.0, "ZOLMain dropped 1 epochs under callgrind"),
                                             result(20, 200, 20.0)], d)
        self.assertEqual(sorted(rows), ["20:10", "20:200", "2:200"])
        self.assertAlmostEqual(rows["2:200"]["Ir/epoch"], 694495991 / 20.0)
        self.assertAlmostEqual(rows["2:200"]["syscalls/epoch"], 22376 / 20.0)
        self.assertEqual((rows["2:200"]["ir_epochs"], rows["2:200"]["busy_%"]), (20.0, 23.0))
        self.assertIn("dropped 1 epochs", rows["20:10"]["ir_error"])
        self.assertIn("ir_error", rows["20:200"])  # no dump

    def test_merge_keeps_both_measures(self):
        cpu = {"2:10": {"cpu_us/epoch": 3000.0}, "20:10": {"error": "port did not start"}}
        ir = {"2:10": {"Ir/epoch": 2e6}, "2:100": {"ir_error": "no dump"}}
        self.assertEqual(br.merge_rows(cpu, ir), {"2:10": {"cpu_us/epoch": 3000.0, "Ir/epoch": 2e6},
                                                  "20:10": {"error": "port did not start"},
                                                  "2:100": {"ir_error": "no dump"}})


class SideBySide(unittest.TestCase):
    def test_lanes_run_jobs_at_once_each_on_its_cpu_and_name_a_failure(self):
        cpus = sorted(os.sched_getaffinity(0))[:2]
        if len(cpus) < 2:
            self.fail("needs two CPUs to run jobs side by side")
        with tempfile.TemporaryDirectory() as tmp:
            jobs = os.path.join(tmp, "jobs.tsv")
            # Two jobs that each wait for the other: they end only when they
            # run at the same time.
            a, b = os.path.join(tmp, "a"), os.path.join(tmp, "b")
            wait = "touch %s; for i in $(seq 200); do [ -e %s ] && break; sleep 0.05; done; [ -e %s ] && " \
                   "taskset -pc $$ | cut -d: -f2 > %s.cpu"
            with open(jobs, "w") as f:
                f.write("first\t%s\n" % (wait % (a, b, b, a)))
                f.write("second\t%s\n" % (wait % (b, a, a, b)))
                f.write("broken\texit 3\n")
            rc = br.lanes(",".join(map(str, cpus)), [jobs])
            self.assertEqual(1, rc, "a job that failed fails the run")
            with open(a + ".cpu") as f1, open(b + ".cpu") as f2:
                got = {f1.read().strip(), f2.read().strip()}
            self.assertEqual({str(c) for c in cpus}, got, "each on a CPU of its own")

    def test_merge_keeps_the_order_given_and_names_a_missing_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            files = []
            for n in ("b", "a"):
                files.append(os.path.join(tmp, n + ".json"))
                with open(files[-1], "w") as f:
                    json.dump({"context": {"n": n}, "benchmarks": [{"name": n}]}, f)
            out = os.path.join(tmp, "out.json")
            br.merge(out, files + [os.path.join(tmp, "missing.json")])
            with open(out) as f:
                merged = json.load(f)
            self.assertEqual(["b", "a"], [b["name"] for b in merged["benchmarks"]])

    def test_the_in_process_row_follows_the_streams_whole_process_rows(self):
        rows = [{"name": "RTCM 3 MSM7 32 MiB, whole process", "peer": 10.0},
                {"name": br.IN_PROCESS_AFTER, "peer": 10.0}, {"name": "RTCM 3 other.log to 16 MiB", "peer": 9.0}]
        br.in_process_rows([{"name": "BM_Rtcm3PortPathStream", "bytes_per_second": 150e6}], rows)
        self.assertEqual("RTCM 3 MSM7 32 MiB, in process", rows[2]["name"])
        self.assertEqual(10.0, rows[2]["peer"])
        self.assertAlmostEqual(150.0, rows[2]["ours"])
        self.assertEqual("RTCM 3 other.log to 16 MiB", rows[3]["name"])



class WriteDoc(unittest.TestCase):
    """The documents' writer: a row holding an error in place of its figures
    keeps the document as it was, and the row is named."""

    def write(self, part_text):
        with tempfile.TemporaryDirectory() as d:
            part, doc = os.path.join(d, "doc.md.part"), os.path.join(d, "doc.md")
            with open(doc, "w") as f:
                f.write("the document before\n")
            with open(part, "w") as f:
                f.write(part_text)
            err = os.path.join(d, "err")
            saved = sys.stderr
            with open(err, "w") as sys.stderr:
                try:
                    rc = br.write_doc(part, doc, "bench")
                finally:
                    sys.stderr = saved
            with open(doc) as f, open(err) as e:
                return rc, f.read(), e.read()

    def test_error_cells_of_every_table_are_refused_naming_the_row(self):
        good = {"name": "a", "unit": "MB/s", "ours": 150.0, "peer": 10.0, "peer_name": "p", "timed": "t",
                "accuracy": "fix 100.0 %"}
        growth = {"engine": br.engine_growth_rows(ENGINE_JSON[:3]),
                  "main": br.main_growth_rows([main_row(2, 10, 3000.0), main_row(20, 200, 3100.0)])}
        growth["main"]["20:200"] = {"error": 'no answer to "LOG NCOM2 GPGGA ONTIME 1"'}
        receiver = ("    rate    window s  epochs/s\n"
                    "    1 Hz          60       1.0\n"
                    "    50 Hz  error: replay did not start\n")
        accuracy = ("| recording | row | fixed % | note |\n|---|---|---:|---|\n"
                    "| static_1m_2024 | receiver | 100.0 | |\n"
                    "| kinematic_5km_2021 | two receivers | - | rover did not run: no COM1 |\n")
        cases = [  # (document, the rows named)
            (br.main_table([good, {"name": "RTCM 3 x.log", "ours": None, "accuracy": "it broke"}]),
             ['row "RTCM 3 x.log" holds no figure but "error"']),
            (br.growth_tables(growth), ['row "ports 20, logs 200" holds no figure but "error: no answer to']),
            ("run-time root under /dev/shm:\n\n" + receiver, ['row "50 Hz" holds no figure but "error: replay']),
            (accuracy, ['row "kinematic_5km_2021" holds no figure but "rover did not run: no COM1"']),
        ]
        for text, named in cases:
            rc, doc, err = self.write("# Bench\n\n" + text + "\n")
            self.assertEqual(1, rc, text)
            self.assertEqual("the document before\n", doc, "written with an error row")
            for n in named:
                self.assertIn("bench: " + n, err)
            self.assertIn("not written", err)

    def test_a_document_of_figures_is_written(self):
        good = {"name": "a", "unit": "MB/s", "ours": 150.0, "peer": 10.0, "peer_name": "p", "timed": "t",
                "accuracy": "no error seen"}
        growth = {"engine": br.engine_growth_rows(ENGINE_JSON[:3]),
                  "main": br.main_growth_rows([main_row(2, 10, 3000.0)])}
        text = br.main_table([good]) + "\n\n" + br.growth_tables(growth) + "\n\n    1 Hz  60  1.0\n"
        rc, doc, err = self.write(text)
        self.assertEqual((0, ""), (rc, err))
        self.assertEqual(text, doc)

if __name__ == "__main__":
    unittest.main()
