#!/usr/bin/env python3
"""Window start-up benchmark: for the launcher showing its first page, the time from
process start to the page's first bridge call, where that time goes, and the memory (PSS)
of the launcher and each of its web-view processes. Runs under a private Xvfb against the
demo API on 127.0.0.1; the page's outside requests go to a closed loopback proxy port.

    bench/window_startup.py [--build build] [--runs 5] [--settle 3] [--against BINARY]...
                            [--no-lean] [--lean-variant=OPTIONS]... [--maps]

The baseline is the engine's own floor: bench/lean_shell.c (built as build/bench/lean_shell),
a bare WebKitGTK window of the same size whose one-line page posts one message to its host.
It is raced in the same run and the launcher's figures are given as ratios to it.
--lean-variant adds the shell with a part of the launcher's arrangement, to show what that
part costs: --lean-variant=--scheme (its custom scheme and data folders),
--lean-variant=--transparent (its window with alpha), or "--lean-variant=--scheme
--transparent". Each --against BINARY (for example a copy of main's launcher) is raced too:
one sample of every contender per round, the order turning each round, so a busy machine
weighs on all of them alike. The launcher is run as a player runs it (no VELLA_DEBUG);
VELLA_STARTUP_TRACE=1 makes it print its start-up marks. A binary that has no marks
(older builds) is run with VELLA_DEBUG and timed by its "first page call" line alone.

Goal: first bridge call under 500 ms and total PSS under 200 MB (median of 5, quiet machine).
"""
import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# Marks the launcher prints, in start-up order, with what the step before each one does.
MARKS = [
    ("main", "exec, dynamic linking, static init"),
    ("window mode", "flags, API base, leftovers sweep started"),
    ("context built", "application context on its 8 MiB thread"),
    ("gtk ready", "gtk_init: display connection, theme, settings"),
    ("web view made", "web context, content manager, settings, view, window"),
    ("page requested", "load_uri"),
    ("window shown", "show and present the window"),
    ("web process seen", "web process spawned (bench polls /proc)"),
    ("network process seen", "network process spawned (bench polls /proc)"),
    ("core built", "AppCore, built beside the page load (off the path)"),
    ("served /index.html", "web process up; page request reaches the scheme handler"),
    ("load committed", "first bytes of the page parsed"),
    ("served /app.js", "page parsed up to its script"),
    ("first page call", "app.js parsed and run up to its first invoke()"),
    ("load finished", "images, style sheets and the font sheet settled"),
    ("screen painted", "the sign-in or main screen on the window (bench reads its pixels)"),
]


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


