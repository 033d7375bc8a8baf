"""kovrad's HTTP over raw sockets: what the wire itself may carry (strict parsing, oversized
headers, pipelining) and clients that are slow or silent on purpose."""
import json
import socket
import threading
import time
import unittest

from kovrad_harness import Kovrad


def answers(data, bodiless=()):
    """The answers in `data`, each (status, headers with lower-case names, body bytes); bodies
    framed by Content-Length, as kovrad frames all but its streams. The answers numbered in
    `bodiless` (to HEAD) carry none."""
    out = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            break
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = 0 if len(out) in bodiless else int(headers.get("content-length", "0"))
        out.append((int(lines[0].split()[1]), headers, rest[:length]))
        data = rest[length:]
    return out


def exchange(port, raw, timeout=10, source="127.0.0.1", bodiless=()):
    """Sends `raw` and reads until kovrad closes the connection: (answers, closed)."""
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(raw)
    data, closed = b"", False
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                closed = True
                break
            data += chunk
    except socket.timeout:
        pass
    finally:
        s.close()
    return answers(data, bodiless), closed


HEALTH = b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"


class WireTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k = Kovrad().start("--sim")

    @classmethod
    def tearDownClass(cls):
        cls.k.cleanup()

    def test_requests_that_could_hide_another_are_refused_and_closed(self):
        # Each request would read one way to kovrad and another to a proxy in front of it, or
        # carry bytes a header must not: refused with the reason, and the connection ended, so
        # that nothing after it is taken for a request.
        post = b"POST /v1/printers/sim/text HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        cases = [
            (post + b"Transfer-Encoding: gzip, chunked\r\n\r\n", 400,
             "Transfer-Encoding other than a lone chunked"),
            (post + b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400,
             "Content-Length together with Transfer-Encoding"),
            (post + b"Content-Length: abc\r\n\r\n", 400, "Content-Length must be one number"),
            (post + b"Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400,
             "Content-Length must be one number"),
            (HEALTH + b"Host: evil.example\r\n\r\n", 400, "exactly one Host header"),
            (b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:80@evil.com\r\n\r\n", 400,
             "Host is not host[:port]"),
            (b"GET /v1/health HTTP/1.1\r\nHost: [::1]evil.com\r\n\r\n", 400,
             "Host is not host[:port]"),
            (b"GET /v1/health HTTP/1.1\r\n\r\n", 400, "exactly one Host header"),
            (HEALTH + b"Idempotency-Key: a\x00b\r\n\r\n", 400, "a control byte in the header"),
            (HEALTH + b"X-Folded: a\r\n b\r\n\r\n", 400, "a header folded over lines"),
            (b"GET /v1/health HTTP/1.1\nHost: 127.0.0.1\n\n", 400, "a line not ended by CR LF"),
            (b"GET /v1/health HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505, "only HTTP/1.1"),
            (HEALTH + b"Expect: 200-ok\r\n\r\n", 417, "only 100-continue"),
            (HEALTH + b"X-Big: " + b"a" * 70000 + b"\r\n\r\n", 431, "over 64 KiB"),
        ]
        for raw, status, reason in cases:
            with self.subTest(raw=raw[:90]):
                # A request that would be served if it were taken follows on the same bytes.
                got, closed = exchange(self.k.port, raw + HEALTH + b"\r\n")
                self.assertEqual([a[0] for a in got], [status])
                self.assertIn(reason, json.loads(got[0][2])["error"])
                self.assertEqual(got[0][1].get("connection"), "close")
                self.assertTrue(closed)

    def test_chunked_in_any_case_is_read_as_chunks(self):
        # The body carries what looks like a request; read as chunks it is only a body (not
        # JSON here), and no second answer follows.
        smuggled = b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        raw = (b"POST /v1/printers/sim/text HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               b"Content-Type: application/json\r\nTransfer-Encoding: CHUNKED\r\n"
               b"Connection: close\r\n\r\n"
               + f"{len(smuggled):x}\r\n".encode() + smuggled + b"\r\n0\r\n\r\n")
        got, closed = exchange(self.k.port, raw)
        self.assertEqual(len(got), 1)
        self.assertEqual(got[0][0], 400)
        self.assertTrue(closed)

    def test_pipelined_head_and_range(self):
        # Three requests in one write: three answers, in order. HEAD is GET without the body;
        # a Range is not honoured on the API.
        raw = (HEALTH + b"\r\n"
               + b"HEAD /v1/printers/sim HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
               + b"GET /v1/printers HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-3\r\n"
               b"Connection: close\r\n\r\n")
        got, closed = exchange(self.k.port, raw, bodiless=(1,))
        self.assertEqual([a[0] for a in got], [200, 200, 200])
        self.assertIs(json.loads(got[0][2])["ok"], True)
        self.assertGreater(int(got[1][1]["content-length"]), 0)
        self.assertEqual(got[1][2], b"")
        self.assertNotIn("content-range", got[2][1])
        self.assertEqual(json.loads(got[2][2])[0]["id"], "sim")
        self.assertTrue(closed)

    def test_methods_paths_and_oversized_bodies_answer_as_before(self):
        cases = [
            (b"DELETE /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405,
             "DELETE is not allowed here; use GET"),
            (b"POST /v1/nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}", 404,
             "no such path: /v1/nowhere"),
            (b"POST /v1/printers/sim/text HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"Content-Length: 2000000\r\n\r\n", 413, "the body is over 1 MiB"),
        ]
        for raw, status, error in cases:
            with self.subTest(status=status):
                got, _ = exchange(self.k.port, raw, timeout=3)
                self.assertEqual(got[0][0], status)
                self.assertEqual(json.loads(got[0][2])["error"], error)


class SlowClientsTest(unittest.TestCase):
    def test_a_client_from_another_address_is_served_behind_a_slow_crowd(self):
        k = Kovrad().start("--sim")
        held = []
        stop = threading.Event()
        try:
            # Slow ones sending a header line now and then, and silent ones, all from
            # 127.0.0.1: more than one address may hold.
            for i in range(300):
                s = socket.create_connection(("127.0.0.1", k.port), timeout=5)
                if i % 2 == 0:
                    s.sendall(HEALTH)
                held.append(s)

            def trickle():
                n = 0
                while not stop.wait(0.5):
                    n += 1
                    for s in held[::2]:
                        try:
                            s.sendall(f"X-Slow-{n}: 1\r\n".encode())
                        except OSError:
                            pass

            th = threading.Thread(target=trickle, daemon=True)
            th.start()
            time.sleep(1)
            t = time.monotonic()
            got, _ = exchange(k.port, HEALTH + b"Connection: close\r\n\r\n", timeout=5,
                              source="127.0.0.2")
            elapsed = time.monotonic() - t
            self.assertEqual([a[0] for a in got], [200])
            self.assertLess(elapsed, 1.0)
            # Those over the cap for one address were refused at once, with the reason.
            refused = 0
            for s in held:
                s.setblocking(False)
                try:
                    data = s.recv(4096)
                except OSError:
                    continue
                if data.startswith(b"HTTP/1.1 503"):
                    self.assertIn(b"too many connections from 127.0.0.1", data)
                    refused += 1
            self.assertGreater(refused, 100)
            # The slow ones with a head begun are cut off at the head's deadline (5 s).
            time.sleep(5)
            stop.set()
            th.join()
            timed_out = 0
            for s in held[::2]:
                s.settimeout(1)
                try:
                    timed_out += s.recv(4096).startswith(b"HTTP/1.1 408")
                except OSError:
                    pass
            self.assertGreater(timed_out, 0)
        finally:
            stop.set()
            for s in held:
                s.close()
            k.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
