#!/usr/bin/env python3
"""Window start-up benchmark: for the launcher showing its first page, the time from
process start to the page's first bridge call, and the total memory (PSS) of the launcher
and its web-view processes. Runs under a private Xvfb against the demo API on 127.0.0.1;
the page's outside requests (the web font) go to a closed loopback proxy port.

    bench/window_startup.py [--build build] [--runs 5] [--settle 3]

Targets on a typical desktop machine: under 1 s and under 250 MB.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    # Read the whole line: closing the pipe early would end the server on its next write.
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(r, 32)
        if not chunk:
            break
        display += chunk
    os.close(r)
    return xvfb, ":" + display.decode().strip()


def start_demo_api(build, work):
    port_file = os.path.join(work, "port")
    server = subprocess.Popen([os.path.join(build, "tests", "vella-demo-server"), "--port-file", port_file],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            break
        time.sleep(0.02)
    with open(port_file) as f:
        return server, "http://127.0.0.1:" + f.read().strip()


def one_run(build, display, api, settle):
    home = tempfile.mkdtemp(prefix="vella-bench-")
    env = dict(os.environ, DISPLAY=display, APPDATA=home, VELLA_API_URL=api, VELLA_API_FALLBACKS="",
               VELLA_MIRRORS="", VELLA_DEBUG="1", NO_AT_BRIDGE="1",
               NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost",
               http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9",
               HTTP_PROXY="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9")
    t0 = time.monotonic()
    proc = subprocess.Popen([os.path.join(build, "vellaquint-launcher")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    first_call = None
    seen = []
    try:
        for line in proc.stdout:
            seen.append(line)
            if line.startswith("[window] first page call: "):
                first_call = time.monotonic() - t0
                break
        if first_call is None:
            raise RuntimeError("the page made no bridge call:\n" + "".join(seen))
        time.sleep(settle)
        pids = descendants(proc.pid)
        by_process = {}
        for pid in pids:
            name = process_name(pid)
            by_process[name] = by_process.get(name, 0) + pss_kib(pid)
        return first_call, by_process
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=3.0, help="seconds on the first page before measuring memory")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="vella-bench-")
    xvfb, display = start_xvfb()
    server, api = start_demo_api(args.build, work)
    times, totals = [], []
    try:
        for i in range(args.runs):
            first_call, by_process = one_run(args.build, display, api, args.settle)
            total = sum(by_process.values()) / 1024
            times.append(first_call * 1000)
            totals.append(total)
            parts = ", ".join(f"{k} {v / 1024:.0f}" for k, v in sorted(by_process.items()))
            print(f"run {i + 1}: first bridge call {first_call * 1000:.0f} ms; PSS {total:.0f} MB ({parts})")
    finally:
        server.terminate()
        xvfb.terminate()
        server.wait()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"first bridge call: median {statistics.median(times):.0f} ms (min {min(times):.0f}, max {max(times):.0f}); target < 1000 ms")
    print(f"total PSS: median {statistics.median(totals):.0f} MB (min {min(totals):.0f}, max {max(totals):.0f}); target < 250 MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