def read_rollup(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                    out[parts[0][:-1]] = int(parts[1])
    except OSError:
        pass
    return out


def pss_by_mapping(pid):
    """PSS in KiB of one process, grouped by what is mapped (library, heap, anonymous)."""
    groups, name = {}, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                first = line.split(None, 1)[0]
                if "-" in first and not first.endswith(":"):
                    fields = line.split()
                    name = os.path.basename(fields[5]) if len(fields) > 5 else "[anon]"
                elif first == "Pss:" and name is not None:
                    groups[name] = groups.get(name, 0) + int(line.split()[1])
    except OSError:
        pass
    return groups


def cpu_ms(pid):
    """User and system CPU time the process has used so far, in ms."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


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
    for _ in range(500):
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            break
        time.sleep(0.02)
    with open(port_file) as f:
        return server, "http://127.0.0.1:" + f.read().strip()


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_x11 = None
_X_ERROR = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


def x11():
    """libX11 through ctypes: the window's pixels without a helper process per look."""
    global _x11
    if _x11 is None:
        lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XGetImage.restype = ctypes.POINTER(XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler(_X_ERROR)  # a window that went away is no reason to exit
        _x11 = lib
    return _x11


def lit_share(lib, dpy, win):
    """Share of the window's pixels (every 4th in both directions) that are light: the sign-in
    and main screens show white buttons and the backdrop; the boot screen shows neither."""
    w, h = ctypes.c_uint(), ctypes.c_uint()
    dummy = [ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(), ctypes.c_uint()]
    if not lib.XGetGeometry(dpy, win, ctypes.byref(dummy[0]), ctypes.byref(dummy[1]), ctypes.byref(dummy[2]),
                            ctypes.byref(w), ctypes.byref(h), ctypes.byref(dummy[3]), ctypes.byref(dummy[4])):
        return 0.0
    img = lib.XGetImage(dpy, win, 0, 0, w.value, h.value, 0xFFFFFFFF, 2)  # ZPixmap
    if not img:
        return 0.0
    try:
        im = img.contents
        if im.bits_per_pixel != 32:
            return 0.0
        raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        lit = total = 0
        for y in range(0, im.height, 4):
            row = raw[y * im.bytes_per_line:(y + 1) * im.bytes_per_line]
            px = row[0::16], row[1::16], row[2::16]
            for b, g, r in zip(*px):
                total += 1
                if max(r, g, b) > 150:
                    lit += 1
        return lit / total if total else 0.0
    finally:
        lib.XFree(im.data)
        lib.XFree(img)


def watch_paint(display, t0, seen, stop):
    """Notes when the launcher's window first shows the sign-in or main screen."""
    try:
        lib = x11()
    except OSError:
        return
    dpy = lib.XOpenDisplay(display.encode())
    if not dpy:
        return
    try:
        win = None
        while not stop.is_set() and "screen painted" not in seen:
            if win is None:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vellaquint Launcher$"],
                                       env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
                ids = found.stdout.split()
                win = int(ids[0]) if ids else None
            if win is not None and lit_share(lib, dpy, win) > 0.01:
                seen["screen painted"] = time.monotonic() - t0
                break
            time.sleep(0.01)
    finally:
        lib.XCloseDisplay(dpy)


def watch_children(root, t0, seen, stop):
    """Notes when the web and network processes first appear under `root`."""
    wanted = {"WebKitWebProces": "web process seen", "WebKitNetworkPr": "network process seen"}
    while not stop.is_set() and len(seen) < len(wanted):
        for pid in descendants(root):
            mark = wanted.get(process_name(pid))
            if mark and mark not in seen:
                seen[mark] = time.monotonic() - t0
        time.sleep(0.005)


def one_run(argv, display, api, settle, maps):
    binary = argv[0]
    home = tempfile.mkdtemp(prefix="vella-bench-")
    env = dict(os.environ, DISPLAY=display, APPDATA=home, VELLA_API_URL=api, VELLA_API_FALLBACKS="",
               VELLA_MIRRORS="", VELLA_STARTUP_TRACE="1", NO_AT_BRIDGE="1",
               NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost",
               http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9",
               HTTP_PROXY="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9")
    env.pop("VELLA_DEBUG", None)
    traced = b"VELLA_STARTUP_TRACE" in open(binary, "rb").read()
    if not traced:
        env["VELLA_DEBUG"] = "1"
    t0 = time.monotonic()
    t0_us = int(t0 * 1e6)
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen, stop = {}, threading.Event()
    watcher = threading.Thread(target=watch_children, args=(proc.pid, t0, seen, stop), daemon=True)
    watcher.start()
    painter = threading.Thread(target=watch_paint, args=(display, t0, seen, stop), daemon=True)
    painter.start()
    marks, lines = {}, []
    first_call = None
    try:
        for line in proc.stdout:
            lines.append(line)
            if line.startswith("[startup] "):
                name, _, us = line[len("[startup] "):].strip().rpartition(" ")
                marks.setdefault(name, (int(us) - t0_us) / 1e6)
                if name == "first page call":
                    first_call = marks[name]
            elif line.startswith("[window] first page call: ") and not traced:
                first_call = time.monotonic() - t0
            if first_call is not None:
                break
        if first_call is None:
            raise RuntimeError(f"{binary}: the page made no bridge call:\n" + "".join(lines[-40:]))
        # CPU time up to the first call: unlike wall time it hardly moves with the load.
        cpu = {}
        for pid in descendants(proc.pid):
            name = "main process" if pid == proc.pid else process_name(pid)
            cpu[name] = cpu.get(name, 0.0) + cpu_ms(pid)
        # The marks after the first call (load finished) come while the page settles.
        drain = threading.Thread(target=lambda: [parse_late(line, marks, t0_us) for line in proc.stdout],
                                 daemon=True)
        drain.start()
        # Memory is read once the page has finished loading and had `settle` s more.
        deadline = time.monotonic() + 20
        while "load finished" not in marks and traced and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(settle)
        # The screen may show later than the first call: wait for it, as a player does.
        deadline = time.monotonic() + 20
        while "screen painted" not in seen and binary.endswith("launcher") and time.monotonic() < deadline:
            time.sleep(0.05)
        stop.set()
        marks.update(seen)
        by_process, rollups, mapping = {}, {}, {}
        for pid in descendants(proc.pid):
            name = "main process" if pid == proc.pid else process_name(pid)
            roll = read_rollup(pid)
            by_process[name] = by_process.get(name, 0) + roll.get("Pss", 0)
            acc = rollups.setdefault(name, {})
            for key in ("Pss_Anon", "Pss_File", "Pss_Shmem", "Rss"):
                acc[key] = acc.get(key, 0) + roll.get(key, 0)
            if maps:
                m = mapping.setdefault(name, {})
                for k, v in pss_by_mapping(pid).items():
                    m[k] = m.get(k, 0) + v
        return {"first_call": first_call, "marks": marks, "pss": by_process, "rollups": rollups,
                "mapping": mapping, "cpu": cpu}
    finally:
        stop.set()
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def parse_late(line, marks, t0_us):
    if line.startswith("[startup] "):
        name, _, us = line[len("[startup] "):].strip().rpartition(" ")
        if us.isdigit():
            marks.setdefault(name, (int(us) - t0_us) / 1e6)


def spread(values):
    return f"{statistics.median(values):6.0f} ({min(values):.0f}-{max(values):.0f})"


def report(label, runs):
    print(f"\n== {label}: {len(runs)} runs")
    print(f"{'mark (ms from process start)':32} {'median (min-max)':>20}  {'step median':>11}  what the step does")
    prev = 0.0
    for mark, what in MARKS:
        values = [r["marks"][mark] * 1000 for r in runs if mark in r["marks"]]
        if not values:
            continue
        med = statistics.median(values)
        print(f"{mark:32} {spread(values):>20}  {med - prev:11.0f}  {what}")
        if not mark.endswith("seen") and mark != "core built":
            prev = med
    names = sorted({n for r in runs for n in r["pss"]})
    print(f"{'process':32} {'PSS MB median (min-max)':>20}  anon / file / shmem MB (median)")
    for n in names:
        vals = [r["pss"].get(n, 0) / 1024 for r in runs]
        parts = [statistics.median([r["rollups"].get(n, {}).get(k, 0) / 1024 for r in runs])
                 for k in ("Pss_Anon", "Pss_File", "Pss_Shmem")]
        print(f"{n:32} {spread(vals):>20}  {parts[0]:.0f} / {parts[1]:.0f} / {parts[2]:.0f}")
    print(f"{'CPU ms up to the first call':32} {'median (min-max)':>20}")
    for n in sorted({n for r in runs for n in r["cpu"]}):
        print(f"{n:32} {spread([r['cpu'].get(n, 0) for r in runs]):>20}")
    print(f"{'all processes':32} {spread([sum(r['cpu'].values()) for r in runs]):>20}")
    totals = [sum(r["pss"].values()) / 1024 for r in runs]
    firsts = [r["first_call"] * 1000 for r in runs]
    print(f"first bridge call: median {statistics.median(firsts):.0f} ms (min {min(firsts):.0f}, "
          f"max {max(firsts):.0f}); goal < 500 ms")
    painted = [r["marks"]["screen painted"] * 1000 for r in runs if "screen painted" in r["marks"]]
    if painted:
        print(f"sign-in or main screen painted: median {statistics.median(painted):.0f} ms "
              f"(min {min(painted):.0f}, max {max(painted):.0f}) in {len(painted)} of {len(runs)} runs")
    print(f"total PSS: median {statistics.median(totals):.0f} MB (min {min(totals):.0f}, "
          f"max {max(totals):.0f}); goal < 200 MB")
    mapping = median_mapping(runs)
    for n, groups in sorted(mapping.items()):
        top = sorted(groups.items(), key=lambda kv: -kv[1])[:12]
        print(f"  {n}, largest PSS MB by mapping (medians): " +
              ", ".join(f"{k} {v / 1024:.1f}" for k, v in top))
    return {"first": statistics.median(firsts), "pss": statistics.median(totals),
            "painted": statistics.median(painted) if painted else None,
            "cpu": statistics.median([sum(r["cpu"].values()) for r in runs]),
            "by_process": {n: statistics.median([r["pss"].get(n, 0) / 1024 for r in runs]) for n in names},
            "mapping": mapping}


def median_mapping(runs):
    """Per process, the median PSS (KiB) of each mapping over the runs that have it."""
    out = {}
    for n in sorted({n for r in runs for n in r["mapping"]}):
        keys = {k for r in runs for k in r["mapping"].get(n, {})}
        out[n] = {k: statistics.median([r["mapping"].get(n, {}).get(k, 0) for r in runs]) for k in keys}
    return out


def compare_mappings(label, ours, theirs):
    """The mappings where one contender's processes hold the most PSS over another's."""
    for n in sorted(set(ours) & set(theirs)):
        keys = set(ours[n]) | set(theirs[n])
        diff = sorted(((ours[n].get(k, 0) - theirs[n].get(k, 0), k) for k in keys), reverse=True)
        total = sum(d for d, _ in diff) / 1024
        print(f"  {n}: {total:+.1f} MB against {label}; most: " +
              ", ".join(f"{k} {d / 1024:+.1f}" for d, k in diff[:10] if d > 100) +
              "; least: " + ", ".join(f"{k} {d / 1024:+.1f}" for d, k in diff[-3:] if d < -100))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=3.0, help="seconds on the first page before measuring memory")
    ap.add_argument("--against", action="append", default=[], metavar="BINARY",
                    help="another launcher binary to race in the same run (repeatable)")
    ap.add_argument("--no-lean", action="store_true", help="do not race the lean shell")
    ap.add_argument("--lean-variant", action="append", default=[], metavar="OPTIONS",
                    help='also race the lean shell with these options ("--scheme", "--transparent")')
    ap.add_argument("--maps", action="store_true", help="also show each process's PSS by mapping")
    args = ap.parse_args()

    launcher = os.path.join(args.build, "vellaquint-launcher")
    contenders = {launcher: [launcher]}
    for b in args.against:
        contenders[b] = [b]
    lean = os.path.join(args.build, "bench", "lean_shell")
    if not args.no_lean:
        if not os.access(lean, os.X_OK):
            sys.exit(f"{lean} is missing: build the lean_shell target, or pass --no-lean")
        contenders["lean shell"] = [lean]
        for options in args.lean_variant:
            contenders["lean shell " + options] = [lean] + options.split()
    binaries = list(contenders)
    work = tempfile.mkdtemp(prefix="vella-bench-")
    xvfb, display = start_xvfb()
    server, api = start_demo_api(args.build, work)
    results = {b: [] for b in binaries}
    try:
        for i in range(args.runs):
            # A Latin square: each contender takes each place in the order in turn.
            k = i % len(binaries)
            order = binaries[k:] + binaries[:k]
            for b in order:
                r = one_run(contenders[b], display, api, args.settle, args.maps)
                results[b].append(r)
                parts = ", ".join(f"{k} {v / 1024:.0f}" for k, v in sorted(r["pss"].items()))
                print(f"round {i + 1} {b}: first bridge call {r['first_call'] * 1000:.0f} ms; "
                      f"PSS {sum(r['pss'].values()) / 1024:.0f} MB ({parts})", flush=True)
    finally:
        server.terminate()
        xvfb.terminate()
        server.wait()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    load = os.getloadavg()
    summary = {b: report(b, results[b]) for b in binaries}
    print(f"\nload average at the end: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
    ours = summary[binaries[0]]
    for b in binaries[1:]:
        other = summary[b]
        print(f"{binaries[0]} against {b}: first call ratio {ours['first'] / other['first']:.2f} "
              f"({ours['first'] - other['first']:+.0f} ms), "
              f"CPU to first call ratio {ours['cpu'] / other['cpu']:.2f}, " +
              (f"screen painted ratio {ours['painted'] / other['painted']:.2f}, "
               if ours["painted"] and other["painted"] else "") +
              f"PSS ratio {ours['pss'] / other['pss']:.2f} ({ours['pss'] - other['pss']:+.0f} MB; " +
              ", ".join(f"{n} {ours['by_process'].get(n, 0) - other['by_process'].get(n, 0):+.0f}"
                        for n in sorted(set(ours["by_process"]) | set(other["by_process"]))) + ")")
        if args.maps:
            compare_mappings(b, ours["mapping"], other["mapping"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
