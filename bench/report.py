#!/usr/bin/env python3
"""Prints the benchmark table from what scripts/bench collected: Google Benchmark's JSON
(groups 1 to 3), the memory run's JSON (group 4) and strace's record of the system-call run
(group 5). Every figure comes from those files; nothing here is a measurement of its own."""

import argparse
import json
import math
import os
import platform
import re
import subprocess
import sys


def load_benchmarks(path):
    with open(path) as f:
        data = json.load(f)
    return data.get("benchmarks", []), data.get("context", {})


class Runs:
    def __init__(self, runs):
        self.runs = runs

    def get(self, prefix):
        for r in self.runs:
            if r.get("run_type", "iteration") != "iteration":
                continue
            if r["name"] == prefix or r["name"].startswith(prefix + "/"):
                if r.get("error_occurred"):
                    raise RuntimeError(r["name"] + ": " + r.get("error_message", "failed"))
                return r
        raise KeyError(prefix)


def seconds(run, key):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
    return run[key] * scale


def rate(x):
    if x >= 100:
        return f"{x:,.0f}"
    return f"{x:,.1f}"


def us(x):
    return f"{x:.2f} µs" if x < 10 else f"{x:.1f} µs"


class Table:
    def __init__(self):
        self.rows = []
        self.broken = False

    def add(self, group, figure, measured, target="", met=None):
        self.rows.append((str(group), figure, measured, target,
                          "" if met is None else ("yes" if met else "NO")))

    def fail(self, group, figure, reason, broken=True):
        """A figure that could not be measured; `broken` when the driver or a benchmark failed
        rather than a tool being missing."""
        self.rows.append((str(group), figure, "not measured: " + reason, "", "NO"))
        self.broken = self.broken or broken

    def render(self):
        # The measured text is the long one: it goes last.
        cols = (0, 1, 4, 3, 2)
        head = ("#", "figure", "measured", "target", "met")
        widths = [max(len(r[i]) for r in self.rows + [head]) for i in range(5)]
        line = lambda r: "  ".join(r[i].ljust(widths[i]) for i in cols).rstrip()
        out = [line(head), "  ".join("-" * widths[i] for i in cols)]
        last = None
        for r in self.rows:
            if last is not None and r[0] != last:
                out.append("")
            out.append(line(r))
            last = r[0]
        return "\n".join(out)


def group1(t, runs):
    def status(name, level, target=None):
        r = runs.get(f"memory/{name}/log:{level}")
        per_s = 1.0 / seconds(r, "real_time")
        cpu = seconds(r, "cpu_time") * 1e6
        return per_s, cpu

    for level, target in ((-1, 500000), (1, None), (2, 200000)):
        label = f"status exchange in memory, log {level}" + (" (hex dumps)" if level == 2 else "")
        try:
            per_s, cpu = status("status_exchange", level)
            t.add(1, label, f"{rate(per_s)}/s, CPU {us(cpu)} each",
                  f">= {target:,}/s" if target else "", per_s >= target if target else None)
        except (KeyError, RuntimeError) as e:
            t.fail(1, label, str(e))
    for level in (-1, 1, 2):
        label = f"UFRGetStatus in memory, log {level}"
        try:
            per_s, cpu = status("UFRGetStatus", level)
            note = "" if level < 0 else " (one log flush to disk per call)"
            t.add(1, label, f"{rate(per_s)}/s, CPU {us(cpu)} each{note}")
        except (KeyError, RuntimeError) as e:
            t.fail(1, label, str(e))
    try:
        r = runs.get("memory/receipt/log:2/items:100")
        wall = seconds(r, "real_time")
        ex = r.get("exchanges", 0)
        t.add(1, "100-item receipt in memory, log 2",
              f"{rate(1 / wall)} receipts/s ({ex:.0f} exchanges, {rate(ex / wall)} exchanges/s),"
              f" CPU {seconds(r, 'cpu_time') * 1e3:.3f} ms each")
    except (KeyError, RuntimeError) as e:
        t.fail(1, "100-item receipt in memory", str(e))
    try:
        r = runs.get("memory/startup/log:2")
        t.add(1, "start-up (UFRInit) in memory, log 2",
              f"{seconds(r, 'real_time') * 1e6:.0f} µs wall, CPU {seconds(r, 'cpu_time') * 1e6:.0f} µs"
              f" ({r.get('exchanges', 0):.0f} exchanges)")
    except (KeyError, RuntimeError) as e:
        t.fail(1, "start-up in memory", str(e))
    try:
        r = runs.get("memory/printer_alone")
        t.add(1, "of which the virtual printer and memory port",
              f"CPU {us(seconds(r, 'cpu_time') * 1e6)} per status exchange")
    except (KeyError, RuntimeError) as e:
        t.fail(1, "virtual printer alone", str(e))


