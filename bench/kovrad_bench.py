#!/usr/bin/env python3
"""kovrad's benchmarks (group 7 of scripts/bench): the service's own cost on top of the driver.

  status over HTTP against UFRGetStatus called directly, on the same unpaced vprinter
  a paced 50-item receipt over HTTP against the wire's lower bound, journal commits included
  a replayed key answered from the journal
  16 paced virtual printers printing at once against one
  kovrad's resident memory over 10,000 journaled documents
  the HTTP transport on its own, kovrad's server against the library it replaced: a request,
  idle keep-alive connections, a slow crowd against a client from another address, and
  oversized headers
  the web console showing a 43 MB tape's tail, against a one-line tape
  kovrad's peak memory serving a 43 MB tape against a 1 MB one, in the same process
  64 idle virtual printers' CPU over 10 s against one's

Prints the rows of the table; a missed target is stated, never a failure. Usage:
  kovrad_bench.py BUILD_DIR [--smoke] [NAME...]   NAME: status paced replay many memory
                                                  transport console_tail tape idle, the
                                                  benchmarks to run (all when none)"""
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
chosen = [a for a in sys.argv[2:] if not a.startswith("--")]
work = tempfile.mkdtemp(prefix="kovrad-bench-")
rows = []


def row(figure, measured, target="", met=None):
    rows.append((figure, measured, target, "" if met is None else ("yes" if met else "NO")))


def vprinter(*args, stderr=subprocess.DEVNULL):
    p = subprocess.Popen([os.path.join(build, "vprinter"), *args], stdout=subprocess.PIPE,
                         stderr=stderr)
    return p, p.stdout.readline().decode().strip()


