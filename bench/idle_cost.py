#!/usr/bin/env python3
"""What a signed-in player pays for the launcher's window: idle CPU and wake-ups on the main
screen, and Play in the real window next to the same commands called directly.

    bench/idle_cost.py [--build build] [--against DRIVEN_BINARY]... [--minutes 5]
                       [--plays 5] [--rounds 3] [--big-plays 3] [--only idle|play] [--no-lean]
                       [--undrawn]

Each contender is a driven launcher (build/tests/vellaquint-launcher-driven, or another
build's, for example main's, given with --against) whose page runs bench/window_driver.js:
it signs in to the demo network on 127.0.0.1 and then either leaves the main screen alone or
presses Play. Everything runs under one private Xvfb; outside requests go to a closed
loopback proxy port.

idle: all contenders at once, each signed in on its own data folder and display, measured together over
the same --minutes after a 10 s settle, so the machine's load weighs on them alike. Figures:
CPU time of the launcher and of its web process (/proc/PID/stat utime+stime, in % of one
core) and wake-ups per second (voluntary and involuntary context switches of all their
threads). The page's polls keep running: the launcher's log counts them where it can.
The engine's floor runs beside them (unless --no-lean): build/bench/lean_shell --poll, a bare
window of the launcher's arrangement whose page makes the same polls and shows the changing
counts in one text node.

play: per round, each contender in turn (the order turns each round, a Latin square), then
build/bench/play_bench, the same command sequence called directly. Figures per Play: click to
game running (the page's own clock) and the web process's CPU time over that span (sampled
every 50 ms and interpolated). The demo game exits after a second; the first Play of each
contender fetches Java, the game's assets and the pack, and is not counted. After its Plays
each contender's page times the bridge at rest (an inline call, back to back); the engine's
floor for a Play is the direct sequence plus one such round trip per call the page waits for
in turn (calls sent together count once). With --undrawn the page is not drawn at all (the
driver hides #app; the same calls and clicks): what the engine costs a Play without drawing.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from window_startup import cpu_ms, descendants, process_name, start_xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
LEAN = "lean shell (engine floor)"
ROOT = os.path.dirname(HERE)
ACCOUNT = {"username": "vqcheck", "password": "check-12345"}
PROXY = "http://127.0.0.1:9"


def thread_switches(pid):
    """{tid: voluntary + involuntary context switches} of each live thread of pid."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                out[tid] = sum(int(line.split()[1]) for line in f
                               if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return out


class Wakeups:
    """Wake-ups of all threads of pid since it was made. A thread's count goes with it when it
    ends, so the threads are read every half second and each one's growth is kept: a
    before/after sum of the live threads loses every short-lived thread (and can go negative)."""

    def __init__(self, pid):
        self.pid = pid
        self.last = thread_switches(pid) if pid else {}
        self.total = 0

    def step(self):
        if not self.pid:
            return
        cur = thread_switches(self.pid)
        self.total += sum(n - self.last.get(tid, 0) for tid, n in cur.items())
        self.last.update(cur)


def web_pid(launcher):
    for pid in descendants(launcher):
        if process_name(pid).startswith("WebKitWebProces"):
            return pid
    return None


