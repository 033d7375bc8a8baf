"""What monitoring sees of kovrad over HTTP: GET /v1/events (every printer's changes and every
document's outcome, resumable, bounded), GET /metrics (the journal's counts, the printers'
states, behind the token like the API) and the access log (a line per request, to stderr, a
file or nowhere)."""
import http.client
import json
import os
import re
import time
import unittest

from kovrad_harness import Kovrad, receipt

TOKEN = "monitor-7f3a9c51e2d04b88"


def metric(text, name, **labels):
    """The value of one sample, or None."""
    for line in text.splitlines():
        m = re.match(r"([a-z_]+)(?:\{(.*)\})? (\S+)$", line)
        if not m or m.group(1) != name:
            continue
        got = dict(re.findall(r'(\w+)="([^"]*)"', m.group(2) or ""))
        if all(got.get(k) == v for k, v in labels.items()):
            return float(m.group(3))
    return None


class Events:
    """A GET /v1/events stream read event by event."""

    def __init__(self, port, headers=None):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        self.conn.request("GET", "/v1/events", headers=headers or {})
        self.res = self.conn.getresponse()

    def next(self):
        event = {}
        while True:
            line = self.res.fp.readline().decode().rstrip("\n")
            if line == "" and event:
                return event
            if line.startswith(":") or line == "":
                continue
            field, _, value = line.partition(": ")
            event[field] = json.loads(value) if field == "data" else value

    def until(self, test):
        while True:
            e = self.next()
            if test(e):
                return e

    def close(self):
        self.conn.close()


