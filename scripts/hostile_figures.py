#!/usr/bin/env python3
"""Figures of a running receiver under hostile clients, taken the way a user
would take them: scripts/run is started with a run-time root, bus port and TCP
ports of its own, and then

  1. one line holding a stray byte ("SEND COM2 x<0x01>LOG VERSIONA ONCE") is
     typed on COM1: the answers that come back and whether anything ran;
  2. a client leaves half a line on COM1 and stays; a second client asks for
     the port again and again: how long after the first client's last byte
     the second one is served;
  3. one client sends stray-byte lines on COM1 for FLOOD seconds (30) as fast
     as the port takes them: lines sent, answers back, and how much the
     system log grew (an idle period of the same length is measured first);
  4. logs run on COM1 and COM2 (PSRPOSA ONTIME 1, not saved), ZOLMain is
     killed with SIGKILL and scripts/run starts it again: how long after the
     kill each port's logs come back, with nothing typed.

  scripts/hostile_figures.py [--build DIR] [--flood SECONDS]

DIR holds bin/ with the programs (build-release by default; scripts/run is
told not to build). Prints one line per figure; ends non-zero when a figure
is not reached.
"""
import argparse
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port(kind=socket.SOCK_STREAM, low=2001, high=60000):
    for _ in range(200):
        s = socket.socket(socket.AF_INET, kind)
        s.bind(("127.0.0.1", 0))
        p = s.getsockname()[1]
        s.close()
        if low <= p <= high:
            return p
    raise RuntimeError("no free port")


def children(ppid):
    out = []
    for e in os.listdir("/proc"):
        if not e.isdigit():
            continue
        try:
            stat = open(f"/proc/{e}/stat").read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        rest = stat[stat.rindex(")") + 2:].split()
        if int(rest[1]) == ppid and rest[0] != "Z":
            out.append((int(e), name))
    return out