def snapshot(launcher):
    """{part: (pid, cpu ms)} for the launcher and its web process."""
    out = {}
    web = web_pid(launcher)
    for part, pid in (("launcher", launcher), ("web", web)):
        if pid is None:
            continue
        if os.path.exists(f"/proc/{pid}"):
            out[part] = (pid, cpu_ms(pid))
    return out


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Display:
    def __init__(self):
        self.proc, self.name = start_xvfb()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class DemoServer:
    """The demo network; with classic_files, on a data folder of its own whose "classic"
    pack is grown to that many files (the JDK-made parts are shared)."""

    def __init__(self, build, work, classic_files=0):
        net = os.path.join(build, "demo-net")
        subprocess.run([os.path.join(ROOT, "scripts/demo-network.sh"), net], check=True, stdout=subprocess.DEVNULL)
        data, extra = net, []
        if classic_files:
            data = os.path.join(work, "big-net")
            os.makedirs(data, exist_ok=True)
            for name in ("client.jar", "game.stamp", "runtime"):
                if not os.path.lexists(os.path.join(data, name)):
                    os.symlink(os.path.join(net, name), os.path.join(data, name))
            extra = ["--classic-files", str(classic_files)]
        port_file = os.path.join(work, "big-port" if classic_files else "port")
        self.proc = subprocess.Popen([os.path.join(build, "tests/vella-demo-server"), "--port-file", port_file,
                                      "--data", data] + extra,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 120
        while not (os.path.exists(port_file) and os.path.getsize(port_file)) and time.time() < deadline:
            time.sleep(0.05)
        with open(port_file) as f:
            self.url = "http://127.0.0.1:" + f.read().strip()

    def env(self):
        u = self.url
        return {"VELLA_API_URL": u, "VELLA_API_FALLBACKS": "", "VELLA_MIRRORS": "", "VELLA_JAVA_RELEASES_URL": u,
                "VELLA_JAVA_BUILDS_URL": u, "VELLA_JAVA_PROXIES": "", "VELLA_GAME_META_URL": u,
                "VELLA_GAME_OBJECTS_URL": u + "/objects", "NO_PROXY": "127.0.0.1,localhost",
                "no_proxy": "127.0.0.1,localhost"}

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Launcher:
    """One driven launcher on a fresh data folder; its page's reports are read from its output."""

    def __init__(self, binary, display, server, work, plan):
        self.data = tempfile.mkdtemp(prefix="appdata-", dir=work)
        os.makedirs(os.path.join(self.data, ".vellaquint"), mode=0o700)
        with open(os.path.join(self.data, ".vellaquint", "prefs.json"), "w") as f:
            f.write('{"memory_mb": 512}')
        env = dict(os.environ, DISPLAY=display.name, APPDATA=self.data, NO_AT_BRIDGE="1", VELLA_DEBUG="1",
                   VELLA_CALL_TRACE="1", VELLA_DEMO_GAME_SECONDS="1", VELLA_E2E_DRIVER=os.path.join(HERE, "window_driver.js"),
                   VELLA_E2E_PLAN=json.dumps(dict(plan, signIn=ACCOUNT)),
                   http_proxy=PROXY, https_proxy=PROXY, HTTP_PROXY=PROXY, HTTPS_PROXY=PROXY, **server.env())
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reports = []
        self.calls = []
        self.call_times = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace")
            m = re.search(r"VELLA-E2E (\{.*\})\s*$", line)
            c = re.match(r"\[call\] (\w+) (\w+) (\d+)", line)
            with self.cond:
                if c:
                    self.call_times.append((c.group(1), c.group(2), int(c.group(3)) / 1000))
                if m:
                    self.reports.append(json.loads(m.group(1)))
                elif c:
                    self.calls.append((c.group(1), c.group(2)))
                self.cond.notify_all()
        with self.cond:
            self.reports.append({"key": "exited", "value": {}})
            self.cond.notify_all()

    def wait_for(self, key, timeout):
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for r in self.reports:
                    if r["key"] == key:
                        return r["value"]
                    if r["key"] in ("exited", "failed"):
                        raise RuntimeError(f"launcher {r['key']} while waiting for {key}")
                left = deadline - time.time()
                if left <= 0:
                    raise RuntimeError(f"no {key} within {timeout} s")
                self.cond.wait(left)

    def count_calls(self, name):
        with self.cond:
            return sum(1 for what, n in self.calls if what == "in" and n == name)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class LeanIdle(Launcher):
    """The engine's floor for the idle window: build/bench/lean_shell --poll, the launcher's
    window arrangement (custom scheme, alpha) with a page that makes the same polls as the
    launcher's and shows the changing counts in one text node."""

    def __init__(self, binary, display, work):
        self.data = tempfile.mkdtemp(prefix="appdata-", dir=work)
        env = dict(os.environ, DISPLAY=display.name, APPDATA=self.data, NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen([binary, "--scheme", "--transparent", "--poll"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reports = []
        self.calls = []
        self.call_times = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()


def label(binary, own):
    return "this build" if binary == own else binary


def run_idle(args, contenders, server, work):
    minutes = args.minutes
    print(f"\n== idle on the main screen, signed in: {len(contenders)} contenders together, each on a display "
          f"of its own, {minutes} min (load {load()})")
    # One display each: a window covered by another would draw less and look cheaper.
    lean = os.path.join(args.build, "bench/lean_shell")
    if not args.no_lean:
        contenders = contenders + [LEAN]
    displays = [Display() for _ in contenders]
    launchers = [LeanIdle(lean, d, work) if b == LEAN else Launcher(b, d, server, work, {"plays": 0})
                 for b, d in zip(contenders, displays)]
    try:
        for ln in launchers:
            ln.wait_for("finished", 300)
        time.sleep(10)  # the main screen's entrance and first loads settle
        polls = [ln.count_calls("catalog_online") for ln in launchers]
        before = [snapshot(ln.proc.pid) for ln in launchers]
        wakes = [{part: Wakeups(pid) for part, (pid, _) in s.items()} for s in before]
        t0 = time.time()
        while time.time() - t0 < minutes * 60:
            time.sleep(0.5)
            for w in wakes:
                for c in w.values():
                    c.step()
        span = time.time() - t0
        after = [snapshot(ln.proc.pid) for ln in launchers]
        polls = [ln.count_calls("catalog_online") - p for ln, p in zip(launchers, polls)]
    finally:
        for ln in launchers:
            ln.close()
        for d in displays:
            d.close()
    print(f"   span {span:.0f} s, load at the end {load()}")
    results = {}
    for b, s0, s1, w, n in zip(contenders, before, after, wakes, polls):
        parts = {}
        for part in ("launcher", "web"):
            if part in s0 and part in s1:
                parts[part] = (s1[part][1] - s0[part][1], w[part].total)
        total = sum(c for c, _ in parts.values())
        wake = sum(w for _, w in parts.values())
        results[b] = total
        detail = ", ".join(f"{p} {c / 1000:.2f} s CPU {w / span:.1f} wake-ups/s" for p, (c, w) in parts.items())
        polled = f", {n} online polls seen" if n else ""
        print(f"   {label(b, args.own)}: {100 * total / 1000 / span:.3f} % of a core ({total / 1000:.2f} s CPU, "
              f"{wake / span:.1f} wake-ups/s); {detail}{polled}")
    if args.own in results:
        for b, v in results.items():
            if b != args.own and v > 0:
                print(f"   idle CPU ratio, this build / {b}: {results[args.own] / v:.3f}")


class Sampler:
    """The web process's CPU time every 50 ms, to read it at any moment of a Play."""

    def __init__(self, launcher):
        self.launcher = launcher
        self.samples = []  # (epoch ms, cpu ms)
        self.stop = False
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        pid = None
        while not self.stop:
            if pid is None:
                pid = web_pid(self.launcher)
            if pid is not None:
                if os.path.exists(f"/proc/{pid}"):
                    self.samples.append((time.time() * 1000, cpu_ms(pid)))
                else:
                    pid = None
            time.sleep(0.05)

    def at(self, t):
        s = self.samples
        for (t0, c0), (t1, c1) in zip(s, s[1:]):
            if t0 <= t <= t1:
                return c0 + (c1 - c0) * (t - t0) / (t1 - t0) if t1 > t0 else c0
        return None


COMMANDS = ("game_arm", "build_fingerprint", "build_diff", "build_prune", "extras_apply", "build_fetch",
            "game_start")


def sequential_calls(marks):
    """How many of a Play's commands the page waited for one after another: calls sent
    within the page's clock resolution of each other count once."""
    times = sorted(t for k, t in marks.items() if k in COMMANDS)
    return sum(1 for a, b in zip([None] + times, times) if a is None or b - a > 1.5)


def window_plays(binary, args, display, server, work, plays=None):
    """Per timed Play (ms, web CPU ms, sequential calls), and the bridge's round trip at rest."""
    ln = Launcher(binary, display, server, work,
                  {"plays": (plays or args.plays) + 1, "mode": "classic", "gapMs": 1500, "roundTrips": True,
                   "undrawn": args.undrawn})
    sampler = Sampler(ln.proc.pid)
    out = []
    trip = None
    try:
        ln.wait_for("finished", 600)
        for r in ln.reports:
            if r["key"] == "roundtrip":
                trip = r["value"]["ms"]
            if r["key"] != "play" or r["value"]["index"] == 0:
                continue
            v = r["value"]
            end = v["marks"].get("running", v["at"] + v["ms"])
            c0, c1 = sampler.at(v["at"]), sampler.at(end)
            out.append((v["ms"], None if c0 is None or c1 is None else c1 - c0, sequential_calls(v["marks"])))
    finally:
        sampler.stop = True
        ln.close()
    return out, trip


def direct_plays(args):
    bench = os.path.join(args.build, "bench/play_bench")
    res = subprocess.run([bench, "--data", os.path.join(args.build, "demo-net"), "--runs", str(args.plays)],
                         capture_output=True, text=True, cwd=ROOT)
    found = {}
    for line in res.stdout.splitlines():
        m = re.match(r"(demo pack|10,000-file pack): click to game start (\d+) ms", line)
        if m:
            found[m.group(1)] = float(m.group(2))
    return found


def run_play(args, contenders, display, server, work):
    print(f"\n== Play in the window{' (page not drawn)' if args.undrawn else ''} (demo pack, {args.plays} timed "
          f"Plays each) vs the direct sequence, "
          f"{args.rounds} rounds (load {load()})")
    names = contenders + ["direct"]
    times = {n: [] for n in names}
    cpus = {n: [] for n in contenders}
    trips = {n: [] for n in contenders}
    calls = {n: [] for n in contenders}
    big = []
    for rnd in range(args.rounds):
        order = names[rnd % len(names):] + names[:rnd % len(names)]
        for n in order:
            if n == "direct":
                d = direct_plays(args)
                if "demo pack" in d:
                    times[n].append(d["demo pack"])
                if "10,000-file pack" in d:
                    big.append(d["10,000-file pack"])
                print(f"   round {rnd + 1} direct: {d} (load {load()})")
                continue
            plays, trip = window_plays(n, args, display, server, work)
            times[n] += [ms for ms, _, _ in plays]
            cpus[n] += [c for _, c, _ in plays if c is not None]
            calls[n] += [k for _, _, k in plays]
            if trip is not None:
                trips[n].append(trip)
            print(f"   round {rnd + 1} {label(n, args.own)}: click to running {[ms for ms, _, _ in plays]} ms, "
                  f"web CPU {[round(c) for _, c, _ in plays if c is not None]} ms, bridge round trip {trip} ms "
                  f"(load {load()})")
    med = {n: statistics.median(v) for n, v in times.items() if v}
    for n in contenders:
        if n in med:
            c = f", web CPU per Play {statistics.median(cpus[n]):.0f} ms" if cpus[n] else ""
            print(f"   {label(n, args.own)}: click to game running {med[n]:.0f} ms median{c}")
    if "direct" in med:
        print(f"   direct sequence (play_bench): {med['direct']:.0f} ms median; 10,000-file pack "
              f"{statistics.median(big):.0f} ms" if big else "")
        for n in contenders:
            if n in med:
                print(f"   ratio window / direct, {label(n, args.own)}: {med[n] / med['direct']:.2f}")
        # What the engine alone adds: the page waits for its calls one after another, and
        # each costs at least one round trip of the bridge at rest.
        for n in contenders:
            if n in med and trips[n] and calls[n]:
                trip, k = statistics.median(trips[n]), statistics.median(calls[n])
                floor = med["direct"] + k * trip
                print(f"   {label(n, args.own)}: bridge round trip at rest {trip:.2f} ms, {k:g} calls in turn per Play: "
                      f"floor direct + {k:g} round trips = {floor:.0f} ms; window / floor {med[n] / floor:.2f}")
    if args.own in cpus and cpus[args.own]:
        for n in contenders:
            if n != args.own and cpus[n]:
                print(f"   web CPU per Play, this build / {n}: "
                      f"{statistics.median(cpus[args.own]) / statistics.median(cpus[n]):.2f}")
    if args.big_plays and big:
        run_big(args, contenders, display, work, statistics.median(big))


def run_big(args, contenders, display, work, direct):
    """The same in the window on the 10,000-file pack, which the demo server then serves (the
    first Play downloads it), against play_bench's figure for it."""
    print(f"\n== Play in the window, 10,000-file pack ({args.big_plays} timed Plays each, load {load()})")
    server = DemoServer(args.build, work, classic_files=10000)
    try:
        for n in contenders:
            plays, _ = window_plays(n, args, display, server, work, plays=args.big_plays)
            ms = [p[0] for p in plays]
            print(f"   {label(n, args.own)}: click to running {ms} ms, median {statistics.median(ms):.0f} ms; "
                  f"window / direct ({direct:.0f} ms) {statistics.median(ms) / direct:.2f} (load {load()})")
    finally:
        server.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--against", action="append", default=[])
    ap.add_argument("--minutes", type=float, default=5)
    ap.add_argument("--plays", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--big-plays", type=int, default=3, help="play: timed Plays on the 10,000-file pack (0: none)")
    ap.add_argument("--only", choices=["idle", "play"])
    ap.add_argument("--no-lean", action="store_true", help="idle: leave out the lean shell's floor")
    ap.add_argument("--undrawn", action="store_true",
                    help="play: the page is not drawn at all (#app hidden): what the engine costs without drawing")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.own = os.path.join(args.build, "tests/vellaquint-launcher-driven")
    contenders = [args.own] + [os.path.abspath(a) for a in args.against]
    print(f"machine: {os.cpu_count()} cores, load {load()}")
    with tempfile.TemporaryDirectory(prefix="idle-cost-") as work:
        display = Display()
        server = DemoServer(args.build, work)
        try:
            if args.only in (None, "idle"):
                run_idle(args, contenders, server, work)
            if args.only in (None, "play"):
                run_play(args, contenders, display, server, work)
        finally:
            server.close()
            display.close()
    print(f"load at the end {load()}")


if __name__ == "__main__":
    sys.exit(main())
