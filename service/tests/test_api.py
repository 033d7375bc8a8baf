"""kovrad end to end over loopback against its virtual printers: every request, its errors and
the journal rows it leaves."""
import json
import os
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

from kovrad_harness import Kovrad, build_file, receipt, receipts_with

EXAMPLES = os.environ.get("KOVRAD_EXAMPLES", "")


class ApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k = Kovrad().start("--sim", "2")

    @classmethod
    def tearDownClass(cls):
        cls.k.cleanup()

    def journal_row(self, key):
        db = sqlite3.connect(self.k.journal)
        db.row_factory = sqlite3.Row
        row = db.execute("SELECT * FROM documents WHERE key=?", (key,)).fetchone()
        db.close()
        return row

    def test_health_printers_and_status(self):
        self.assertEqual(self.k.get("/v1/health")[2],
                         {"ok": True, "printers": [{"id": "sim1", "state": "ready", "ready": True},
                                                   {"id": "sim2", "state": "ready", "ready": True}]})
        self.assertEqual(self.k.get("/v1/health?printer=sim2")[0], 200)
        self.assertEqual(self.k.get("/v1/health?printer=nope")[0], 404)
        status, _, printers = self.k.get("/v1/printers")
        self.assertEqual(status, 200)
        self.assertEqual([p["id"] for p in printers], ["sim1", "sim2"])
        for p in printers:
            self.assertEqual(p["state"], "ready")
            self.assertTrue(p["sim"])
            # A link to its pty under a fixed name: a restarted printer keeps its port.
            self.assertTrue(p["port"].endswith("/" + p["id"] + "/tty"), p["port"])
            self.assertRegex(p["serial"], r"^KV5T-2024-\d{9}$")
        self.assertEqual(self.k.get("/v1/printers/sim2")[2]["id"], "sim2")
        self.assertEqual(self.k.get("/v1/printers/nope")[0], 404)
        status, _, st = self.k.get("/v1/printers/sim2/status")
        self.assertEqual(status, 200)
        self.assertEqual(st["result"], 0)
        self.assertEqual(st["serial"], printers[1]["serial"])
        self.assertIsInstance(st["shiftOpen"], bool)
        self.assertIsInstance(st["cashInDrawer"], int)

    def test_receipt_is_journaled_and_replayed_never_printed_again(self):
        body = receipt("Replay bread")
        status, _, first = self.k.post("/v1/printers/sim1/receipt", body, key="api-replay-1")
        self.assertEqual(status, 200, first)
        self.assertEqual((first["state"], first["result"], first["replayed"]), ("done", 0, False))
        self.assertEqual(first["kind"], "receipt")
        self.assertRegex(first["acceptedAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
        # The row as it stands in the file, committed.
        row = self.journal_row("api-replay-1")
        self.assertEqual((row["state"], row["result"], row["printer"]), ("done", 0, "sim1"))
        for _ in range(3):
            status, _, again = self.k.post("/v1/printers/sim1/receipt", body, key="api-replay-1")
            self.assertEqual(status, 200)
            self.assertTrue(again["replayed"])
            self.assertEqual(again["acceptedAt"], first["acceptedAt"])
        self.assertEqual(receipts_with(self.k.tape("sim1"), "Replay bread"), (1, 1))
        # Another body, another printer or another kind under the same key: refused.
        for path, other in (("/v1/printers/sim1/receipt", receipt("Replay milk")),
                            ("/v1/printers/sim2/receipt", body),
                            ("/v1/printers/sim1/return", body)):
            status, _, err = self.k.post(path, other, key="api-replay-1")
            self.assertEqual(status, 422, err)
            self.assertIn("another request", err["error"])
        status, _, entry = self.k.get("/v1/documents/api-replay-1")
        self.assertEqual(status, 200)
        self.assertEqual(entry["state"], "done")
        self.assertEqual(self.k.get("/v1/documents/no-such-key")[0], 404)

    def test_every_document_kind(self):
        cases = [
            ("receipt", receipt("Kinds bread", price=10000), "ЧЕК ПРОДАЖУ"),
            ("cash", {"operator": "Олена", "amounts": [50000, -20000]}, "СЛУЖБОВА ВИДАЧА"),
            ("return", {**receipt("Kinds bread", price=1000), "payments": [{"type": 0, "amount": 1000}]},
             "ЧЕК ПОВЕРНЕННЯ"),
            ("reports/x", None, "X-ЗВІТ"),
            ("reports/articles", None, "ЗВІТ ПО АРТИКУЛАХ"),
            ("reports/z", None, "Z-ЗВІТ"),
            ("reports/numbers", {"first": 1, "last": 1}, "ЗВІТ ЗА НОМЕРАМИ"),
            ("reports/dates", {"from": "2026-01-01", "to": "2099-12-31", "detail": True}, "ЗВІТ"),
            ("text", {"lines": ["Kinds slip", ""], "cut": True}, "Kinds slip"),
        ]
        for i, (path, body, marker) in enumerate(cases):
            with self.subTest(path=path):
                before = len(self.k.tape("sim2"))
                status, _, out = self.k.post(f"/v1/printers/sim2/{path}", body, key=f"kinds-{i}")
                self.assertEqual(status, 200, out)
                self.assertEqual(out["state"], "done", out)
                self.assertEqual(out["kind"], path.replace("reports/", "report-"))
                self.assertIn(marker, self.k.tape("sim2")[before:])
        status, _, out = self.k.post("/v1/printers/sim2/display", {"lines": ["Kinds", "Разом 12.50"]})
        self.assertEqual((status, out["state"], out["key"]), (200, "done", None))
        status, _, out = self.k.post("/v1/printers/sim2/drawer")
        self.assertEqual((status, out["state"]), (200, "done"))
        state = self.k.control("sim2", "state")[2]["reply"]
        self.assertIn("display0=Kinds", state)
        self.assertIn("display1=Разом 12.50", state)
        self.assertIn("drawer_openings=1", state)

    def test_several_printers_at_once(self):
        answers = {}

        def till(printer):
            answers[printer] = [self.k.post(f"/v1/printers/{printer}/receipt",
                                            receipt(f"Both {printer} {i}", items=4),
                                            key=f"both-{printer}-{i}")[2] for i in range(6)]

        threads = [threading.Thread(target=till, args=(p,)) for p in ("sim1", "sim2")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for printer, other in (("sim1", "sim2"), ("sim2", "sim1")):
            self.assertEqual([a["state"] for a in answers[printer]], ["done"] * 6)
            tape = self.k.tape(printer)
            for i in range(6):
                self.assertEqual(receipts_with(tape, f"Both {printer} {i}"), (1, 1))
                self.assertEqual(receipts_with(tape, f"Both {other} {i}"), (0, 0))

    def test_receipt_in_the_drivers_xml(self):
        with open(os.path.join(EXAMPLES, "sale.xml"), encoding="utf-8") as f:
            xml = f.read()
        status, _, out = self.k.post("/v1/printers/sim1/receipt", xml, key="xml-1",
                                     headers={"Content-Type": "application/xml"})
        self.assertEqual((status, out["state"]), (200, "done"), out)
        status, _, out = self.k.post("/v1/printers/sim1/return", xml, key="xml-2",
                                     headers={"Content-Type": "application/xml"})
        self.assertEqual(status, 422)
        self.assertIn("DocType", out["error"])
        # Checked as a JSON body is: refused with the place named, before the printer is asked.
        size = int(self.k.get("/v1/printers/sim1/sim/tape")[1]["x-tape-size"])
        status, _, out = self.k.post("/v1/printers/sim1/receipt", xml.replace('Quantity="350"', 'Quantity="0"'),
                                     key="xml-3", headers={"Content-Type": "application/xml"})
        self.assertEqual(status, 422, out)
        self.assertIn("Items/Item[3]/@Quantity", out["error"])
        self.assertEqual(int(self.k.get("/v1/printers/sim1/sim/tape")[1]["x-tape-size"]), size)
        self.assertIsNone(self.journal_row("xml-3"))

    def test_refused_and_lost_documents(self):
        self.assertEqual(self.k.control("sim1", "paper-out")[0], 200)
        try:
            status, _, out = self.k.post("/v1/printers/sim1/receipt", receipt("No paper"),
                                         key="refused-1")
        finally:
            self.k.control("sim1", "paper-in")
        self.assertEqual(status, 200)
        self.assertEqual((out["state"], out["result"]), ("failed", 200), out)
        self.assertIn("папiру", out["message"])
        # The printer takes the first item and its answer never comes: nobody knows.
        self.k.control("sim1", "noreply@cmd=13*forever")
        try:
            status, _, out = self.k.post("/v1/printers/sim1/receipt", receipt("Lost answer"),
                                         key="unknown-1")
        finally:
            self.k.control("sim1", "clear-faults")
        self.assertEqual((out["state"], out["result"]), ("unknown", 103), out)
        status, _, again = self.k.post("/v1/printers/sim1/receipt", receipt("Lost answer"),
                                       key="unknown-1")
        # Settled meanwhile or not yet: the printer's session starts again after it.
        self.assertIn(again["state"], ("unknown", "failed"))
        self.assertTrue(again["replayed"])
        self.k.get("/v1/printers/sim1/status")  # after the new start-up and the settling
        self.assertEqual(receipts_with(self.k.tape("sim1"), "Lost answer"), (0, 1))
        row = self.journal_row("unknown-1")
        self.assertEqual((row["state"], row["settled_from"]), ("failed", "annulled"), dict(row))

    def test_idempotency_key_rules(self):
        cases = [({}, 400), ({"Idempotency-Key": ""}, 400), ({"Idempotency-Key": "a" * 65}, 400),
                 ({"Idempotency-Key": "bad key"}, 400), ({"Idempotency-Key": "ключ".encode().decode("latin-1")}, 400)]
        for headers, expected in cases:
            with self.subTest(headers=headers):
                status, _, out = self.k.post("/v1/printers/sim1/receipt", receipt("Key rules"),
                                             headers=headers)
                self.assertEqual(status, expected, out)
                self.assertIn("Idempotency-Key", out["error"])
        ok_key = "A-z_0.9:" + "x" * 56
        self.assertEqual(self.k.post("/v1/printers/sim1/reports/x", key=ok_key)[0], 200)
        # Text may carry a key, and is then replayed like any document.
        first = self.k.post("/v1/printers/sim1/text", {"lines": ["Keyed slip"]}, key="slip-1")[2]
        again = self.k.post("/v1/printers/sim1/text", {"lines": ["Keyed slip"]}, key="slip-1")[2]
        self.assertEqual((first["replayed"], again["replayed"]), (False, True))
        self.assertEqual(self.k.tape("sim1").count("Keyed slip"), 1)

    def test_bodies_refused_before_anything_is_sent(self):
        good = receipt("Body check")
        item = dict(good["items"][0])
        bad_items = [
            ({**item, "price": 24.5}, "items[0].price: an integer number of kopiykas"),
            ({**item, "price": 2450.0}, "items[0].price: an integer number of kopiykas"),
            ({**item, "price": "2450"}, "items[0].price"),
            ({**item, "price": -1}, "items[0].price"),
            ({**item, "quantity": 0}, "items[0].quantity: an integer number of thousandths"),
            ({**item, "quantity": 16777216}, "items[0].quantity"),
            ({**item, "tax": True}, "items[0].tax"),
            ({**item, "colour": "red"}, "items[0].colour: not a field here"),
            ({**item, "name": "two\nlines"}, "items[0].name"),
            ({**item, "discounts": [{"name": "x", "amount": 0}]}, "items[0].discounts[0].amount"),
            ({k: v for k, v in item.items() if k != "price"}, "items[0].price: required"),
        ]
        cases = [({**good, "items": [it]}, 422, msg) for it, msg in bad_items]
        cases += [
            ({**good, "items": []}, 422, "items: an array"),
            ({**good, "payments": [{"type": 0, "amount": 0}]}, 422, "payments[0].amount"),
            ({**good, "payments": [{"type": 256, "amount": 1}]}, 422, "payments[0].type"),
            ({**good, "extra": 1}, 422, "extra: not a field here"),
            ([good], 422, "body: an object"),
            ('{"items": [', 400, "not valid JSON"),
            ('{"operator": "a", "operator": "b", "items": []}', 422, "operator: given twice"),
            (b'{"operator": "\xff\xfe", "items": []}', 400, "not UTF-8"),
        ]
        for n, (body, expected, message) in enumerate(cases):
            with self.subTest(n=n, message=message):
                if isinstance(body, (dict, list)):
                    body = json.dumps(body)
                status, _, out = self.k.post("/v1/printers/sim1/receipt", body, key=f"bad-{n}",
                                             headers={"Content-Type": "application/json"})
                self.assertEqual(status, expected, out)
                self.assertIn(message, out["error"])
                self.assertIsNone(self.journal_row(f"bad-{n}"))
        for body, headers, expected in (
                (json.dumps(good), {"Content-Type": "text/plain"}, 415),
                (json.dumps(good), {}, 415),
                (json.dumps(good), {"Content-Type": "application/json; charset=latin1"}, 415)):
            self.assertEqual(self.k.post("/v1/printers/sim1/receipt", body, key="bad-type",
                                         headers=headers)[0], expected)
        other = [("cash", {"amounts": [0]}, "amounts[0]"),
                 ("cash", {"amounts": [4294967296]}, "amounts[0]"),
                 ("reports/numbers", {"first": 5, "last": 2}, "last"),
                 ("reports/dates", {"from": "2026-02-30", "to": "2026-03-01"}, "from"),
                 ("reports/dates", {"from": "2026-03-01", "to": "2026-02-01"}, "to"),
                 ("reports/x", {"now": True}, "now"),
                 ("display", {"lines": ["1", "2", "3"]}, "lines"),
                 ("display", {"lines": ["x" * 21]}, "lines[0]: at most 20"),
                 ("text", {"lines": ["x" * 31]}, "lines[0]: at most 30"),
                 ("text", {"lines": ["ok"], "cut": "yes"}, "cut: true or false")]
        for path, body, message in other:
            with self.subTest(path=path, message=message):
                status, _, out = self.k.post(f"/v1/printers/sim1/{path}", body, key="bad-other")
                self.assertEqual(status, 422, out)
                self.assertIn(message, out["error"])
        self.assertEqual(receipts_with(self.k.tape("sim1"), "Body check"), (0, 0))

    def test_oversized_bodies_are_refused_unread(self):
        big = b"[" + b"1," * (600 * 1024) + b"1]"
        for headers in ({"Content-Type": "application/json"},
                        {"Content-Type": "application/json", "Transfer-Encoding": "chunked"}):
            with self.subTest(headers=headers):
                import http.client
                conn = http.client.HTTPConnection("127.0.0.1", self.k.port, timeout=30)
                if "Transfer-Encoding" in headers:
                    conn.request("POST", "/v1/printers/sim1/receipt", body=iter([big[:700000], big[700000:]]),
                                 headers={**headers, "Idempotency-Key": "big"}, encode_chunked=True)
                else:
                    conn.request("POST", "/v1/printers/sim1/receipt", body=big,
                                 headers={**headers, "Idempotency-Key": "big"})
                res = conn.getresponse()
                self.assertEqual(res.status, 413)
                self.assertIn("1 MiB", json.loads(res.read())["error"])
                conn.close()

    def test_a_foreign_host_name_is_not_served(self):
        # A web page's own name resolving to this machine (DNS rebinding) does not get in.
        for host in ("evil.example:8631", "127.evil.example:8631"):
            status, _, out = self.k.post("/v1/printers/sim1/drawer", headers={
                "Host": host, "Origin": f"http://{host}"})
            self.assertEqual(status, 403, out)
        for host in ("localhost:1", "127.0.0.1", "[::1]:8631"):
            self.assertEqual(self.k.get("/v1/health", headers={"Host": host})[0], 200, host)

    def test_methods_and_paths(self):
        status, headers, out = self.k.request("DELETE", "/v1/health")
        self.assertEqual((status, headers["allow"]), (405, "GET"))
        status, headers, _ = self.k.get("/v1/printers/sim1/receipt")
        self.assertEqual((status, headers["allow"]), (405, "POST"))
        self.assertEqual(self.k.get("/v1/nothing")[0], 404)
        self.assertEqual(self.k.post("/v1/printers/sim1/reports/y", key="k")[0], 404)

    def test_kinds_describe_every_document_route(self):
        status, _, out = self.k.get("/v1/kinds")
        self.assertEqual(status, 200)
        kinds = {k["kind"]: k for k in out["kinds"]}
        self.assertEqual(list(kinds), ["receipt", "return", "cash", "report-x", "report-z",
                                       "report-articles", "report-numbers", "report-dates",
                                       "text", "display", "drawer"])
        self.assertEqual(kinds["report-x"], {"kind": "report-x", "path": "reports/x",
                                             "title": "X report", "fiscal": True,
                                             "body": False, "schema": None,
                                             "role": "manager"})
        self.assertEqual({k: v["role"] for k, v in kinds.items() if v["role"] == "cashier"},
                         dict.fromkeys(["receipt", "return", "text", "display", "drawer"], "cashier"))
        items = kinds["receipt"]["schema"]["properties"]["items"]
        self.assertEqual((items["minItems"], items["maxItems"]), (1, 500))
        self.assertFalse(items["items"]["additionalProperties"])
        self.assertEqual(kinds["display"]["schema"]["properties"]["lines"]["items"]["maxLength"], 20)
        # Each path is a route, checked as its schema says: a body with a stray field is 422.
        for k in out["kinds"]:
            status, _, answer = self.k.post("/v1/printers/sim1/" + k["path"], {"stray": 1},
                                            key="kinds-" + k["kind"])
            self.assertEqual((status, answer["error"]), (422, "stray: not a field here"), k)

    def test_journal_by_printer_and_date(self):
        for i in range(3):
            self.k.post("/v1/printers/sim2/text", {"lines": [f"List {i}"]}, key=f"list-{i}")
        status, _, rows = self.k.get("/v1/printers/sim2/documents?limit=2")
        self.assertEqual(status, 200)
        self.assertEqual([r["key"] for r in rows], ["list-2", "list-1"])
        since = rows[0]["acceptedAt"]
        rows = self.k.get("/v1/printers/sim2/documents?since=" + since.replace("+", "%2B"))[2]
        self.assertEqual([r["key"] for r in rows], ["list-2"])
        self.assertEqual(self.k.get("/v1/printers/sim2/documents?since=2999-01-01")[2], [])
        self.assertTrue(all(r["printer"] == "sim2" for r in self.k.get("/v1/printers/sim2/documents")[2]))
        for bad in ("since=yesterday", "since=2026-13-01", "limit=0", "limit=x"):
            self.assertEqual(self.k.get("/v1/printers/sim2/documents?" + bad)[0], 400, bad)

    def test_every_drawer_opening_is_journaled(self):
        before = len(self.k.get("/v1/printers/sim2/documents?limit=1000")[2])
        opened = []
        for path, body, key in (("drawer", None, None), ("text", {"lines": [], "drawer": True}, None),
                                ("drawer", None, "drawer-own-key")):
            status, _, out = self.k.post(f"/v1/printers/sim2/{path}", body, key=key)
            self.assertEqual((status, out["state"]), (200, "done"), out)
            if key is None:
                self.assertRegex(out["key"], r"^~drawer-[0-9a-f]{32}$")
            else:
                self.assertEqual(out["key"], key)
            self.assertEqual(out["client"], "127.0.0.1")
            opened.append((out["key"], path))
        # A text that does not open it is not journaled without a key.
        self.assertEqual(self.k.post("/v1/printers/sim2/text", {"lines": ["No drawer"]})[0], 200)
        rows = self.k.get("/v1/printers/sim2/documents?limit=1000")[2]
        self.assertEqual(len(rows), before + 3)
        self.assertEqual([(r["key"], r["kind"]) for r in rows[:3]], opened[::-1])
        for key, kind in opened:
            status, _, row = self.k.get(f"/v1/documents/{key}")
            self.assertEqual((status, row["kind"], row["printer"], row["client"]),
                             (200, kind, "sim2", "127.0.0.1"))
            self.assertRegex(row["acceptedAt"], r"^\d{4}-\d\d-\d\dT")

    def test_event_streams_are_limited_per_printer(self):
        def stream(printer):
            return self.k.stream(f"/v1/printers/{printer}/sim/events")

        held = [stream("sim1") for _ in range(8)]
        try:
            self.assertEqual([r.status for _, r in held], [200] * 8)
            conn, res = stream("sim1")
            self.assertEqual(res.status, 503)
            conn.close()
            # Another printer's watchers are not kept away by them.
            conn, res = stream("sim2")
            self.assertEqual(res.status, 200)
            conn.close()
        finally:
            for conn, _ in held:
                conn.close()
        # Closed streams give their places back.
        deadline = time.time() + 10
        while True:
            conn, res = stream("sim1")
            conn.close()
            if res.status == 200 or time.time() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(res.status, 200)

    def test_sim_tape_events_and_control(self):
        size = int(self.k.get("/v1/printers/sim2/sim/tape")[1]["x-tape-size"])
        conn, events = self.k.stream("/v1/printers/sim2/sim/events")
        self.assertEqual(events.getheader("Content-Type"), "text/event-stream")
        self.k.post("/v1/printers/sim2/text", {"lines": ["Events slip"], "drawer": True})
        self.k.post("/v1/printers/sim2/display", {"lines": ["Events", "display"]})
        seen = []
        deadline = time.time() + 10
        while time.time() < deadline and not any('"Events"' in e for e in seen):
            seen.append(events.fp.readline().decode())
        conn.close()
        stream = "".join(seen)
        self.assertIn('event: tape\ndata: {"text":"Events slip"}', stream)
        self.assertIn("event: drawer", stream)
        self.assertIn('event: display\ndata: {"line":0,"text":"Events"}', stream)
        status, headers, text = self.k.get(f"/v1/printers/sim2/sim/tape?from={size}")
        self.assertEqual(status, 200)
        self.assertIn("Events slip", text)
        self.assertNotIn("Kinds", text)
        self.assertEqual(self.k.control("sim2", "no-such-fault")[0], 422)
        self.assertEqual(self.k.control("sim2", "faults")[0], 200)
        self.assertEqual(self.k.post("/v1/printers/sim2/sim/control", {"line": "a\nb"})[0], 422)
        self.assertEqual(self.k.post("/v1/printers/sim2/sim/control", {"lines": "x"})[0], 422)

    def test_sim_tape_in_bounded_ranges(self):
        """limit=BYTES gives at most that many bytes, cut back to the last whole line; read
        range after range, they add up to the tape, and X-Tape-Size is always its length."""
        self.k.post("/v1/printers/sim2/text", {"lines": ["Range slip", "Діапазон"]})
        with open(os.path.join(self.k.sim_dir, "sim2", "tape.txt"), "rb") as f:
            whole = f.read()
        import http.client

        def tape(query):
            conn = http.client.HTTPConnection("127.0.0.1", self.k.port, timeout=10)
            conn.request("GET", "/v1/printers/sim2/sim/tape?" + query)
            res = conn.getresponse()
            out = res.status, res.getheader("X-Tape-Size"), res.read()
            conn.close()
            return out

        for limit in (1, 7, 100, 4096):
            got, offset = b"", 0
            while offset < len(whole):
                status, size, chunk = tape(f"from={offset}&limit={limit}")
                self.assertEqual((status, size), (200, str(len(whole))))
                self.assertTrue(0 < len(chunk) <= limit, (limit, offset, chunk))
                # Whole lines, unless a line alone is longer than the range.
                if b"\n" in whole[offset:offset + limit] and offset + limit < len(whole):
                    self.assertTrue(chunk.endswith(b"\n"), (limit, offset, chunk))
                got += chunk
                offset += len(chunk)
            self.assertEqual(got, whole, limit)
        self.assertEqual(tape(f"from=0&limit={len(whole) + 10}")[2], whole)
        self.assertEqual(tape("from=0&limit=0")[1:], (str(len(whole)), b""))
        self.assertEqual(tape(f"from={len(whole) + 5}&limit=10")[1:], (str(len(whole)), b""))
        for bad in ("limit=", "limit=-1", "limit=x", "limit=99999999999999999999999"):
            self.assertEqual(tape("from=0&" + bad)[0], 400, bad)


class StartingPrintersTest(unittest.TestCase):
    """Printers that do not answer at start-up are 'starting', with their message, and every
    request for them gets 503 at once."""

    def setUp(self):
        self.k = Kovrad()
        self.vp_dir = self.k.dir
        self.vp = subprocess.Popen([build_file("vprinter"), "--fault", "power-off", "--control",
                                    os.path.join(self.vp_dir, "off-control")],
                                   stdout=subprocess.PIPE)
        self.pty = self.vp.stdout.readline().decode().strip()

    def tearDown(self):
        self.k.cleanup()
        self.vp.terminate()
        self.vp.wait()

    def test_starting_then_ready(self):
        self.k.start("--printer", f"off={self.pty}", "--printer", "gone=/dev/kovrad-no-such-port")
        deadline = time.time() + 20
        while time.time() < deadline:
            off = self.k.get("/v1/printers/off")[2]
            if off["message"]:
                break
            time.sleep(0.1)
        self.assertEqual(off["state"], "starting")
        self.assertIn("Немає зв'язку", off["message"])
        gone = self.k.get("/v1/printers/gone")[2]
        self.assertEqual(gone["state"], "starting")
        t0 = time.time()
        status, _, out = self.k.post("/v1/printers/off/receipt", receipt("Too early"), key="early")
        self.assertEqual(status, 503)
        self.assertEqual(out["state"], "starting")
        self.assertLess(time.time() - t0, 1.0)
        self.assertEqual(self.k.get("/v1/printers/off/status")[0], 503)
        self.assertEqual(self.k.get("/v1/documents/early")[0], 404)  # nothing was taken
        self.assertEqual(self.k.get("/v1/printers/off/sim/tape")[0], 404)  # not virtual
        import socket
        s = socket.socket(socket.AF_UNIX)
        s.connect(os.path.join(self.vp_dir, "off-control"))
        s.sendall(b"power-on\n")
        s.recv(100)
        s.close()
        self.k.wait_state("off", "ready")
        status, _, out = self.k.post("/v1/printers/off/receipt", receipt("In time"), key="early")
        self.assertEqual((status, out["state"]), (200, "done"), out)
        self.assertEqual(self.k.stop(), 0)  # a printer still starting does not hold the stop


class QueueTest(unittest.TestCase):
    def test_the_65th_waiting_request_is_refused(self):
        k = Kovrad().start("--sim")
        try:
            # The first slip keeps the printer busy for a while (SYN), the rest wait.
            k.control("sim", "syn:4000@cmd=39")
            results = []
            lock = threading.Lock()

            def send(i):
                status = k.post("/v1/printers/sim/text", {"lines": [f"Queue {i}"]})[0]
                with lock:
                    results.append(status)

            first = threading.Thread(target=send, args=(0,))
            first.start()
            time.sleep(0.5)
            threads = [threading.Thread(target=send, args=(i,)) for i in range(1, 71)]
            for t in threads:
                t.start()
            for t in [first] + threads:
                t.join()
            self.assertEqual(results.count(503), 6, results)
            self.assertEqual(results.count(200), 65)
        finally:
            k.cleanup()


class LongTapeTest(unittest.TestCase):
    def test_a_long_tape_is_sent_whole_and_exact_while_it_grows(self):
        k = Kovrad()
        try:
            # A tape kept from earlier runs, many chunks long, with no two lines alike.
            os.makedirs(os.path.join(k.sim_dir, "sim"))
            tape_path = os.path.join(k.sim_dir, "sim", "tape.txt")
            with open(tape_path, "wb") as f:
                f.write("".join(f"Рядок {i:07d}\n" for i in range(300_000)).encode())
            kept = os.path.getsize(tape_path)
            k.start("--sim")
            import http.client
            import socket
            # A small receive buffer keeps the answer in flight while the tape grows.
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(30)
            s.connect(("127.0.0.1", k.port))
            conn = http.client.HTTPConnection("127.0.0.1", k.port)
            conn.sock = s
            conn.request("GET", "/v1/printers/sim/sim/tape?from=1000")
            res = conn.getresponse()
            self.assertEqual(res.status, 200)
            self.assertEqual(res.getheader("Content-Type"), "text/plain; charset=utf-8")
            size = int(res.getheader("X-Tape-Size"))
            head = res.read(100_000)
            self.assertEqual(k.post("/v1/printers/sim/text", {"lines": ["Grown while sent"]})[0], 200)
            body = head + res.read()
            conn.close()
            with open(tape_path, "rb") as f:
                now = f.read()
            self.assertGreaterEqual(size, kept)
            self.assertGreater(len(now), size)
            self.assertIn(b"Grown while sent", now[size:])
            self.assertEqual(len(body), size - 1000)
            self.assertEqual(body, now[1000:size])
            # The rest from that size on is the new slip; from the end on, nothing.
            status, headers, text = k.get(f"/v1/printers/sim/sim/tape?from={size}")
            self.assertEqual(int(headers["x-tape-size"]), len(now))
            self.assertEqual(text, now[size:].decode())
            status, headers, text = k.get(f"/v1/printers/sim/sim/tape?from={len(now) + 5}")
            self.assertEqual((status, headers["x-tape-size"], text), (200, str(len(now)), ""))
        finally:
            k.cleanup()


class SafetyTest(unittest.TestCase):
    def test_token_origins_and_loopback(self):
        k = Kovrad()
        try:
            token_file = os.path.join(k.dir, "token")
            with open(token_file, "w") as f:
                f.write("s3cret-token-of-the-shop-0123456789\n")
            good = {"Authorization": "Bearer s3cret-token-of-the-shop-0123456789"}
            k.headers = good
            k.start("--sim", "--token-file", token_file, "--allow-origin", "https://pos.example")
            for headers, expected in (({}, 401), ({"Authorization": "Bearer wrong"}, 401),
                                      ({"Authorization": "Bearer s3cret-token-of-the-shop-012345678"}, 401),
                                      ({"Authorization": "Basic abc"}, 401), (good, 200)):
                status, _, out = k.get("/v1/printers", headers=headers)
                self.assertEqual(status, expected, headers)
            self.assertEqual(k.post("/v1/printers/sim/drawer", headers={})[0], 401)
            # CORS: only the configured origin gets the headers; another one is refused.
            status, headers, _ = k.request("OPTIONS", "/v1/printers/sim/receipt", headers={
                # A preflight carries no token.
                "Origin": "https://pos.example", "Access-Control-Request-Method": "POST"})
            self.assertEqual(status, 204)
            self.assertEqual(headers["access-control-allow-origin"], "https://pos.example")
            status, headers, _ = k.get("/v1/health", headers={**good, "Origin": "https://pos.example"})
            self.assertEqual(headers.get("access-control-allow-origin"), "https://pos.example")
            status, headers, _ = k.post("/v1/printers/sim/drawer", headers={
                **good, "Origin": "https://evil.example"})
            self.assertEqual(status, 403)
            self.assertNotIn("access-control-allow-origin", headers)
            self.assertEqual(k.stop(), 0)
            self.assertNotIn("s3cret", "\n".join(k.output))
            # Anything but loopback needs the token file.
            k.start("--sim", listen="0.0.0.0:0", expect_listen=False)
            self.assertEqual(k.wait_exit(), 2)
            self.assertIn("needs --token-file", "\n".join(k.output))
        finally:
            k.cleanup()

    def test_requests_a_page_could_send_without_asking_and_the_item_limit(self):
        k = Kovrad()
        try:
            k.start("--sim", "--allow-origin", "https://pos.example", "--max-items", "2")
            page = {"Origin": "https://pos.example"}
            own = {"Origin": f"http://127.0.0.1:{k.port}"}
            cases = (
                ({}, None, 200),  # curl -X POST .../drawer
                ({"Sec-Fetch-Site": "same-origin"}, None, 200),
                ({"Sec-Fetch-Site": "none"}, None, 200),
                (page, None, 403),
                (own, None, 403),
                ({"Origin": "null"}, None, 403),
                ({"Sec-Fetch-Site": "cross-site"}, None, 403),
                ({"Sec-Fetch-Site": "same-site"}, None, 403),
                ({**page, "Content-Type": "text/plain"}, "{}", 403),
                ({**page, "Content-Type": "application/x-www-form-urlencoded"}, "a=1", 403),
                ({**page, "Content-Type": "multipart/form-data; boundary=x"}, "", 403),
                ({**page, "Content-Type": "application/json"}, "{}", 200),
                ({**page, "Idempotency-Key": "page-drawer-1"}, None, 200),  # as the console does
            )
            for headers, body, expected in cases:
                status, _, out = k.post("/v1/printers/sim/drawer", body, headers=headers)
                self.assertEqual(status, expected, (headers, out))
            status, headers, _ = k.get("/v1/printers/sim/sim/tape", headers=page)
            self.assertEqual(status, 200)
            self.assertIn("X-Tape-Size", headers["access-control-expose-headers"])
            status, _, out = k.post("/v1/printers/sim/receipt", receipt("Limit", items=3), key="limit-3")
            self.assertEqual((status, out["error"]), (422, "items: an array of 1 to 2 entries"))
            self.assertEqual(k.post("/v1/printers/sim/receipt", receipt("Limit", items=2), key="limit-2")[0], 200)
        finally:
            k.cleanup()

    def test_passwords_stay_in_the_configuration(self):
        k = Kovrad()
        try:
            config = os.path.join(k.dir, "kovrad.json")
            with open(config, "w") as f:
                json.dump({"sim": 0, "printers": [
                    {"id": "till1", "port": "/dev/kovrad-none", "pswReport": 47113,
                     "pswCashier": 31337, "logLevel": 1}]}, f)
            k.start("--config", config, "--sim")
            k.post("/v1/printers/sim/text", {"lines": ["pw"]}, key="pw-1")
            answers = json.dumps([k.get("/v1/printers")[2], k.get("/v1/printers/till1")[2],
                                  k.get("/v1/printers/sim/documents")[2]])
            k.stop()
            with open(k.journal, "rb") as f:
                journal = f.read()
            for secret in ("47113", "31337"):
                self.assertNotIn(secret, answers)
                self.assertNotIn(secret, "\n".join(k.output))
                self.assertNotIn(secret.encode(), journal)
        finally:
            k.cleanup()

    def test_one_kovrad_per_journal(self):
        first, second = Kovrad(), Kovrad()
        try:
            first.start("--sim")
            second.start("--sim", journal=first.journal, expect_listen=False)
            self.assertEqual(second.wait_exit(), 1)
            self.assertIn("another kovrad is using it", "\n".join(second.output))
            self.assertEqual(first.get("/v1/health")[0], 200)
        finally:
            first.cleanup()
            second.cleanup()

    def test_journal_that_is_not_ours_is_refused_and_kept(self):
        k = Kovrad()
        try:
            other = os.path.join(k.dir, "other.db")
            db = sqlite3.connect(other)
            db.execute("CREATE TABLE sales(id INTEGER)")
            db.commit()
            db.close()
            text = os.path.join(k.dir, "notes.txt")
            with open(text, "w") as f:
                f.write("not a database at all\n" * 100)
            for path in (other, text):
                with open(path, "rb") as f:
                    before = f.read()
                k.start("--sim", journal=path, expect_listen=False)
                self.assertEqual(k.wait_exit(), 1)
                self.assertIn("cannot be used", "\n".join(k.output))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)
        finally:
            k.cleanup()


class UsageTest(unittest.TestCase):
    def test_help_and_bad_options(self):
        out = subprocess.run([build_file("kovrad"), "--help"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0)
        self.assertIn("--token-file", out.stdout)
        self.assertIn("kovrad --init-journal | --salvage-journal  [--journal PATH]", out.stdout)
        self.assertNotIn("--service", out.stdout)
        example = os.path.join(os.path.dirname(__file__), "..", "kovrad.example.json")
        out = subprocess.run([build_file("kovrad"), "--config", example, "--help"],
                             capture_output=True, text=True)
        self.assertEqual((out.returncode, out.stderr), (0, ""))
        for args in (["--sim", "0"], ["--printer", "bad id=/dev/x"], ["--printer", "x"], [],
                     ["--printer", "a=/dev/x,psw-report=99999"], ["--listen", "nope"],
                     ["--printer", "a=/x", "--printer", "a=/y"]):
            out = subprocess.run([build_file("kovrad"), *args], capture_output=True, text=True)
            self.assertEqual(out.returncode, 2, args)
            self.assertNotIn("99999", out.stderr)

    def test_a_wrong_option_is_named_with_what_was_meant(self):
        for args, first_line in (
                (["--sim", "--jornal", "j.db"],
                 "unknown option '--jornal'; did you mean '--journal'?"),
                (["--prnter=a=/dev/x"], "unknown option '--prnter=a=/dev/x'; did you mean '--printer'?"),
                (["--sim", "--sim-ar", "--baud=19200"], "did you mean '--sim-arg'?"),
                (["--sim", "--quiet"], "unknown option '--quiet'"),
                (["--sim", "--journal"], "--journal needs a value: the journal's PATH"),
                (["--journal", "--sim"], "--journal needs a value: the journal's PATH; '--sim' is an option"),
                (["--sim", "--log-level="], "--log-level needs a value: a number from -1 to 3"),
                (["--sim", "--log-level=7"], "--log-level: '7' is not a number from -1 to 3"),
                (["--sim", "--listen", "8631"], "--listen: '8631' is not HOST:PORT"),
                (["--sim", "2", "j.db"], "'j.db' is not an option"),
                # Known, but not here: named as such, not taken for a typo.
                (["--sim", "--service"], "--service works on Windows only")):
            out = subprocess.run([build_file("kovrad"), *args], capture_output=True, text=True)
            self.assertEqual(out.returncode, 2, args)
            self.assertIn(first_line, out.stderr.splitlines()[0], args)
            self.assertIn("exit status:", out.stderr)  # the usage follows, with the codes
        # Both spellings of a value, and vprinter's own options as values of --sim-arg.
        out = subprocess.run([build_file("kovrad"), "--sim", "--log-level=1", "--sim-arg",
                              "--baud=19200", "--listen", "127.0.0.1:0", "--help"],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
