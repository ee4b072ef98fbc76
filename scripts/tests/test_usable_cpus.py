#!/usr/bin/env python3
"""scripts/usable-cpus: the quarters of a CPU a run may use, the CPUs it may
run on (taskset) lowered by a container's CPU quota, cgroup v2 or v1, of its
own cgroup or one above it."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "usable-cpus")


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class UsableCpus(unittest.TestCase):
    def run_on(self, cpus, files, self_cgroup):
        with tempfile.TemporaryDirectory() as tmp:
            for rel, text in files.items():
                write(tmp, rel, text)
            write(tmp, "self", self_cgroup)
            env = dict(os.environ, ZOL_CGROUP_FS=tmp, ZOL_SELF_CGROUP=os.path.join(tmp, "self"))
            r = subprocess.run(["taskset", "-c", cpus, "bash", SCRIPT], env=env, capture_output=True, text=True,
                               timeout=60)
            self.assertEqual(0, r.returncode, r.stderr)
            return int(r.stdout)

    def test_quota_and_affinity(self):
        cpu0 = str(min(os.sched_getaffinity(0)))
        two = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2])
        if len(two.split(",")) < 2:
            self.fail("these cases need a machine of two CPUs at least")
        cases = [
            ("no quota: the CPUs taskset gives", two, {"cpu.max": "max 100000\n"}, "0::/\n", 8),
            ("v2 quota of a container at the root", two, {"cpu.max": "50000 100000\n"}, "0::/\n", 2),
            ("v2 quota of 1.5 CPUs", two, {"cpu.max": "150000 100000\n"}, "0::/\n", 6),
            ("v2 quota above the process's cgroup", two,
             {"a/cpu.max": "100000 100000\n", "a/b/cpu.max": "max 100000\n"}, "0::/a/b\n", 4),
            ("v2 quota larger than the CPUs given", cpu0, {"cpu.max": "400000 100000\n"}, "0::/\n", 4),
            ("a quota under a quarter counts as one", two, {"cpu.max": "1000 100000\n"}, "0::/\n", 1),
            ("v1 quota", two, {"cpu,cpuacct/x/cpu.cfs_quota_us": "100000\n",
                               "cpu,cpuacct/x/cpu.cfs_period_us": "100000\n"}, "3:cpu,cpuacct:/x\n", 4),
            ("v1 without a quota", two, {"cpu,cpuacct/x/cpu.cfs_quota_us": "-1\n",
                                         "cpu,cpuacct/x/cpu.cfs_period_us": "100000\n"}, "3:cpu,cpuacct:/x\n", 8),
            ("no cgroup files at all", two, {}, "0::/gone\n", 8),
        ]
        for what, cpus, files, self_cgroup, quarters in cases:
            with self.subTest(what):
                self.assertEqual(quarters, self.run_on(cpus, files, self_cgroup))


if __name__ == "__main__":
    sys.exit(unittest.main())
