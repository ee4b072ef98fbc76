#!/usr/bin/env python3
"""scripts/bench_report.py's table making and reading, on small inputs with
known answers (no program is run, nothing is timed)."""
import os
import sys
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
        text = br.growth_tables(run)
        order = [text.index(s) for s in ("| 10 | 8000 |", "| 40 | 4000 |", "| 100 | error",
                                         "| 2 | 10 | 2500 |", "| 2 | 200 | 8000 |", "| 20 | 10 | 3000 |")]
        self.assertEqual(order, sorted(order))

    def test_compare_flags_rows_beyond_a_fifth(self):
        a = {"engine": {"10": {"us/epoch": 100.0}}, "main": {"2:10": {"cpu_us/epoch": 1000.0},
                                                             "2:100": {"cpu_us/epoch": 1000.0}}}
        cases = [  # (second run's 2:100 figure, agree)
            (1200.0, True), (800.0, True), (1201.0, False), (799.0, False), (2800.0, False)]
        for second, agree in cases:
            b = {"engine": {"10": {"us/epoch": 110.0}}, "main": {"2:10": {"cpu_us/epoch": 1000.0},
                                                                 "2:100": {"cpu_us/epoch": second}}}
            text, ok = br.compare_growth(a, b)
            self.assertEqual(ok, agree, (second, text))
            self.assertIn("+10.0 %", text)

    def test_compare_a_missing_row_does_not_agree(self):
        a = {"engine": {}, "main": {"2:10": {"cpu_us/epoch": 1000.0}, "20:10": {"cpu_us/epoch": 1000.0}}}
        b = {"engine": {}, "main": {"2:10": {"cpu_us/epoch": 1000.0}, "20:10": {"error": "port did not start"}}}
        text, ok = br.compare_growth(a, b)
        self.assertFalse(ok)
        self.assertIn("missing", text)


if __name__ == "__main__":
    unittest.main()