def group2(t, runs):
    try:
        r = runs.get("pty/status_exchange/log:2")
        per_s = 1.0 / seconds(r, "real_time")
        t.add(2, "status exchanges over the pty, log 2",
              f"{rate(per_s)}/s, driver CPU {us(seconds(r, 'cpu_time') * 1e6)} each",
              ">= 10,000/s", per_s >= 10000)
        p50, p99 = r["gap_p50_us"], r["gap_p99_us"]
        t.add(2, "  reply's last byte to next frame (status loop)",
              f"median {us(p50)}, p99 {us(p99)} ({r['gaps']:,.0f} gaps)", "median < 50 µs", p50 < 50)
    except (KeyError, RuntimeError) as e:
        t.fail(2, "status exchanges over the pty", str(e))
    try:
        r = runs.get("pty/receipt/log:2/items:100")
        wall = seconds(r, "real_time")
        ex = r["exchanges"]
        t.add(2, "100-item receipt over the pty, log 2",
              f"{rate(ex / wall)} exchanges/s ({1 / wall:,.1f} receipts/s)")
        p50, p99 = r["gap_p50_us"], r["gap_p99_us"]
        t.add(2, "  reply's last byte to next frame (in receipts)",
              f"median {us(p50)}, p99 {us(p99)} ({r['gaps']:,.0f} gaps)", "median < 50 µs", p50 < 50)
    except (KeyError, RuntimeError) as e:
        t.fail(2, "100-item receipt over the pty", str(e))
    try:
        r = runs.get("pty/UFRGetStatus/log:2")
        t.add(2, "UFRGetStatus over the pty, log 2",
              f"{rate(1 / seconds(r, 'real_time'))} calls/s (one log flush to disk per call)")
    except (KeyError, RuntimeError) as e:
        t.fail(2, "UFRGetStatus over the pty", str(e))


def group3(t, runs):
    for prefix, label in (("paced/receipt", "receipt"), ("paced/startup", "start-up (UFRInit)")):
        try:
            r = runs.get(prefix)
            name = label
            if prefix == "paced/receipt":
                items = re.search(r"items:(\d+)", r["name"])
                name = f"{items.group(1) if items else '?'}-item receipt, discounts, payments"
            ratio, share = r["wall_over_wire"], r["cpu_over_wall"]
            t.add(3, f"19200 baud: {name}",
                  f"wall {r['wall_s'] * 1e3:,.1f} ms / wire {r['wire_s'] * 1e3:,.1f} ms"
                  f" ({r['bytes']:,.0f} bytes, {r['exchanges']:.0f} exchanges) = {ratio:.4f}",
                  "<= 1.01", ratio <= 1.01)
            extra = (r["wall_s"] - r["wire_s"]) * 1e3
            t.add(3, "  where the time over the wire's went",
                  f"{extra:.2f} ms: driver before 1st frame {r['before_first_frame_ms']:.2f},"
                  f" between exchanges {r['gaps_ms']:.2f}, after last byte (result, log flush)"
                  f" {r['after_last_byte_ms']:.2f}; line and printer {r['line_late_ms']:.2f}")
            t.add(3, "  driver CPU / wall",
                  f"{share * 100:.2f} % ({share * r['wall_s'] * 1e3:.2f} ms CPU,"
                  f" {r['cpu_per_received_byte_us']:.1f} µs per byte received)", "<= 1 %",
                  share <= 0.01)
        except (KeyError, RuntimeError) as e:
            t.fail(3, "19200 baud: " + label, str(e))


