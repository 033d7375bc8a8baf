"""Runs kovrad for a test: a private folder (journal, a copy of the driver, the virtual
printers' tapes), an ephemeral port, and a small HTTP client that shows every status."""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

BUILD = os.environ.get("KOVRAD_BUILD", "")
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CONTRACT = os.path.join(ROOT, "docs", "openapi.json")
CONTRACT_CHECK = os.path.join(ROOT, "service", "tests", "contract", "check.mjs")


def build_file(name):
    return os.path.join(BUILD, name)


class ContractCheck:
    """Every answer the tests get, checked against kovrad's OpenAPI contract (docs/openapi.json)
    by the node validator in contract/, so that the contract cannot drift from what kovrad
    answers: an undeclared status, header or field fails the test that met it."""

    def __init__(self):
        self.lock = threading.Lock()
        self.proc = None

    def check(self, method, path, status, headers, body):
        if os.environ.get("KOVRAD_WRITE_OPENAPI"):
            return  # the contract is being written again from kovrad itself
        answer = json.dumps({"method": method, "path": path, "status": status,
                             "headers": headers, "body": body}) + "\n"
        with self.lock:
            if self.proc is None or self.proc.poll() is not None:
                self.proc = subprocess.Popen(["node", CONTRACT_CHECK, "answers", CONTRACT],
                                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             text=True, encoding="utf-8")
            self.proc.stdin.write(answer)
            self.proc.stdin.flush()
            verdict = self.proc.stdout.readline()
        if not verdict:
            raise AssertionError("the contract's check did not answer (npm ci in "
                                 "service/tests/contract?)")
        verdict = json.loads(verdict)
        if not verdict["ok"]:
            raise AssertionError("the answer breaks the contract:\n" +
                                 "\n".join(verdict["problems"]))


CONTRACT_CHECKS = ContractCheck()


class Client:
    """HTTP to a running kovrad."""

    def __init__(self, port=None):
        self.port = port
        self.headers = {}  # sent with every request that names none of its own

    def request(self, method, path, body=None, headers=None, timeout=60):
        """(status, headers dict with lower-case names, parsed JSON or text)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        hdrs = dict(self.headers if headers is None else headers)
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            hdrs.setdefault("Content-Type", "application/json")
        elif isinstance(body, str):
            body = body.encode()
        conn.request(method, path, body=body, headers=hdrs)
        res = conn.getresponse()
        data = res.read()
        conn.close()
        out_headers = {k.lower(): v for k, v in res.getheaders()}
        CONTRACT_CHECKS.check(method, path, res.status, out_headers,
                              data.decode("utf-8", "replace"))
        if out_headers.get("content-type", "").startswith("application/json"):
            return res.status, out_headers, json.loads(data)
        return res.status, out_headers, data.decode("utf-8", "replace")

    def stream(self, path, headers=None, timeout=10):
        """(connection, response) of a GET whose body goes on (an event stream): its status and
        headers are checked against the contract, its body is the caller's to read."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        conn.request("GET", path, headers=dict(self.headers if headers is None else headers))
        res = conn.getresponse()
        CONTRACT_CHECKS.check("GET", path, res.status, {k.lower(): v for k, v in res.getheaders()},
                              None)
        return conn, res

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, body=None, key=None, headers=None, **kw):
        hdrs = dict(self.headers if headers is None else headers)
        if key is not None:
            hdrs["Idempotency-Key"] = key
        return self.request("POST", path, body=body, headers=hdrs, **kw)

    def send_and_drop(self, path, body, key):
        """Sends a document and goes away without reading the answer: a reply lost on the way."""
        data = json.dumps(body).encode()
        s = socket.create_connection(("127.0.0.1", self.port))
        s.sendall((f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   f"Idempotency-Key: {key}\r\nContent-Length: {len(data)}\r\n\r\n").encode() + data)
        s.close()

    def control(self, printer, line):
        return self.post(f"/v1/printers/{printer}/sim/control", {"line": line})

    def wait_state(self, printer, state, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            status, _, body = self.get(f"/v1/printers/{printer}")
            if status == 200 and body["state"] == state:
                return body
            time.sleep(0.05)
        raise AssertionError(f"printer {printer} not {state}: {body}")


class Kovrad(Client):
    """kovrad run for a test."""

    def __init__(self, folder=None, lib="libkovrat5.so"):
        super().__init__()
        # Under /tmp: the printers' control sockets need short paths.
        self.dir = folder or tempfile.mkdtemp(prefix="kovrad-test-")
        self.lib = os.path.join(self.dir, lib)
        if not os.path.exists(self.lib):
            shutil.copy(build_file(lib), self.lib)
        self.journal = os.path.join(self.dir, "journal.db")
        self.sim_dir = os.path.join(self.dir, "sim")
        self.proc = None
        self.output = []

    def init_journal(self, journal=None):
        """kovrad --init-journal: the explicit first step before kovrad uses a journal."""
        return subprocess.run([build_file("kovrad"), "--init-journal", "--journal",
                               journal or self.journal], capture_output=True, text=True,
                              cwd=self.dir)

    def start(self, *args, journal=None, listen="127.0.0.1:0", expect_listen=True, ready=True,
              init=True):
        if init and not os.path.exists(journal or self.journal):
            made = self.init_journal(journal)
            if made.returncode != 0:
                raise AssertionError("kovrad --init-journal failed:\n" + made.stderr)
        cmd = [build_file("kovrad"), *args, "--journal", journal or self.journal,
               "--lib", self.lib, "--sim-dir", self.sim_dir]
        if listen:
            cmd += ["--listen", listen]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     cwd=self.dir)
        self.output = []
        listening = threading.Event()

        def drain(proc=self.proc, output=self.output):
            for raw in proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                output.append(line)
                m = re.search(r"listening on http://[^ ]*:(\d+)$", line)
                if m:
                    self.port = int(m.group(1))
                    listening.set()
            listening.set()
            proc.stdout.close()

        threading.Thread(target=drain, daemon=True).start()
        if not expect_listen:
            return self
        if not listening.wait(30) or self.port is None:
            raise AssertionError("kovrad did not start:\n" + "\n".join(self.output))
        if ready:  # the virtual printers have finished their start-up
            for p in self.get("/v1/printers")[2]:
                if p["sim"]:
                    self.wait_state(p["id"], "ready")
        return self

    def wait_exit(self, timeout=30):
        rc = self.proc.wait(timeout)
        time.sleep(0.1)  # the last lines
        return rc

    def stop(self, timeout=30):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode if self.proc else None

    def kill9(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def tape(self, printer="sim"):
        path = os.path.join(self.sim_dir, printer, "tape.txt")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()


def receipt(name, price=2450, quantity=1000, items=1, **extra):
    body = {"operator": "Олена Коваль",
            "items": [{"name": name if i == 0 else f"{name}-{i}", "price": price,
                       "quantity": quantity, "tax": 0, "code": 1000 + i} for i in range(items)],
            "payments": [{"type": 0, "amount": price * items * quantity // 1000 + 1000}]}
    body.update(extra)
    return body


def receipts_with(tape, name):
    """(finished, begun): receipts with an item line `name`, and how many of them were paid
    and closed (not cut short, not annulled)."""
    lines = tape.splitlines()
    finished = begun = 0
    for i, line in enumerate(lines):
        if line != name:
            continue
        begun += 1
        for later in lines[i + 1:]:
            if later.startswith("ЗН ") or "АНУЛЬОВАНО" in later:
                break  # another document began: this one was cut short or annulled
            if "ФІСКАЛЬНИЙ ЧЕК" in later:
                finished += 1
                break
    return finished, begun