def kovrad(*args, prepare=None):
    lib = os.path.join(work, "libkovrat5.so")
    if not os.path.exists(lib):
        shutil.copy(os.path.join(build, "libkovrat5.so"), lib)
    journal = tempfile.mkdtemp(prefix="j-", dir=work)
    subprocess.run([os.path.join(build, "kovrad"), "--init-journal", "--journal",
                    os.path.join(journal, "journal.db")], check=True, stdout=subprocess.DEVNULL)
    if prepare:
        prepare(os.path.join(journal, "sim"))
    p = subprocess.Popen([os.path.join(build, "kovrad"), *args, "--listen", "127.0.0.1:0",
                          "--lib", lib, "--journal", os.path.join(journal, "journal.db"),
                          "--sim-dir", os.path.join(journal, "sim")],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    p.lines = []  # what it says after its start, read to its end by stop()
    for raw in p.stdout:
        m = re.search(rb"listening on http://127.0.0.1:(\d+)", raw)
        if m:
            p.drain = threading.Thread(target=lambda: p.lines.extend(p.stdout), daemon=True)
            p.drain.start()
            return p, int(m.group(1))
    raise RuntimeError("kovrad did not start")


def stop(p):
    p.send_signal(signal.SIGTERM)
    p.wait(60)
    p.drain.join(10)


def synced_commits(p):
    """(writes, synced commits) of the journal, from what a stopped kovrad said."""
    for line in p.lines:
        m = re.search(rb"the journal took (\d+) writes in (\d+) synced commits", line)
        if m:
            return int(m.group(1)), int(m.group(2))
    raise RuntimeError("kovrad did not say its journal's commits")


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


def switches(pid):
    """Context switches of all of a process's threads so far."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                text = f.read()
        except OSError:
            continue  # a thread that ended meanwhile
        total += sum(int(n) for n in re.findall(r"ctxt_switches:\s+(\d+)", text))
    return total


def timed_calls(http, path, n, expected=200):
    """The times of `n` GETs, each answered `expected`."""
    times = []
    for _ in range(n):
        t = time.perf_counter()
        status, body = http.call("GET", path)
        times.append(time.perf_counter() - t)
        assert status == expected, body
    return times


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
        # Over HTTP: kovrad on the same printer, the same log level; the floor is a request
        # that asks no printer, through the same server, in turn with the status requests.
        k, port = kovrad("--printer", f"bench={pty}")
        http = Http(port)
        wait_ready(http, "bench")
        over, floor, routed = [], [], []
        per = {"/v1/health": [0, 0.0], "/v1/printers/bench/status": [0, 0.0],
               "/v1/printers/none/status": [0, 0.0]}
        block = min(100, n)
        timed_calls(http, "/v1/printers/bench/status", block)  # warm
        # In turns of 100, so that the machine's load weighs on both alike.
        for _ in range(n // block):
            for path, out in (("/v1/health", floor), ("/v1/printers/bench/status", over),
                              ("/v1/printers/none/status", routed)):
                s0, c0 = switches(k.pid), cpu_seconds(k.pid)
                out += timed_calls(http, path, block, 404 if out is routed else 200)
                per[path][0] += switches(k.pid) - s0
                per[path][1] += cpu_seconds(k.pid) - c0
        per = {path: (sw / len(over), cpu / len(over) * 1e6) for path, (sw, cpu) in per.items()}
        stop(k)
    finally:
        vp.terminate()
        vp.wait()
    d, h, f = median_us(direct), median_us(over), median_us(floor)
    sw, cpu = per["/v1/printers/bench/status"]
    fsw, fcpu = per["/v1/health"]
    row("status over HTTP vs direct UFRGetStatus (unpaced)",
        f"HTTP median {h:.0f} µs, direct {d:.0f} µs: overhead {h - d:.0f} µs = "
        f"{(h - d) / f:.2f} x the floor; kovrad {sw:.1f} context switches, CPU {cpu:.0f} µs "
        f"a call ({n} calls each)", "overhead <= 2 x floor", h - d <= 2 * f)
    row("  floor: GET /v1/health through the same server",
        f"median {f:.0f} µs; kovrad {fsw:.1f} context switches, CPU {fcpu:.0f} µs a call")
    rsw, rcpu = per["/v1/printers/none/status"]
    row("  the status route without a printer (404 for an unknown one)",
        f"median {median_us(routed):.0f} µs; kovrad {rsw:.1f} context switches, CPU {rcpu:.0f} µs")
    hand = subprocess.run([os.path.join(build, "kovrad_http_bench"), "handoff", str(n)],
                          capture_output=True, text=True, check=True).stdout.split()
    row("  floor: a job handed to an idle thread and its caller woken",
        f"median {float(hand[1]):.1f} µs, p99 {float(hand[3]):.1f} µs ({n} hand-offs)")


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


def throughput(printers, seconds, paced=True, extra=()):
    """Receipts/s of `printers` virtual printers, a client each, and the journal's (writes,
    synced commits) over the run."""
    ids = ["sim"] if printers == 1 else [f"sim{i}" for i in range(1, printers + 1)]
    k, port = kovrad("--sim", str(printers), *(["--sim-arg", "--baud=19200"] if paced else []), *extra)
    try:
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
        rate = sum(done) / (time.perf_counter() - t)
    finally:
        stop(k)
    return rate, sum(done), synced_commits(k)


def bench_many():
    seconds = 2 if smoke else 8
    one = throughput(1, seconds)[0]
    many = throughput(16, seconds)[0]
    row("16 paced virtual printers at once vs one", f"{many:.2f} vs {one:.2f} receipts/s "
        f"(10 items each): {many / one:.1f}x", ">= 12x", many / one >= 12)


def bench_unpaced():
    seconds = 1 if smoke else 8
    (r16, n16, (w16, c16)), (r64, n64, (w64, c64)) = (throughput(16, seconds, False),
                                                     throughput(64, seconds, False))
    per = c16 / max(n16, 1)
    row("16 busy unpaced virtual printers: synced commits per receipt",
        f"{c16:,} commits for {n16:,} receipts = {per:.3f} ({w16:,} journal writes; one commit "
        f"each would be 2.0)", "<= 0.5", per <= 0.5)
    row("64 vs 16 unpaced virtual printers' receipts/s",
        f"{r64:,.0f} vs {r16:,.0f} receipts/s (10 items each) = {r64 / r16:.2f}x; at 64: "
        f"{c64 / max(n64, 1):.3f} commits per receipt", ">= 1.5x", r64 / r16 >= 1.5)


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


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def transport(kind):
    """One transport's figures: request median, idle CPU, slow crowd, oversized headers."""
    p = subprocess.Popen([os.path.join(build, "kovrad_http_bench"), kind], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE)
    port = int(p.stdout.readline().split()[-1])
    out = {}
    held = []
    try:
        http = Http(port)
        n = 50 if smoke else 2000
        times = []
        for _ in range(n):
            t = time.perf_counter()
            assert http.call("GET", "/v1/health")[0] == 200
            times.append(time.perf_counter() - t)
        out["request"] = median_us(times)
        # 150 kept-alive connections between requests.
        idle = [Http(port) for _ in range(150)]
        for c in idle:
            c.call("GET", "/v1/health")
        time.sleep(0.5)
        seconds = 1 if smoke else 3
        before = cpu_seconds(p.pid)
        time.sleep(seconds)
        out["idle"] = (cpu_seconds(p.pid) - before) / seconds * 100
        for c in idle:
            c.s.close()
        # 170 connections sending a header line every 2 s and 200 silent ones from 127.0.0.1,
        # then a client from 127.0.0.2.
        for i in range(370):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=2)
                if i < 170:
                    s.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                held.append(s)
            except OSError:
                pass
        stop_trickle = threading.Event()

        def trickle():
            k = 0
            while not stop_trickle.wait(2):
                k += 1
                for s in held[:170]:
                    try:
                        s.sendall(f"X-{k}: 1\r\n".encode())
                    except OSError:
                        pass

        th = threading.Thread(target=trickle, daemon=True)
        th.start()
        time.sleep(0.5)
        t = time.perf_counter()
        limit = 30
        try:
            c = socket.socket()
            c.settimeout(limit)
            c.bind(("127.0.0.2", 0))
            c.connect(("127.0.0.1", port))
            c.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            answer = c.recv(4096)
            out["crowd"] = (time.perf_counter() - t) if answer.startswith(b"HTTP/1.1 200") else None
            c.close()
        except OSError:
            out["crowd"] = None
        stop_trickle.set()
        th.join()
        for s in held:
            s.close()
        held = []
        time.sleep(0.5)
        # Four clients at once, each sending 8 KB header lines until refused or 100 MB.
        total = (4 if smoke else 100) * 1024 * 1024
        line = b"X-Long: " + b"a" * 8000 + b"\r\n"

        def flood():
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
                s.sendall(b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                sent = 0
                while sent < total:
                    s.sendall(line)
                    sent += len(line)
                s.close()
            except OSError:
                pass

        floods = [threading.Thread(target=flood) for _ in range(4)]
        for f in floods:
            f.start()
        for f in floods:
            f.join()
        out["headers"] = hwm_kib(p.pid)
        out["total"] = total
    finally:
        for s in held:
            s.close()
        p.stdin.close()
        p.wait(60)
    return out


def bench_transport():
    lib, own = transport("library"), transport("own")

    def crowd(o):
        return f"{o['crowd'] * 1000:,.1f} ms" if o["crowd"] is not None else "no answer in 30 s"

    row("HTTP transport: GET /v1/health, keep-alive",
        f"median {own['request']:.0f} µs; the library it replaced {lib['request']:.0f} µs")
    row("  150 idle keep-alive connections, CPU", f"{own['idle']:.1f} % of a core; the library "
        f"{lib['idle']:.1f} %", "<= 1 %", own["idle"] <= 1)
    row("  a client from 127.0.0.2 behind 170 slow and 200 silent",
        f"answered after {crowd(own)}; the library {crowd(lib)}", "<= 1 s",
        own["crowd"] is not None and own["crowd"] <= 1)
    row(f"  peak RSS after 4 x {own['total'] // 2**20} MB of header lines",
        f"{own['headers']:,} KiB; the library {lib['headers']:,} KiB", "<= 16 MiB",
        own["headers"] <= 16 * 1024)


def tape_line(n):
    return f"Рядок {n:07d}".ljust(37) + "\n"


def write_tape(sim_dir, lines):
    """A tape as a week of tests leaves it: `lines` lines of 43 bytes."""
    os.makedirs(os.path.join(sim_dir, "sim"))
    with open(os.path.join(sim_dir, "sim", "tape.txt"), "w", encoding="utf-8") as f:
        for start in range(0, lines, 10_000):
            f.write("".join(tape_line(n) for n in range(start, min(lines, start + 10_000))))


def bench_console_tail():
    """From opening the console to the tape's last line on screen, for a tape of 43 MB and
    (the floor: page, scripts, first requests) for a tape of one line."""
    if not shutil.which("node") or not os.path.exists("/usr/bin/chromium"):
        raise RuntimeError("node and /usr/bin/chromium are needed (scripts/setup)")
    runs = 1 if smoke else 5
    figures = {}
    for lines in (1, 1_000_000):
        k, port = kovrad("--sim", prepare=lambda d, n=lines: write_tape(d, n))
        try:
            wait_ready(Http(port), "sim")
            out = subprocess.run(["node", os.path.join(os.path.dirname(__file__), "console_tail.mjs"),
                                  str(runs), tape_line(lines - 1).strip(), f"http://127.0.0.1:{port}/"],
                                 capture_output=True, text=True, timeout=600)
            if out.returncode:
                raise RuntimeError(out.stderr.strip()[-400:])
            figures[lines] = json.loads(out.stdout.strip().splitlines()[-1])
        finally:
            stop(k)
    floor, tail = figures[1], figures[1_000_000]
    ratio = tail["medianMs"] / floor["medianMs"]
    row("web console: a 43 MB tape's tail on screen vs a one-line tape",
        f"{tail['medianMs']:.0f} ms vs {floor['medianMs']:.0f} ms = {ratio:.2f}x (median of {runs}); "
        f"{tail['lines']:,} lines kept", "< 1 s", tail["medianMs"] < 1000)
    row("  and still live: a line printed then on screen", f"{tail['liveMs']:.0f} ms "
        f"(one-line tape: {floor['liveMs']:.0f} ms)", "< 1 s", tail["liveMs"] < 1000)



def write_tape_bytes(path, size):
    """A tape of earlier runs: receipts' lines, none alike, `size` bytes at least."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        n = 0
        i = 0
        while n < size:
            block = "".join(f"ЧЕК ПРОДАЖУ № {j}\nХлiб житнiй {j:08d}      24.50 А\nСУМА 24.50\n"
                            for j in range(i, i + 1000)).encode()
            f.write(block)
            n += len(block)
            i += 1000


def bench_tape():
    small, large = 1_000_000, (8_000_000 if smoke else 43_000_000)
    sizes = {"sim1": small, "sim2": large}

    def prepare(sim_dir):
        for printer, size in sizes.items():
            write_tape_bytes(os.path.join(sim_dir, printer, "tape.txt"), size)

    k, port = kovrad("--sim", "2", "--log-level", "1", prepare=prepare)
    try:
        for printer in sizes:
            wait_ready(Http(port), printer)
        figures = {}
        for printer in ("sim1", "sim2", "sim1", "sim2"):  # the second round's are kept
            rss = rss_kib(k.pid)
            try:  # the peak from now on (Linux 4.0 on); else the peak since the start
                with open(f"/proc/{k.pid}/clear_refs", "w") as f:
                    f.write("5")
            except OSError:
                pass
            conn = socket.create_connection(("127.0.0.1", port))
            conn.sendall(f"GET /v1/printers/{printer}/sim/tape HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Connection: close\r\n\r\n".encode())
            t = time.perf_counter()
            received = 0
            head = b""
            while True:
                more = conn.recv(1 << 20)
                if not more:
                    break
                if b"\r\n\r\n" not in head:
                    head += more
                received += len(more)
            elapsed = time.perf_counter() - t
            conn.close()
            size = int(re.search(rb"X-Tape-Size: (\d+)", head, re.I).group(1))
            assert size >= sizes[printer] and received > size, (printer, size, received)
            figures[printer] = (rss, hwm_kib(k.pid), size, elapsed)
    finally:
        stop(k)
    (rss1, peak1, size1, t1), (rss2, peak2, size2, t2) = figures["sim1"], figures["sim2"]
    growth = (peak2 - rss2) - (peak1 - rss1)
    row(f"kovrad peak RSS serving a {size2 / 1e6:.0f} MB tape vs a {size1 / 1e6:.0f} MB one",
        f"peak {peak2:,} vs {peak1:,} KiB = {peak2 / peak1:.3f} (above idle: +{peak2 - rss2:,} vs "
        f"+{peak1 - rss1:,} KiB); {size2 / t2 / 1e6:.0f} MB/s", "flat (<= 1 MiB more)",
        growth <= 1024)


def fill_journal(path, rows, printing):
    """`rows` documents as kovrad writes them (a two-item receipt each), the last `printing`
    of them still printing, as a stop in the middle of them leaves them."""
    import sqlite3
    request = json.dumps(receipt("Start", 2), ensure_ascii=False, sort_keys=True)
    db = sqlite3.connect(path)
    db.executemany(
        "INSERT INTO documents(key, printer, kind, request, state, result, message, accepted_at,"
        " finished_at, accepted_ms, client) VALUES(?, 'sim', 'receipt', ?, 'done', 0, '',"
        " '2026-12-24T10:00:00+02:00', '2026-12-24T10:00:01+02:00', ?, '127.0.0.1')",
        ((f"s-{i}", request, 1_766_563_200_000 + i) for i in range(rows)))
    db.commit()
    db.close()
    interrupt(path, rows, printing)


def interrupt(path, rows, printing):
    import sqlite3
    db = sqlite3.connect(path)
    db.executemany("UPDATE documents SET state='printing' WHERE key=?",
                   ((f"s-{i}",) for i in range(rows - printing, rows)))
    db.commit()
    db.close()


def integrity_check_s(path):
    """The journal's check as kovrad makes it at start: read-only, a 256 KiB page cache."""
    import sqlite3
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    db.execute("PRAGMA cache_size=-256")
    t = time.perf_counter()
    assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    elapsed = time.perf_counter() - t
    db.close()
    return elapsed


def recovery_query_s(path):
    """The start's search for rows still printing, as kovrad runs it, undone again."""
    import sqlite3
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("BEGIN IMMEDIATE")
    t = time.perf_counter()
    db.execute("UPDATE documents SET state='unknown', finished_at='x' WHERE state='printing'")
    elapsed = time.perf_counter() - t
    db.execute("ROLLBACK")
    db.close()
    return elapsed


def start_s(journal, sim_dir):
    """Seconds from kovrad's launch to 'listening', and the rows it found printing."""
    lib = os.path.join(work, "libkovrat5.so")
    if not os.path.exists(lib):
        shutil.copy(os.path.join(build, "libkovrat5.so"), lib)
    t = time.perf_counter()
    p = subprocess.Popen([os.path.join(build, "kovrad"), "--sim", "--listen", "127.0.0.1:0",
                          "--lib", lib, "--journal", journal, "--sim-dir", sim_dir],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    recovered = None
    for raw in p.stdout:
        m = re.search(rb"(\d+) document\(s\) were printing", raw)
        if m:
            recovered = int(m.group(1))
        if b"listening on" in raw:
            break
    elapsed = time.perf_counter() - t
    p.send_signal(signal.SIGTERM)
    p.communicate(timeout=60)
    return elapsed, recovered


def bench_startup():
    sizes = (1_000, 10_000) if smoke else (1_000, 100_000)
    runs = 1 if smoke else 5
    printing = 10
    figures = {}
    for rows in sizes:
        folder = tempfile.mkdtemp(prefix="s-", dir=work)
        journal = os.path.join(folder, "journal.db")
        subprocess.run([os.path.join(build, "kovrad"), "--init-journal", "--journal", journal],
                       check=True, stdout=subprocess.DEVNULL)
        fill_journal(journal, rows, printing)
        starts, checks, queries = [], [], []
        for _ in range(runs + 1):  # the first warms the page cache
            before = integrity_check_s(journal)
            elapsed, recovered = start_s(journal, os.path.join(folder, "sim"))
            assert recovered == printing, f"{recovered} rows found printing, not {printing}"
            interrupt(journal, rows, printing)
            # The check as it ran in the start: the mean of one right before and one after.
            checks.append((before + integrity_check_s(journal)) / 2)
            starts.append(elapsed)
            queries.append(recovery_query_s(journal))
        figures[rows] = (statistics.median(starts[1:] or starts),
                         statistics.median(checks[1:] or checks), os.path.getsize(journal),
                         statistics.median(queries[1:] or queries))
    (small, big) = sizes
    (s1, c1, _, q1), (s2, c2, size2, q2) = figures[small], figures[big]
    apart1, apart2 = s1 - c1, s2 - c2
    row(f"kovrad start-up at {big:,} vs {small:,} documents, apart from the check",
        f"{apart2 * 1000:.1f} vs {apart1 * 1000:.1f} ms = {apart2 / apart1:.2f}x (start-up "
        f"{s2 * 1000:.1f} vs {s1 * 1000:.1f} ms, {printing} rows found printing each time; "
        f"median of {runs})", "flat (<= 1.5x)", apart2 <= apart1 * 1.5)
    row("  of it the search for rows still printing",
        f"{q2 * 1000:.3f} vs {q1 * 1000:.3f} ms = {q2 / q1:.2f}x", "flat (<= 1.5x)",
        q2 <= q1 * 1.5)
    row("  the journal's check at start (integrity_check, page cache warm)",
        f"{(c2 - c1) / (big - small) * 100_000 * 1000:.0f} ms per 100,000 documents "
        f"({c2 * 1000:.1f} ms at {big:,}, {size2 / 1e6:.0f} MB; {c1 * 1000:.1f} ms at {small:,})")


def task_cpu_seconds(pid):
    """CPU time of a process, all its threads, from the scheduler's counts."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def kovrad_and_vprinters_cpu(pid):
    """(kovrad's CPU time, its vprinters')."""
    children = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            children += [int(c) for c in f.read().split()]
    return task_cpu_seconds(pid), sum(task_cpu_seconds(c) for c in children)


def idle_cpu(printers, seconds):
    """Shares of a core of kovrad and of its vprinters, idle for `seconds`."""
    ids = ["sim"] if printers == 1 else [f"sim{i}" for i in range(1, printers + 1)]
    k, port = kovrad("--sim", str(printers))
    try:
        http = Http(port)
        for p in ids:
            wait_ready(http, p)
        http.s.close()  # idle: no client either
        time.sleep(2)  # start-up's last work done
        before, t = kovrad_and_vprinters_cpu(k.pid), time.perf_counter()
        time.sleep(seconds)
        after, wall = kovrad_and_vprinters_cpu(k.pid), time.perf_counter() - t
        return [(a - b) / wall for a, b in zip(after, before)]
    finally:
        stop(k)


def bench_idle():
    seconds = 2 if smoke else 10
    (one, one_vp), (many, many_vp) = idle_cpu(1, seconds), idle_cpu(64, seconds)
    row(f"kovrad's CPU with 64 idle virtual printers vs one, over {seconds} s",
        f"{many * 100:.3f} % vs {one * 100:.3f} % of a core", "< 1 % of a core", many < 0.01)
    row("  the 64 vprinter processes' own CPU meanwhile",
        f"{many_vp * 100:.3f} % of a core (one: {one_vp * 100:.3f} %)")


try:
    for b in (bench_status, bench_paced, bench_replay, bench_many, bench_unpaced, bench_startup,
              bench_memory, bench_transport,
              bench_console_tail, bench_tape, bench_idle):
        if chosen and b.__name__[len("bench_"):] not in chosen:
            continue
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