def machine_floors(t, runs):
    try:
        r = runs.get("machine/pty_round_trip")
        t.add(6, "pty round trip of a byte between two processes",
              f"median {us(r['rtt_p50_us'])}, p99 {us(r['rtt_p99_us'])},"
              f" CPU {us(seconds(r, 'cpu_time') * 1e6)} per round trip")
    except (KeyError, RuntimeError) as e:
        t.fail(6, "pty round trip", str(e))
    try:
        r = runs.get("machine/pty_paced_reader")
        t.add(6, "a bare reader of bytes arriving at 19200 baud",
              f"CPU {us(r['reader_cpu_per_byte_us'])} per byte; a byte reaches it"
              f" {us(r['late_p50_us'])} after its time (median), {us(r['late_p99_us'])} (p99)")
    except (KeyError, RuntimeError) as e:
        t.fail(6, "paced pty reader", str(e))
    try:
        r = runs.get("machine/log_flush/bytes:4096")
        t.add(6, "open, append 4 KiB, fsync, close in the log folder",
              f"median {us(r['p50_us'])}, p99 {us(r['p99_us'])}")
    except (KeyError, RuntimeError) as e:
        t.fail(6, "file flush", str(e))


def group4(t, path):
    try:
        with open(path) as f:
            m = json.loads(f.read().strip().splitlines()[-1])
    except (OSError, ValueError, IndexError) as e:
        t.fail(4, "memory", f"no result ({e})")
        return
    growth = m["peak_rss_total_kib"] - m["peak_rss_first_kib"]
    t.add(4, f"peak RSS after {m['receipts_first']:,} / {m['receipts_total']:,} receipts, log 2",
          f"{m['peak_rss_first_kib']:,} / {m['peak_rss_total_kib']:,} KiB: growth {growth:,} KiB"
          f" ({m['items_per_receipt']} items each, {m['seconds']:.1f} s)", "<= 256 KiB",
          growth <= 256)
    largest = m["largest_operation_log"]
    bound = int(math.ceil(largest / 4096.0)) * 4096
    cap = m["log_capacity"]
    t.add(4, "  log buffer capacity after them",
          f"{cap:,} bytes; largest operation's log {largest:,} bytes, rounded up {bound:,}",
          "<= rounded-up largest", cap <= bound)


LOG_CALLS = ("openat", "lseek", "write", "fsync", "close")


def group5(t, path, repeats_hint):
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError as e:
        t.fail(5, "system calls per document", f"no strace record ({e})", broken=False)
        return
    docs = {}
    current = None
    calls = []
    for line in lines:
        m = re.match(r"^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\w+)", line)
        if not m:
            continue
        name, args, result = m.group(1), m.group(2), m.group(3)
        marker = re.search(r'"kovra-bench (begin|end) (\w+)(?: (\d+))?"', args) \
            if name == "write" else None
        if marker:
            if marker.group(1) == "begin":
                current, calls = marker.group(2), []
            elif current == marker.group(2):
                exchanges = int(marker.group(3)) if marker.group(3) else None
                docs.setdefault(current, []).append((calls, exchanges))
                current = None
            continue
        if current is not None:
            calls.append((name, args, result))
    if not docs:
        t.fail(5, "system calls per document", "no marked document in the strace record")
        return
    labels = {"receipt": "50-item receipt", "status": "UFRGetStatus", "unfiscal": "10-line text"}
    for kind, runs in docs.items():
        per_doc = sum(len(c) for c, _ in runs) / len(runs)
        ok = all(follows_log_pattern(c, x) for c, x in runs)
        counts = {}
        for c, _ in runs:
            for name, _, _ in c:
                counts[name] = counts.get(name, 0) + 1
        detail = ", ".join(f"{n} {counts[n] / len(runs):g}" for n in sorted(counts, key=order))
        known = [x for _, x in runs if x is not None]
        if known:
            detail += f"; {sum(known) / len(known):g} exchanges"
        t.add(5, f"system calls: {labels.get(kind, kind)}, log 2",
              f"{per_doc:g} per document ({detail}; {len(runs)} documents)",
              "open, seek, <= 1 append per exchange + 1, fsync, close", ok)


