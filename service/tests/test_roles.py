"""Who may do what: cashier and manager tokens, the role each route needs, the token's name on
journal rows; browsers on HTTPS pages (the private network preflight); a reverse proxy's
X-Forwarded-For and the connection caps as settings."""
import http.client
import json
import os
import socket
import unittest

from kovrad_harness import Kovrad, receipt

CASHIER = "till1-secret-0123456789abcdef"
MANAGER = "office-secret-0123456789abcdef"
TOKENS = f"""#kovrad-tokens
# role name token
cashier till1 {CASHIER}

manager office {MANAGER}
"""


def bearer(token):
    return {"Authorization": f"Bearer {token}"}


def write(path, text, mode=0o600):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class RolesTest(unittest.TestCase):
    def setUp(self):
        self.k = Kovrad()
        self.token_file = os.path.join(self.k.dir, "tokens")

    def tearDown(self):
        self.k.cleanup()

    def test_each_role_does_what_its_routes_allow_and_rows_carry_its_name(self):
        k = self.k
        write(self.token_file, TOKENS)
        k.headers = bearer(MANAGER)
        k.start("--sim", "--token-file", self.token_file)
        cashier, manager = bearer(CASHIER), bearer(MANAGER)
        sale = receipt("Хліб")
        cases = (
            # token, method, path, body, key, status
            (cashier, "POST", "/v1/printers/sim/receipt", sale, "r-1", 200),
            (cashier, "POST", "/v1/printers/sim/return", sale, "ret-1", 200),
            (cashier, "POST", "/v1/printers/sim/text", {"lines": ["Дякуємо"]}, None, 200),
            (cashier, "POST", "/v1/printers/sim/display", {"lines": ["Разом"]}, None, 200),
            (cashier, "POST", "/v1/printers/sim/drawer", {}, None, 200),
            (cashier, "POST", "/v1/documents/r-1/copy", None, "copy-1", 200),
            (cashier, "GET", "/v1/printers/sim/documents", None, None, 200),
            (cashier, "GET", "/v1/printers/sim/sim/tape?limit=0", None, None, 200),
            (cashier, "POST", "/v1/printers/sim/cash", {"amounts": [100]}, "c-1", 403),
            (cashier, "POST", "/v1/printers/sim/reports/x", None, "x-1", 403),
            (cashier, "POST", "/v1/printers/sim/reports/z", None, "z-1", 403),
            (cashier, "POST", "/v1/printers/sim/sim/control", {"line": "state"}, None, 403),
            (manager, "POST", "/v1/printers/sim/cash", {"amounts": [100]}, "c-1", 200),
            (manager, "POST", "/v1/printers/sim/reports/x", None, "x-1", 200),
            (manager, "POST", "/v1/printers/sim/sim/control", {"line": "state"}, None, 200),
            # The router's own answers stay behind any valid token.
            (cashier, "GET", "/v1/nothing-here", None, None, 404),
            (cashier, "GET", "/v1/printers/sim/receipt", None, None, 405),
            ({}, "GET", "/v1/nothing-here", None, None, 401),
            ({}, "POST", "/v1/printers/sim/receipt", sale, "r-2", 401),
        )
        for token, method, path, body, key, status in cases:
            with self.subTest(path=path, token=token):
                hdrs = dict(token)
                if key:
                    hdrs["Idempotency-Key"] = key
                got, headers, out = k.request(method, path, body=body, headers=hdrs)
                self.assertEqual(got, status, out)
                if status == 403:
                    self.assertEqual(out["role"], "manager")
                    self.assertIn("needs a manager's token; till1 is a cashier's", out["error"])
                    self.assertEqual(headers.get("connection"), "close")
        # The console's files need no token.
        self.assertEqual(k.get("/", headers={})[0], 200)
        # Each row says which token asked; the secret is nowhere.
        self.assertEqual(k.get("/v1/documents/r-1")[2]["token"], "till1")
        self.assertEqual(k.get("/v1/documents/c-1")[2]["token"], "office")
        self.assertEqual(k.get("/v1/documents/copy-1")[2]["token"], "till1")
        rows = k.get("/v1/printers/sim/documents")[2]
        drawer = [r for r in rows if r["kind"] == "drawer"]
        self.assertEqual([r["token"] for r in drawer], ["till1"])
        for token, name, role in ((cashier, "till1", "cashier"), (manager, "office", "manager")):
            self.assertEqual(k.get("/v1/whoami", headers=token)[2],
                             {"tokens": True, "name": name, "role": role})
        self.assertEqual(k.stop(), 0)
        log = "\n".join(k.output)
        self.assertNotIn(CASHIER, log)
        self.assertNotIn(MANAGER, log)
        self.assertNotIn("warning", log)

    def test_a_bare_token_file_is_a_managers_and_a_readable_one_is_warned_of(self):
        k = self.k
        write(self.token_file, MANAGER + "\nanything after the first line is not read\n", 0o644)
        k.headers = bearer(MANAGER)
        k.start("--sim", "--token-file", self.token_file)
        self.assertEqual(k.get("/v1/whoami")[2],
                         {"tokens": True, "name": "default", "role": "manager"})
        self.assertEqual(k.post("/v1/printers/sim/reports/x", key="x-bare")[0], 200)
        self.assertEqual(k.get("/v1/documents/x-bare")[2]["token"], "default")
        k.stop()
        self.assertIn(f"kovrad: warning: the token file {self.token_file} can be read or changed "
                      "by other users (mode 0644)", "\n".join(k.output))
        # Without tokens the caller may do all, and rows name no token.
        k.headers = {}
        k.start("--sim")
        self.assertEqual(k.get("/v1/whoami")[2], {"tokens": False, "name": None, "role": "manager"})
        self.assertEqual(k.post("/v1/printers/sim/drawer")[0], 200)
        self.assertIsNone(k.get("/v1/printers/sim/documents")[2][0]["token"])

    def test_a_token_file_that_cannot_be_read_as_meant_stops_the_start(self):
        k = self.k
        write(self.token_file, f"#kovrad-tokens\ncashier till1 {CASHIER}\nclerk till2 {MANAGER}\n")
        k.start("--sim", "--token-file", self.token_file, expect_listen=False)
        self.assertEqual(k.wait_exit(), 2)
        log = "\n".join(k.output)
        self.assertIn(f"--token-file: {self.token_file} line 3: not ROLE NAME TOKEN", log)
        self.assertNotIn(MANAGER, log)