class MonitorTest(unittest.TestCase):
    def setUp(self):
        self.k = Kovrad()

    def tearDown(self):
        self.k.cleanup()

    def test_events_tell_each_printer_and_each_outcome_and_resume_after_the_last_id(self):
        k = self.k.start("--sim", "2", "--status-interval", "1")
        stream = Events(k.port)
        self.assertEqual(stream.res.status, 200)
        self.assertEqual(stream.res.getheader("Content-Type"), "text/event-stream")
        # It opens with every printer as it stands.
        greeted = [stream.next(), stream.next()]
        self.assertEqual([(e["event"], e["data"]["id"], e["data"]["state"]) for e in greeted],
                         [("printer", "sim1", "ready"), ("printer", "sim2", "ready")])

        self.assertEqual(k.post("/v1/printers/sim2/receipt", receipt("Хлiб"), key="m-1")[0], 200)
        done = stream.until(lambda e: e["event"] == "document")
        self.assertEqual({f: done["data"][f] for f in ("key", "printer", "kind", "state")},
                         {"key": "m-1", "printer": "sim2", "kind": "receipt", "state": "done"})
        # The journal's entry of the key, as GET /v1/documents answers it.
        entry = k.get("/v1/documents/m-1")[2]
        self.assertEqual(done["data"], {f: v for f, v in entry.items()
                                        if f not in ("request", "evidence")})

        self.assertEqual(k.control("sim1", "power-off")[0], 200)
        off = stream.until(lambda e: e["event"] == "printer" and e["data"]["state"] == "offline")
        self.assertEqual(off["data"]["id"], "sim1")
        self.assertTrue(off["data"]["message"])
        stream.close()

        # Resumed after the receipt's event: what came since, without the greeting.
        again = Events(k.port, {"Last-Event-ID": done["id"]})
        first = again.next()
        self.assertGreater(int(first["id"]), int(done["id"]))
        self.assertEqual(again.until(lambda e: e.get("id") == off["id"])["data"]["state"],
                         "offline")
        again.close()
        # From an id past the history (or from another run): told so, then greeted again.
        lost = Events(k.port, {"Last-Event-ID": "999999"})
        self.assertEqual(lost.next()["event"], "lost")
        self.assertEqual(lost.next()["event"], "printer")
        lost.close()

    def test_a_settlement_is_an_event_and_moves_the_counts(self):
        k = self.k.start("--sim", "--status-interval", "1")
        stream = Events(k.port)
        k.control("sim", "noreply@cmd=13")
        self.assertEqual(k.post("/v1/printers/sim/receipt", receipt("Хлiб"), key="m-lost")[2]
                         ["state"], "unknown")
        lost = stream.until(lambda e: e["event"] == "document")
        self.assertEqual(lost["data"]["state"], "unknown")
        settled = stream.until(lambda e: e["event"] == "document")
        self.assertEqual((settled["data"]["key"], settled["data"]["state"]), ("m-lost", "failed"))
        self.assertTrue(settled["data"]["settledAt"])
        stream.close()
        text = k.get("/metrics")[2]
        self.assertEqual(metric(text, "kovrad_documents_unknown", printer="sim"), 0)
        self.assertEqual(metric(text, "kovrad_documents", printer="sim", kind="receipt",
                                state="failed"), 1)
        # Begun, finished unknown, settled: three writes, in no more commits than that.
        writes = metric(text, "kovrad_journal_writes_total")
        self.assertGreaterEqual(writes, 3)
        self.assertLessEqual(metric(text, "kovrad_journal_commits_total"), writes)

    def test_event_streams_are_bounded(self):
        k = self.k.start("--sim")
        streams = [Events(k.port) for _ in range(32)]
        try:
            self.assertTrue(all(s.res.status == 200 for s in streams))
            status, _, body = k.get("/v1/events")
            self.assertEqual(status, 503, body)
        finally:
            for s in streams:
                s.close()

    def test_metrics_count_the_journal_and_need_the_token_like_the_api(self):
        token_file = os.path.join(self.k.dir, "token")
        with open(token_file, "w") as f:
            f.write(TOKEN + "\n")
        self.k.headers = {"Authorization": "Bearer " + TOKEN}
        # Below log level 2 nothing is settled from the driver's log: a lost sale stays unknown.
        k = self.k.start("--sim", "--token-file", token_file, "--log-level", "1")
        self.assertEqual(k.get("/metrics", headers={})[0], 401)
        self.assertEqual(Events(k.port).res.status, 401)
        for key in ("m-1", "m-2"):
            self.assertEqual(k.post("/v1/printers/sim/receipt", receipt("Хлiб"), key=key)[0], 200)
        # The printer takes the item and its answer never comes: unknown.
        k.control("sim", "noreply@cmd=13")
        self.assertEqual(k.post("/v1/printers/sim/receipt", receipt("Хлiб"), key="m-lost")[2]
                         ["state"], "unknown")
        k.wait_state("sim", "ready")
        k.control("sim", "paper-out")
        self.assertEqual(k.post("/v1/printers/sim/receipt", receipt("Хлiб"), key="m-paper")[2]
                         ["state"], "failed")
        status, headers, text = k.get("/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        self.assertEqual(metric(text, "kovrad_documents", printer="sim", kind="receipt",
                                state="done"), 2)
        self.assertEqual(metric(text, "kovrad_documents", printer="sim", kind="receipt",
                                state="unknown"), 1)
        self.assertEqual(metric(text, "kovrad_documents", printer="sim", kind="receipt",
                                state="printing"), 0)
        self.assertEqual(metric(text, "kovrad_documents_unknown", printer="sim"), 1)
        self.assertEqual(metric(text, "kovrad_printer_state", printer="sim", state="problem"), 1)
        self.assertEqual(metric(text, "kovrad_printer_paper_out", printer="sim"), 1)
        self.assertEqual(metric(text, "kovrad_driver_results_total", printer="sim",
                                result="103"), 1)
        self.assertEqual(metric(text, "kovrad_http_request_duration_seconds_count", method="POST",
                                route="/v1/printers/{id}/receipt", code="200"), 4)

        # The counts are the journal's: a restart reads the same from it.
        k.stop()
        k = self.k.start("--sim", "--token-file", token_file, "--log-level", "1")
        text = k.get("/metrics")[2]
        self.assertEqual(metric(text, "kovrad_documents", printer="sim", kind="receipt",
                                state="done"), 2)
        self.assertEqual(metric(text, "kovrad_documents_unknown", printer="sim"), 1)

    def test_the_access_log_has_a_line_per_request_on_stderr_in_a_file_or_none(self):
        k = self.k.start("--sim")
        k.post("/v1/printers/sim/receipt", receipt("Хлiб"), key="till 1")  # refused: a bad key
        k.post("/v1/printers/sim/receipt", receipt("Хлiб"), key="till-2")
        k.get("/v1/health?printer=sim")
        time.sleep(0.2)
        lines = [l for l in k.output if " /v1/" in l]
        self.assertRegex(lines[-3], r"^\S+ 127\.0\.0\.1 POST /v1/printers/sim/receipt 400 "
                         r"\d+\.\d{3} key=till%201 printer=sim$")
        self.assertRegex(lines[-2], r" POST /v1/printers/sim/receipt 200 \d+\.\d{3} "
                         r"key=till-2 printer=sim$")
        self.assertRegex(lines[-1], r" GET /v1/health 200 \S+ key=- printer=sim$")
        k.stop()

        path = os.path.join(self.k.dir, "access.log")
        k = self.k.start("--sim", "--access-log", path)
        k.get("/v1/printers")
        k.stop()
        with open(path) as f:
            self.assertRegex(f.read(), r" GET /v1/printers 200 ")
        self.assertFalse([l for l in k.output if " GET /v1/printers " in l])

        k = self.k.start("--sim", "--access-log", "off")
        k.get("/v1/printers")
        k.stop()
        self.assertFalse([l for l in k.output if " /v1/" in l])

    def test_the_drivers_rotated_log_is_kept_beside_the_journal(self):
        # A log just past the driver's 1 MiB: it rotates it at the end of the start-up.
        text_log = os.path.join(self.k.dir, "libkovrat5(1).LOG")
        with open(text_log, "wb") as f:
            f.write(b"\xef\xbb\xbf" + b"an earlier day\r\n" * 70000)
        k = self.k.start("--sim", "--status-interval", "1")
        kept = os.path.join(self.k.dir, "driver-logs")
        deadline = time.time() + 10
        while time.time() < deadline and not (os.path.isdir(kept) and os.listdir(kept)):
            time.sleep(0.1)
        copies = os.listdir(kept)
        self.assertEqual(len(copies), 1, copies)
        self.assertRegex(copies[0], r"^libkovrat5\(1\)\.\d{8}T\d{6}-\d{3}\.LOG$")
        with open(os.path.join(kept, copies[0]), "rb") as f:
            self.assertIn(b"an earlier day", f.read())
        # Asked again and again: the same older file is not copied twice.
        time.sleep(2.5)
        self.assertEqual(os.listdir(kept), copies)


if __name__ == "__main__":
    unittest.main()