def order(name):
    return LOG_CALLS.index(name) if name in LOG_CALLS else len(LOG_CALLS)


def follows_log_pattern(calls, exchanges):
    """One open of the text log, one seek, its appends (at most one per exchange and one at
    the end), one fsync and one close, and nothing else."""
    if len(calls) < 5:
        return False
    name, args, fd = calls[0]
    if name != "openat" or not re.search(r'\.LOG"', args) or "XML.LOG" in args:
        return False
    middle = calls[1:-2]
    if [c[0] for c in calls[-2:]] != ["fsync", "close"]:
        return False
    if not all(c[1].startswith(fd + ",") or c[1] == fd for c in calls[1:]):
        return False
    names = [c[0] for c in middle]
    writes = len(names) - 1
    if exchanges is not None and writes > exchanges + 1:
        return False
    return names[:1] == ["lseek"] and names.count("lseek") == 1 and \
        all(n == "write" for n in names[1:]) and len(names) >= 2


def machine():
    facts = []
    try:
        with open("/proc/cpuinfo") as f:
            model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
        facts.append(f"{model}, {os.cpu_count()} cores")
    except OSError:
        pass
    try:
        with open("/proc/meminfo") as f:
            kb = int(next(l for l in f if l.startswith("MemTotal")).split()[1])
        facts.append(f"{kb / 1048576:.0f} GiB")
    except (OSError, StopIteration):
        pass
    try:
        hv = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        m = re.search(r"Hypervisor vendor:\s*(\S+)", hv)
        if m:
            facts.append(f"virtual machine ({m.group(1)})")
    except OSError:
        pass
    osname = platform.system() + " " + platform.release()
    try:
        with open("/etc/os-release") as f:
            pretty = next((l.split("=", 1)[1].strip().strip('"') for l in f
                           if l.startswith("PRETTY_NAME")), "")
        osname = f"{pretty}, kernel {platform.release()}"
    except OSError:
        pass
    facts.append(osname)
    try:
        cc = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout
        facts.append(cc.splitlines()[0])
    except (OSError, IndexError):
        pass
    return "; ".join(facts)


def log_filesystem():
    tmp = os.environ.get("TMPDIR") or "/tmp"
    try:
        out = subprocess.run(["df", "-T", tmp], capture_output=True, text=True).stdout.splitlines()
        fields = out[1].split()
        return f"{tmp} on {fields[1]} ({fields[0]})"
    except (OSError, IndexError):
        return tmp


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--memory", required=True)
    ap.add_argument("--strace", required=True)
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()

    t = Table()
    try:
        runs, _ = load_benchmarks(a.bench)
    except (OSError, ValueError) as e:
        runs = []
        print(f"report: no Google Benchmark results ({e})", file=sys.stderr)
    runs = Runs(runs)
    group1(t, runs)
    group2(t, runs)
    group3(t, runs)
    group4(t, a.memory)
    group5(t, a.strace, 0)
    machine_floors(t, runs)

    print("KOVRA-T5 driver benchmarks" + ("  [SMOKE RUN: the figures mean nothing]" if a.smoke else ""))
    print("machine: " + machine())
    print("logs in: " + log_filesystem())
    print()
    print(t.render())
    print()
    print("group 6 is this machine without the driver: the floors the figures above stand on.")
    misses = [r for r in t.rows if r[4] == "NO"]
    print()
    print(f"targets: {sum(1 for r in t.rows if r[4] == 'yes')} met, {len(misses)} missed")
    # A missed target is a figure, never a failure; a benchmark that could not run is.
    return 1 if t.broken else 0


if __name__ == "__main__":
    sys.exit(main())