class Client:
    """A TCP client of a port; a thread collects what comes back, with the
    arrival time of every line."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.lines = []  # (arrival time, line)
        self.partial = b""
        self.closed = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                d = self.sock.recv(65536)
            except OSError:
                d = b""
            if not d:
                self.closed = True
                return
            now = time.monotonic()
            with self.lock:
                self.partial += d
                while b"\n" in self.partial:
                    line, self.partial = self.partial.split(b"\n", 1)
                    self.lines.append((now, line.rstrip(b"\r").decode("latin-1")))

    def send(self, data):
        self.sock.sendall(data)

    def wait_for(self, pattern, timeout, since=0.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                for t, line in self.lines:
                    if t >= since and re.search(pattern, line):
                        return t, line
            if self.closed:
                return None
            time.sleep(0.01)
        return None

    def count(self, pattern, since=0.0):
        with self.lock:
            return sum(1 for t, line in self.lines if t >= since and re.search(pattern, line))

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)


def log_bytes(path):
    """Bytes of the system log and its rotated file."""
    total = 0
    for p in (path, path + ".1"):
        try:
            total += os.path.getsize(p)
        except OSError:
            pass
    return total


def ask(port, line, pattern, timeout=60):
    """Types the line on a new connection until an answer matching pattern
    comes (the port may still be loading, or seeing the last client off)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            c = Client(port)
        except OSError:
            time.sleep(0.2)
            continue
        c.send(line)
        got = c.wait_for(pattern, 5)
        c.close()
        if got:
            return got[1]
        time.sleep(0.2)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build-release"))
    ap.add_argument("--flood", type=float, default=30.0)
    ap.add_argument("--steps", default="1234", help="which of the four figures to take (default all)")
    ap.add_argument("--keep", action="store_true", help="keep the run-time root (its system log) afterwards")
    args = ap.parse_args()
    for p in ("zolregistry", "zolnvm", "zoldevices", "zolport", "ZOLMain", "zolbaseband", "matchedrtk", "ZolEventDev"):
        if not os.access(os.path.join(args.build, "bin", p), os.X_OK):
            sys.exit(f"{args.build}/bin/{p} is missing: build the programs first")

    root = tempfile.mkdtemp(prefix="zol-hostile-")
    com1, com2, bus = free_port(), free_port(), free_port(socket.SOCK_DGRAM)
    syslog = os.path.join(root, "syslog.txt")
    env = dict(os.environ, ZOL_RUN_NO_BUILD="1", ZOL_RUN_BUILD_DIR=args.build, ZOL20_PROC_PATH=root,
               ZOL_COM1_TCP_PORT=str(com1), ZOL_COM2_TCP_PORT=str(com2), ZOL_KNOWN_PORT=str(bus))
    # Everything the receiver writes goes under its root.
    for k in ("ZOL_SYSLOG_FILE", "ZOL_NVM_DIR", "ZOL_TMP_DIR", "ZOL_PPS_FILE"):
        env.pop(k, None)
    run = subprocess.Popen(["/bin/bash", os.path.join(TOP, "scripts", "run")], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, bufsize=1)
    out_lines = []

    def pump():
        for line in run.stdout:
            out_lines.append((time.monotonic(), line.rstrip("\n")))

    threading.Thread(target=pump, daemon=True).start()
    failures = []

    def figure(text, ok):
        print(("" if ok else "NOT REACHED: ") + text, flush=True)
        if not ok:
            failures.append(text)

    def stray_line():
        # 1. One line with a stray byte.
        c = Client(com1)
        t0 = time.monotonic()
        c.send(b"SEND COM2 x\001LOG VERSIONA ONCE\r\n")
        c.wait_for(r"response", 5)
        c.send(b"LOG VERSIONA ONCE\r\n")  # an answer after it: all of the first line's answers are in
        c.wait_for(r"^\$command,LOG VERSIONA ONCE,response: OK", 10)
        time.sleep(0.5)  # a VERSIONA log line follows its OK
        answers = c.count(r"^\$command,SEND COM2", t0)
        versions = c.count(r"^#VERSIONA", t0)
        c.close()
        figure(f"stray-byte line: {answers} answer(s) to it, {versions - 1} VERSIONA output(s) from it "
               f"(the one VERSIONA is the plain line typed after it)", answers == 1 and versions == 1)

    def second_client():
        # 2. A second client while the first sits on half a line.
        idle = 10.0
        a = Client(com1)
        a.send(b"LOG VERS")
        t_last = time.monotonic()
        served = None
        turned = 0
        while time.monotonic() - t_last < idle + 10 and served is None:
            b = Client(com1)
            b.send(b"LOG VERSIONA ONCE\r\n")
            got = b.wait_for(r"response: OK|busy", 3)
            if got and "response: OK" in got[1]:
                served = got[0]
            elif got:
                turned += 1
            b.close()
            time.sleep(0.2)
        told = a.wait_for(r"idle for", 2)
        a.close()
        if served is None:
            figure("second client: not served", False)
        else:
            figure(f"second client: served {served - t_last:.2f} s after the first client's last byte "
                   f"(idle time {idle:.0f} s; turned away {turned} time(s) before, each told why; "
                   f"first client told: {told[1] if told else 'nothing'})", served - t_last <= idle + 1.0)

    def flood():
        # 3. Idle log growth, then the flood.
        before = log_bytes(syslog)
        time.sleep(args.flood)
        idle_growth = log_bytes(syslog) - before
        f = Client(com1)
        line = b"SEND COM2 x\001LOG VERSIONA ONCE\r\n"
        burst = line * 64
        sent = 0
        before = log_bytes(syslog)
        t0 = time.monotonic()
        while time.monotonic() - t0 < args.flood:
            _, w, _ = select.select([], [f.sock], [], 0.5)
            if w:
                f.sock.sendall(burst)
                sent += 64
        f.send(b"LOG VERSIONA ONCE\r\n")
        ok = f.wait_for(r"^\$command,LOG VERSIONA ONCE,response: OK", 120)
        if ok:
            f.wait_for(r"^#VERSIONA", 5, since=ok[0])
        growth = log_bytes(syslog) - before
        refusals = f.count(r"^\$command,SEND COM2")
        ran = f.count(r"^#VERSIONA") - 1
        f.close()
        figure(f"flood of {args.flood:.0f} s: {sent} stray-byte lines sent, {refusals} refusals back, "
               f"{ran} VERSIONA run from them; system log grew {growth} bytes "
               f"(idle {args.flood:.0f} s before: {idle_growth} bytes)", growth < 1_000_000 and ran == 0)

    def restart():
        # 4. ZOLMain killed under scripts/run.
        c1 = Client(com1)
        c1.send(b"LOG COM1 PSRPOSA ONTIME 1\r\n")
        c1.send(b"LOG COM2 PSRPOSA ONTIME 1\r\n")
        c2 = Client(com2)
        flowing = c1.wait_for(r"^#PSRPOSA", 60) and c2.wait_for(r"^#PSRPOSA", 60)
        if not flowing:
            figure("restart: PSRPOSA did not flow before the kill", False)
        else:
            pid = next((p for p, n in children(run.pid) if n == "ZOLMain"), None)
            t_kill = time.monotonic()
            os.kill(pid, signal.SIGKILL)
            t_new = None
            while time.monotonic() - t_kill < 30 and t_new is None:
                if any(n == "ZOLMain" and p != pid for p, n in children(run.pid)):
                    t_new = time.monotonic()
                time.sleep(0.01)
            if t_new is None:
                figure("restart: scripts/run did not start ZOLMain again", False)
            else:
                for name, c in (("COM1", c1), ("COM2", c2)):
                    got = c.wait_for(r"^#PSRPOSA", 30, since=t_new)
                    # The port's own note of the requests it sent again (the
                    # system log is stamped with the same monotonic clock).
                    resent = None
                    for l in open(syslog, encoding="latin-1"):
                        m = re.match(r"(\d+\.\d+) \S+ \[" + name + r"\] .*ZOLMain started again", l)
                        if m and float(m.group(1)) > t_kill:
                            resent = float(m.group(1))
                            break
                    if resent is None:
                        figure(f"restart: {name} did not send its log requests again", False)
                    else:
                        figure(f"restart: {name} log requests in the new ZOLMain {resent - t_kill:.2f} s after the "
                               f"kill -9 ({resent - t_new:.2f} s after it started; scripts/run waits 1 s "
                               f"before it starts a program again)", resent - t_kill <= 3.0)
                    if got is None:
                        figure(f"restart: {name} logs did not come back", False)
                    else:
                        # The new ZOLMain hands no epoch to its modules for
                        # 3 s after its start; the next 1-Hz epoch follows.
                        figure(f"restart: {name} PSRPOSA output back {got[0] - t_kill:.2f} s after the kill -9 "
                               f"({got[0] - t_new:.2f} s after the new ZOLMain started, which hands no epoch "
                               f"on for its first 3 s)", got[0] - t_new <= 3.0 + 1.0 + 0.5)
        c1.close()
        c2.close()

    try:
        end = time.monotonic() + 180
        while time.monotonic() < end and not any("run: receiver running" in l for _, l in out_lines):
            if run.poll() is not None:
                sys.exit("scripts/run ended:\n" + "\n".join(l for _, l in out_lines))
            time.sleep(0.1)
        # Ready once a request is answered and its log has come (a log still
        # on its way would reach the next client).
        if not ask(com1, b"LOG VERSIONA ONCE\r\n", r"^#VERSIONA"):
            sys.exit("COM1 does not answer")
        print(f"receiver up: root {root}, COM1 {com1}, COM2 {com2}, bus {bus}", flush=True)

        for k, step in enumerate((stray_line, second_client, flood, restart), 1):
            if str(k) in args.steps:
                step()
    finally:
        run.send_signal(signal.SIGTERM)
        try:
            run.wait(20)
        except subprocess.TimeoutExpired:
            run.kill()
        if args.keep:
            print(f"run-time root kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
