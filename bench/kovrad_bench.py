#!/usr/bin/env python3
"""kovrad's benchmarks (group 7 of scripts/bench): the service's own cost on top of the driver.

  status over HTTP against UFRGetStatus called directly, on the same unpaced vprinter
  a paced 50-item receipt over HTTP against the wire's lower bound, journal commits included
  a replayed key answered from the journal
  16 paced virtual printers printing at once against one
  kovrad's resident memory over 10,000 journaled documents

Prints the rows of the table; a missed target is stated, never a failure. Usage:
  kovrad_bench.py BUILD_DIR [--smoke]"""
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build = os.path.abspath(sys.argv[1])
smoke = "--smoke" in sys.argv
work = tempfile.mkdtemp(prefix="kovrad-bench-")
rows = []


def row(figure, measured, target="", met=None):
    rows.append((figure, measured, target, "" if met is None else ("yes" if met else "NO")))


def vprinter(*args, stderr=subprocess.DEVNULL):
    p = subprocess.Popen([os.path.join(build, "vprinter"), *args], stdout=subprocess.PIPE,
                         stderr=stderr)
    return p, p.stdout.readline().decode().strip()


def kovrad(*args):
    lib = os.path.join(work, "libkovrat5.so")
    if not os.path.exists(lib):
        shutil.copy(os.path.join(build, "libkovrat5.so"), lib)
    journal = tempfile.mkdtemp(prefix="j-", dir=work)
    subprocess.run([os.path.join(build, "kovrad"), "--init-journal", "--journal",
                    os.path.join(journal, "journal.db")], check=True, stdout=subprocess.DEVNULL)
    p = subprocess.Popen([os.path.join(build, "kovrad"), *args, "--listen", "127.0.0.1:0",
                          "--lib", lib, "--journal", os.path.join(journal, "journal.db"),
                          "--sim-dir", os.path.join(journal, "sim")],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    for raw in p.stdout:
        m = re.search(rb"listening on http://127.0.0.1:(\d+)", raw)
        if m:
            threading.Thread(target=lambda: [None for _ in p.stdout], daemon=True).start()
            return p, int(m.group(1))
    raise RuntimeError("kovrad did not start")


def stop(p):
    p.send_signal(signal.SIGTERM)
    p.wait(60)


class Http:
    """A lean keep-alive HTTP/1.1 client, so that the client's own cost stays small."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def call(self, method, path, body=None, key=None):
        data = b"" if body is None else json.dumps(body).encode()
        head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        if key:
            head += f"Idempotency-Key: {key}\r\n"
        if body is not None:
            head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
        self.s.sendall(head.encode() + b"\r\n" + data)
        while b"\r\n\r\n" not in self.buf:
            more = self.s.recv(65536)
            if not more:
                raise RuntimeError("kovrad closed the connection")
            self.buf += more
        header, self.buf = self.buf.split(b"\r\n\r\n", 1)
        length = int(re.search(rb"Content-Length: (\d+)", header).group(1))
        while len(self.buf) < length:
            self.buf += self.s.recv(65536)
        payload, self.buf = self.buf[:length], self.buf[length:]
        status = int(header.split(b" ", 2)[1])
        return status, json.loads(payload)


def wait_ready(http, printer, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if http.call("GET", f"/v1/printers/{printer}")[1]["state"] == "ready":
            return
        time.sleep(0.02)
    raise RuntimeError(f"{printer} did not start")


def receipt(name, items):
    return {"operator": "Олена Коваль",
            "items": [{"name": f"{name} товар {i}", "price": 1250 + i, "quantity": 1000 + i % 3 * 1000,
                       "tax": i % 4, "code": 100 + i,
                       **({"discounts": [{"name": "Акцiя", "amount": -100}]} if i % 5 == 4 else {})}
                      for i in range(items)],
            "discounts": [{"name": "Картка", "amount": -200}],
            "payments": [{"type": 1, "amount": 1000}, {"type": 0, "amount": 10_000_000}]}


def median_us(samples):
    return statistics.median(samples) * 1e6


def bench_status():
    n = 50 if smoke else 2000
    vp, pty = vprinter()
    try:
        # Directly: the driver in this process, through its export.
        lib = ctypes.CDLL(os.path.join(work, "libkovrat5.so") if os.path.exists(
            os.path.join(work, "libkovrat5.so")) else shutil.copy(
            os.path.join(build, "libkovrat5.so"), os.path.join(work, "libkovrat5.so")))
        params = (f'<Parameters><Parameter Name="Port" StringValue="{pty}"/>'
                  '<Parameter Name="LogLevel" IntegerValue="2"/></Parameters>').encode()
        assert lib.UFRInit(77, params, None, 0) == 0
        record = ctypes.create_string_buffer(80)
        direct = []
        for _ in range(n):
            t = time.perf_counter()
            lib.UFRGetStatus(77, record, 0x8000)
            direct.append(time.perf_counter() - t)
        lib.UFRDone(77)
        # Over HTTP: kovrad on the same printer, the same log level.
        k, port = kovrad("--printer", f"bench={pty}")
        http = Http(port)
        wait_ready(http, "bench")
        over = []
        for _ in range(n):
            t = time.perf_counter()
            status, body = http.call("GET", "/v1/printers/bench/status")
            over.append(time.perf_counter() - t)
            assert status == 200 and body["result"] == 0, body
        stop(k)
    finally:
        vp.terminate()
        vp.wait()
    d, h = median_us(direct), median_us(over)
    row("status over HTTP vs direct UFRGetStatus (unpaced)", f"HTTP median {h:.0f} µs, direct {d:.0f} µs: "
        f"overhead {h - d:.0f} µs ({n} calls each)", "overhead median <= 300 µs", h - d <= 300)


def wire_bytes(log_path, start):
    """The bytes on the line as the driver's log shows them at level 2 ('<' sent, '>' read).
    The log masks a password's bytes as '**': they are on the line all the same."""
    count = 0
    with open(log_path, "rb") as f:
        f.seek(start)
        for line in f:
            m = re.match(rb"[<> ] ((?:(?:[0-9A-F]{2}|\*\*) ?)+)\r?$", line)  # "  " continues a dump
            if m:
                count += len(m.group(1).split())
    return count


def driver_span(log_path, start):
    """Seconds from the driver's first stamped log line of a call to its last."""
    with open(log_path, "rb") as f:
        f.seek(start)
        text = f.read().decode("utf-8", "replace")
    stamps = re.findall(r"\d\d\.\d\d\.\d\d (\d\d):(\d\d):(\d\d)\.(\d{3})", text)
    seconds = [int(h) * 3600 + int(m) * 60 + int(s) + int(ms) / 1000 for h, m, s, ms in stamps]
    return seconds[-1] - seconds[0]


def bench_paced():
    vp, pty = vprinter("--baud", "19200")
    try:
        k, port = kovrad("--printer", f"paced={pty}")
        log = os.path.join(work, "libkovrat5(1).LOG")
        http = Http(port)
        wait_ready(http, "paced")
        ratios = []
        for run in range(1 if smoke else 3):
            start = os.path.getsize(log)
            t = time.perf_counter()
            status, body = http.call("POST", "/v1/printers/paced/receipt", receipt("Paced", 50),
                                     key=f"paced-{run}")
            wall = time.perf_counter() - t
            assert status == 200 and body["state"] == "done", body
            n = wire_bytes(log, start)
            ratios.append((wall / (n * 10 / 19200), wall, n, driver_span(log, start)))
        stop(k)
    finally:
        vp.terminate()
        vp.wait()
    ratio, wall, n, span = sorted(ratios)[len(ratios) // 2]
    row("19200 baud: 50-item receipt over HTTP, journaled",
        f"wall {wall * 1000:,.1f} ms / wire {n * 10 / 19.2:,.1f} ms ({n:,} bytes) = {ratio:.4f} "
        f"(median of {len(ratios)})", "<= 1.01", ratio <= 1.01)
    row("  of which outside the driver's call (HTTP, checks, journal)",
        f"{(wall - span) * 1000:.1f} ms; the driver's call {span * 1000:,.1f} ms = "
        f"{span / (n * 10 / 19200):.4f} of the wire (its log's stamps, 1 ms steps)")


def bench_replay():
    n = 50 if smoke else 2000
    k, port = kovrad("--sim")
    try:
        http = Http(port)
        wait_ready(http, "sim")
        body = receipt("Replay", 3)
        assert http.call("POST", "/v1/printers/sim/receipt", body, key="replay-1")[1]["state"] == "done"
        times = []
        for _ in range(n):
            t = time.perf_counter()
            status, out = http.call("POST", "/v1/printers/sim/receipt", body, key="replay-1")
            times.append(time.perf_counter() - t)
            assert out["replayed"], out
    finally:
        stop(k)
    m = median_us(times)
    row("replayed key answered from the journal", f"median {m:.0f} µs, p99 "
        f"{sorted(times)[int(len(times) * 0.99)] * 1e6:.0f} µs ({n} replays)", "median <= 1 ms", m <= 1000)


def throughput(printers, seconds):
    ids = ["sim"] if printers == 1 else [f"sim{i}" for i in range(1, printers + 1)]
    k, port = kovrad("--sim", str(printers), "--sim-arg", "--baud=19200")
    try:
        wait_ready(Http(port), ids[-1])
        for p in ids:
            wait_ready(Http(port), p)
        done = [0] * printers
        deadline = time.time() + seconds

        def run(i):
            http = Http(port)
            n = 0
            while time.time() < deadline:
                status, out = http.call("POST", f"/v1/printers/{ids[i]}/receipt",
                                        receipt(f"T{i}", 10), key=f"t-{printers}-{i}-{n}")
                assert status == 200 and out["state"] == "done", out
                n += 1
            done[i] = n

        t = time.perf_counter()
        threads = [threading.Thread(target=run, args=(i,)) for i in range(printers)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        return sum(done) / (time.perf_counter() - t)
    finally:
        stop(k)


def bench_many():
    seconds = 2 if smoke else 8
    one = throughput(1, seconds)
    many = throughput(16, seconds)
    row("16 paced virtual printers at once vs one", f"{many:.2f} vs {one:.2f} receipts/s "
        f"(10 items each): {many / one:.1f}x", ">= 12x", many / one >= 12)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def bench_memory():
    total = 300 if smoke else 10_000
    warm = 100 if smoke else 1_000  # caches and the journal's pages have filled by then
    k, port = kovrad("--sim", "--log-level", "1")
    try:
        http = Http(port)
        wait_ready(http, "sim")
        marks = {}
        t = time.perf_counter()
        for i in range(1, total + 1):
            body = {"lines": [f"Документ {i}"], "cut": True} if i % 2 else receipt(f"M{i}", 2)
            kind = "text" if i % 2 else "receipt"
            status, out = http.call("POST", f"/v1/printers/sim/{kind}", body, key=f"mem-{i}")
            assert status == 200 and out["state"] == "done", out
            if i in (warm, total):
                marks[i] = rss_kib(k.pid)
        elapsed = time.perf_counter() - t
    finally:
        stop(k)
    growth = marks[total] - marks[warm]
    row(f"kovrad RSS after {warm:,} / {total:,} journaled documents",
        f"{marks[warm]:,} / {marks[total]:,} KiB: growth {growth:,} KiB ({elapsed:.0f} s)",
        "flat (growth <= 1 MiB)", growth <= 1024)


try:
    for b in (bench_status, bench_paced, bench_replay, bench_many, bench_memory):
        try:
            b()
        except Exception as e:  # a benchmark that cannot run is a failure of the run
            print(f"kovrad_bench: {b.__name__}: {e}", file=sys.stderr)
            raise
finally:
    shutil.rmtree(work, ignore_errors=True)

width = max(len(r[0]) for r in rows)
for figure, measured, target, met in rows:
    print(f"7  {figure:<{width}}  {met:<3}  {target:<26}  {measured}")
