#!/usr/bin/env python3
"""Start-up benchmark of the program against a bare WebKitGTK window loading the same files.

Starts each program N times (alternating) on one Xvfb display and prints the medians of:
process start to the page's load-finished, the kx("state") round trip from the page to the
engine and back, and the proportional memory (PSS) of each whole process tree.

    app_startup.py --app PROGRAM --bare BARE_PROGRAM [--runs N]

Run it under xvfb-run (the generated wrapper in the build folder does).
"""
import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LOAD_GOAL_RATIO = 1.1
PSS_GOAL_MB = 350.0


def tree_of(root_pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_mb(root_pid):
    total_kb = 0
    for pid in tree_of(root_pid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total_kb += int(line.split()[1])
                        break
        except OSError:
            continue
    return total_kb / 1024.0


def run_once(command, env, wanted, timeout_s):
    """Starts the command, waits for each wanted line prefix in order, returns
    ({prefix: (seconds since start, rest of line)}, PSS in MB) and ends the whole tree."""
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    seen = {}
    buffer = b""
    try:
        deadline = started + timeout_s
        while len(seen) < len(wanted) and time.monotonic() < deadline:
            ready, _, _ = select.select([process.stdout], [], [], 0.05)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                text = line.decode(errors="replace")
                for prefix in wanted:
                    if prefix not in seen and text.startswith(prefix):
                        seen[prefix] = (time.monotonic() - started, text[len(prefix):].strip())
        memory = None
        if len(seen) == len(wanted):
            time.sleep(1.0)  # let the tree settle after the page's first work
            memory = pss_mb(process.pid)
        return seen, memory
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        time.sleep(0.3)  # the abstract socket and the display resources go with the process


def median(values):
    return statistics.median(values) if values else float("nan")


def spread(values, form=".0f"):
    """min / median / max of the figures."""
    if not values:
        return "none"
    return f"min {min(values):{form}}, median {median(values):{form}}, max {max(values):{form}}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=60.0)
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("app_startup: needs a display; run it under xvfb-run")

    scratch = tempfile.mkdtemp(prefix="app-startup-")
    results = {"app": {"load": [], "rtt": [], "pss": [], "failed": 0},
               "bare": {"load": [], "pss": [], "failed": 0}}
    ratios = []
    try:
        for run in range(options.runs):
            home = os.path.join(scratch, f"home-{run}")
            os.makedirs(home)
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_CACHE_HOME=os.path.join(home, ".cache"), CORVANTA_PROBE="1")
            # A local catalog address that does not exist: no network during the benchmark.
            app = [options.app, "--catalog", os.path.join(scratch, "no-catalog")]

            def run_app():
                seen, memory = run_once(app, env, ["probe load-finished", "probe kx-state"], options.timeout)
                if len(seen) != 2:
                    results["app"]["failed"] += 1
                    return None
                results["app"]["load"].append(seen["probe load-finished"][0] * 1000.0)
                results["app"]["rtt"].append(float(seen["probe kx-state"][1]))
                results["app"]["pss"].append(memory)
                return results["app"]["load"][-1], memory

            def run_bare():
                seen, memory = run_once([options.bare], env, ["load-finished"], options.timeout)
                if len(seen) != 1:
                    results["bare"]["failed"] += 1
                    return None
                results["bare"]["load"].append(seen["load-finished"][0] * 1000.0)
                results["bare"]["pss"].append(memory)
                return results["bare"]["load"][-1], memory

            # Who goes first flips every pair, so that a warm cache or a change in load favours neither.
            if run % 2 == 0:
                app_figures, bare_figures = run_app(), run_bare()
            else:
                bare_figures, app_figures = run_bare(), run_app()
            if app_figures and bare_figures:
                ratios.append(app_figures[0] / bare_figures[0])
            app_line = f"{app_figures[0]:.0f} ms, {app_figures[1]:.0f} MB" if app_figures else "failed"
            bare_line = f"{bare_figures[0]:.0f} ms, {bare_figures[1]:.0f} MB" if bare_figures else "failed"
            print(f"run {run + 1}/{options.runs}: app {app_line}; bare {bare_line}", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    app, bare = results["app"], results["bare"]
    load_app, load_bare = median(app["load"]), median(bare["load"])
    pss_app, pss_bare = median(app["pss"]), median(bare["pss"])
    ratio = median(ratios)
    print()
    print(f"runs: {options.runs} interleaved pairs; failed: app {app['failed']}, bare {bare['failed']}; load {os.getloadavg()[0]:.2f}")
    print(f"load-finished, process start to page loaded (ms): app {spread(app['load'])}; bare WebKitGTK {spread(bare['load'])}")
    print(f"ratio app / bare per pair: {spread(ratios, '.2f')}")
    print(f"kx(\"state\") round trip, page to engine and back (median of medians): {median(app['rtt']):.2f} ms")
    print(f"PSS of the whole process tree (median): app {pss_app:.0f} MB, bare WebKitGTK {pss_bare:.0f} MB")
    print(f"goal load-finished <= {LOAD_GOAL_RATIO}x bare: {'met' if ratio <= LOAD_GOAL_RATIO else 'missed'}")
    print(f"goal PSS <= {PSS_GOAL_MB:.0f} MB: {'met' if pss_app <= PSS_GOAL_MB else 'missed'}")
    return 0 if app["load"] and bare["load"] else 1


if __name__ == "__main__":
    sys.exit(main())