class PrivateNetworkTest(unittest.TestCase):
    def test_the_private_network_preflight_is_answered_for_allowed_origins_only(self):
        k = Kovrad()
        try:
            k.start("--sim", "--allow-origin", "https://pos.example")
            ask = {"Access-Control-Request-Method": "POST",
                   "Access-Control-Request-Private-Network": "true"}
            status, headers, _ = k.request("OPTIONS", "/v1/printers/sim/receipt",
                                           headers={**ask, "Origin": "https://pos.example"})
            self.assertEqual(status, 204)
            self.assertEqual(headers["access-control-allow-private-network"], "true")
            self.assertEqual(headers["access-control-allow-origin"], "https://pos.example")
            status, headers, _ = k.request("OPTIONS", "/v1/printers/sim/receipt",
                                           headers={**ask, "Origin": "https://evil.example"})
            self.assertEqual(status, 403)
            self.assertNotIn("access-control-allow-private-network", headers)
            # Not asked, not said.
            status, headers, _ = k.request("OPTIONS", "/v1/printers/sim/receipt", headers={
                "Origin": "https://pos.example", "Access-Control-Request-Method": "POST"})
            self.assertEqual(status, 204)
            self.assertNotIn("access-control-allow-private-network", headers)
        finally:
            k.cleanup()


def raw(port, head):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(head.encode())
    return s


