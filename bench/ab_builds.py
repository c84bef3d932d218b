#!/usr/bin/env python3
"""Races two builds of the launcher on the same benchmarks, samples interleaved.

    bench/ab_builds.py --base BUILD_DIR [--test build] [--rounds 8] [--only fingerprint,fetch,play]
                       [--tree DIR] [--demo-net DIR]

Each round runs every benchmark once with each build, the order turning each round (A B, then
B A), on the same inputs: one pack tree for the fingerprint (built once, --tree), one loopback
source for the fetch (the base build's server, both sets), one demo network for Play. Per
benchmark it prints each build's median (min-max) and the test/base ratio: the ratio of the
medians, and the spread of the per-round ratios (min, median, max), so a busy machine's drift
shows. The load average is printed at the start and the end.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(cmd, **kw):
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if out.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({out.returncode}):\n{out.stdout[-3000:]}")
    return out.stdout


def load():
    return open("/proc/loadavg").read().split()[:3]


def fingerprint(build, tree):
    # One sample of build_fingerprint (and one of openssl, which the program races it with).
    out = run([os.path.join(build, "bench", "fingerprint_bench"), "--keep", tree, "--runs", "1"])
    if "digests equal to openssl's: yes" not in out:
        sys.exit(f"fingerprint digests differ:\n{out}")
    return {"fingerprint (warm, 10,000 files)": float(re.search(r"build_fingerprint .*median +([0-9.]+) s", out)[1])}


class FetchSource:
    """One fetch-bench-server per set, shared by both builds' clients."""

    def __init__(self, build, work):
        self.work = work
        self.servers = {}
        for s in ("a", "b"):
            manifest = os.path.join(work, f"manifest-{s}.json")
            p = subprocess.Popen([os.path.join(build, "bench", "fetch", "fetch-bench-server"), "--set", s,
                                  "--delay-ms", "20", "--manifest", manifest],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            fast, delayed = p.stdout.readline().split()
            self.servers[s] = (p, delayed if s == "a" else fast, manifest)

    def close(self):
        for p, _, _ in self.servers.values():
            p.stdin.close()
            p.wait()

    def time(self, build):
        got = {}
        names = {"a": "fetch (a) 2,000 small files, 20 ms replies", "b": "fetch (b) 20 x 50 MiB"}
        for s, (_, port, manifest) in self.servers.items():
            out_dir = os.path.join(self.work, "out")
            env = dict(os.environ, APPDATA=os.path.join(self.work, "appdata"), VELLA_API_FALLBACKS="",
                       NO_PROXY="127.0.0.1", no_proxy="127.0.0.1")
            for k in ("VELLA_MIRRORS", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
                env.pop(k, None)
            shutil.rmtree(out_dir, ignore_errors=True)
            shutil.rmtree(env["APPDATA"], ignore_errors=True)
            line = run([os.path.join(build, "bench", "fetch", "fetch-bench-client"), f"http://127.0.0.1:{port}",
                        manifest, out_dir], env=env)
            if not line.strip().endswith("result=ok"):
                sys.exit(f"build_fetch failed: {line}")
            got[names[s]] = float(re.search(r"seconds=([0-9.]+)", line)[1])
            shutil.rmtree(out_dir, ignore_errors=True)
        return got


def play(build, demo_net):
    out = run([os.path.join(build, "bench", "play_bench"), "--data", demo_net, "--runs", "5"])
    got = {}
    for what, ms in re.findall(r"^(demo pack|10,000-file pack): click to game start ([0-9.]+) ms", out, re.M):
        got[f"play_bench, {what}"] = float(ms)
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", required=True, help="build directory of the baseline (A)")
    ap.add_argument("--test", default=os.path.join(ROOT, "build"), help="build directory measured against it (B)")
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--only", default="fingerprint,fetch,play")
    ap.add_argument("--tree", help="pack tree for the fingerprint, built once and kept (default: a temporary one)")
    ap.add_argument("--demo-net", default=os.path.join(ROOT, "build", "demo-net"))
    args = ap.parse_args()
    only = set(args.only.split(","))
    builds = {"base": os.path.abspath(args.base), "test": os.path.abspath(args.test)}

    work = tempfile.mkdtemp(prefix="vella-ab.", dir="/dev/shm")
    tree = args.tree or os.path.join(tempfile.gettempdir(), f"vella-ab-tree.{os.getpid()}")
    source = FetchSource(builds["base"], work) if "fetch" in only else None
    samples = {}  # name -> {"base": [...], "test": [...]}
    print(f"load average at start: {' '.join(load())}", flush=True)
    try:
        if "fingerprint" in only:
            fingerprint(builds["base"], tree)  # builds the tree, warms the cache
        for r in range(args.rounds):
            order = ["base", "test"] if r % 2 == 0 else ["test", "base"]
            for who in order:
                got = {}
                if "fingerprint" in only:
                    got.update(fingerprint(builds[who], tree))
                if source:
                    got.update(source.time(builds[who]))
                if "play" in only:
                    got.update(play(builds[who], args.demo_net))
                for k, v in got.items():
                    samples.setdefault(k, {"base": [], "test": []})[who].append(v)
                    print(f"  {who} {k}: {v:.3f}", flush=True)
            print(f"round {r + 1}/{args.rounds} done, load {' '.join(load())}", flush=True)
    finally:
        if source:
            source.close()
        shutil.rmtree(work, ignore_errors=True)
        if not args.tree:
            shutil.rmtree(tree, ignore_errors=True)

    print(f"load average at end: {' '.join(load())}")
    print(f"\n{'benchmark':<44} {'base median (min-max)':>26} {'test median (min-max)':>26} "
          f"{'ratio':>6}  per-round ratio min / median / max")
    for k, v in samples.items():
        a, b = v["base"], v["test"]
        pairs = [y / x for x, y in zip(a, b)]
        fmt = lambda s: f"{statistics.median(s):.3f} ({min(s):.3f}-{max(s):.3f})"
        print(f"{k:<44} {fmt(a):>26} {fmt(b):>26} {statistics.median(b) / statistics.median(a):6.3f}  "
              f"{min(pairs):.3f} / {statistics.median(pairs):.3f} / {max(pairs):.3f}")


if __name__ == "__main__":
    main()