class ProxyTest(unittest.TestCase):
    def setUp(self):
        self.k = Kovrad()
        self.token_file = os.path.join(self.k.dir, "tokens")
        write(self.token_file, TOKENS)
        self.k.headers = bearer(MANAGER)

    def tearDown(self):
        self.k.cleanup()

    def test_a_trusted_proxy_needs_tokens_and_names_the_client(self):
        k = self.k
        k.start("--sim", "--trusted-proxy", "127.0.0.1", expect_listen=False)
        self.assertEqual(k.wait_exit(), 2)
        self.assertIn("--trusted-proxy needs --token-file", "\n".join(k.output))
        k.start("--sim", "--token-file", self.token_file, "--trusted-proxy", "127.0.0.1")
        cases = (("10.1.2.3", 200, "10.1.2.3"),
                 ("203.0.113.9, 10.1.2.4", 200, "10.1.2.4"),  # the proxy's own word is last
                 ("fe80::1", 200, "fe80::1"),
                 (None, 200, "127.0.0.1"),
                 ("10.1.2.3; DROP", 400, None),
                 ("", 400, None))
        for i, (forwarded, status, client) in enumerate(cases):
            with self.subTest(forwarded=forwarded):
                hdrs = dict(k.headers)
                if forwarded is not None:
                    hdrs["X-Forwarded-For"] = forwarded
                got, _, out = k.post("/v1/printers/sim/drawer", {}, key=f"d-{i}", headers=hdrs)
                self.assertEqual(got, status, out)
                if client:
                    self.assertEqual(k.get(f"/v1/documents/d-{i}")[2]["client"], client)

    def test_the_settings_in_the_configuration_file_are_checked(self):
        k = self.k
        config = os.path.join(k.dir, "kovrad.json")
        for settings, error in (
                ({"trustedProxies": ["127.0.0.1"]}, "--trusted-proxy needs --token-file"),
                ({"trustedProxies": ["proxy.lan"]}, "'proxy.lan' is not an IP address"),
                ({"maxPerClient": 0}, "maxPerClient: an integer from 1 to 4096"),
                ({"maxConnections": 5000}, "maxConnections: an integer from 1 to 4096")):
            with self.subTest(settings=settings):
                write(config, json.dumps(settings))
                k.start("--sim", "--config", config, expect_listen=False)
                self.assertEqual(k.wait_exit(), 2)
                self.assertIn(error, "\n".join(k.output))

    def test_an_untrusted_peers_forwarded_address_is_ignored(self):
        k = self.k
        k.start("--sim", "--token-file", self.token_file, "--trusted-proxy", "192.0.2.1")
        hdrs = {**k.headers, "X-Forwarded-For": "10.1.2.3"}
        self.assertEqual(k.post("/v1/printers/sim/drawer", {}, key="d", headers=hdrs)[0], 200)
        self.assertEqual(k.get("/v1/documents/d")[2]["client"], "127.0.0.1")

    def test_the_per_client_cap_is_a_setting_and_counts_forwarded_clients(self):
        k = self.k
        k.start("--sim", "--token-file", self.token_file, "--trusted-proxy", "127.0.0.1",
                "--max-per-client", "2")

        def stream(forwarded):
            s = raw(k.port, f"GET /v1/printers/sim/sim/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            f"Authorization: Bearer {MANAGER}\r\nX-Forwarded-For: {forwarded}\r\n\r\n")
            return s, s.recv(4096).decode()

        held = []
        try:
            for _ in range(2):
                s, head = stream("10.0.0.5")
                held.append(s)
                self.assertTrue(head.startswith("HTTP/1.1 200"), head)
            # The proxy holds three connections now: its own are not capped, its clients are.
            s, head = stream("10.0.0.5")
            held.append(s)
            self.assertTrue(head.startswith("HTTP/1.1 503"), head)
            self.assertIn("too many connections from 10.0.0.5", head)
            s, head = stream("10.0.0.6")
            held.append(s)
            self.assertTrue(head.startswith("HTTP/1.1 200"), head)
        finally:
            for s in held:
                s.close()

    def test_a_direct_clients_connections_are_capped_by_the_setting(self):
        k = self.k
        k.start("--sim", "--token-file", self.token_file, "--max-per-client", "2",
                "--max-connections", "3")
        held = [socket.create_connection(("127.0.0.1", k.port)) for _ in range(2)]
        try:
            conn = http.client.HTTPConnection("127.0.0.1", k.port, timeout=10)
            conn.request("GET", "/v1/health", headers=k.headers)
            res = conn.getresponse()
            self.assertEqual(res.status, 503)
            self.assertIn(b"too many connections from 127.0.0.1", res.read())
        finally:
            for s in held:
                s.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
