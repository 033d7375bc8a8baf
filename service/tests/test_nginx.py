"""kovrad behind Debian's nginx as the TLS proxy of examples/nginx/kovrad.conf, with a
self-signed certificate made here: a receipt sent with curl over HTTPS, the client's address
as nginx saw it on the journal's row. Exits 77 (skipped) where nginx is not installed."""
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

from kovrad_harness import Kovrad, receipt

NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "nginx", "kovrad.conf")
TOKEN = "tablet-secret-0123456789abcdef"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def replace(text, old, new):
    if old not in text:
        raise AssertionError(f"the example has no {old!r}")
    return text.replace(old, new)


class NginxTest(unittest.TestCase):
    def setUp(self):
        self.k = Kovrad()
        self.nginx = None

    def tearDown(self):
        if self.nginx:
            self.nginx.terminate()
            self.nginx.wait(10)
        self.k.cleanup()

    def start_nginx(self, kovrad_port):
        d = os.path.join(self.k.dir, "nginx")
        os.makedirs(d)
        crt, key = os.path.join(d, "kovrad.crt"), os.path.join(d, "kovrad.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-keyout", key, "-out", crt, "-subj", "/CN=kovrad.test",
                        "-addext", "subjectAltName=DNS:kovrad.test"],
                       check=True, capture_output=True)
        port = free_port()
        with open(EXAMPLE) as f:
            site = f.read()
        site = replace(site, "server 127.0.0.1:8631;", f"server 127.0.0.1:{kovrad_port};")
        site = replace(site, "listen 443 ssl;", f"listen 127.0.0.1:{port} ssl;")
        site = replace(site, "listen [::]:443 ssl;", "")
        site = replace(site, "/etc/kovrad/tls/kovrad.crt", crt)
        site = replace(site, "/etc/kovrad/tls/kovrad.key", key)
        with open(os.path.join(d, "kovrad.conf"), "w") as f:
            f.write(site)
        temps = "".join(f"{t}_temp_path {d}/{t};\n"
                        for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(f"user root;\ndaemon off;\npid {d}/nginx.pid;\nerror_log stderr;\n"
                    f"events {{}}\nhttp {{\naccess_log off;\n{temps}include {d}/kovrad.conf;\n}}\n")
        self.nginx = subprocess.Popen([NGINX, "-p", d, "-c", os.path.join(d, "nginx.conf"),
                                       "-e", "stderr"], stderr=subprocess.PIPE)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return port, crt
            except OSError:
                if self.nginx.poll() is not None:
                    raise AssertionError("nginx did not start: " + self.nginx.stderr.read().decode())
                time.sleep(0.05)
        raise AssertionError("nginx did not listen")

    def curl(self, port, crt, path, *args, source="127.0.0.1"):
        out = subprocess.run(["curl", "-s", "--cacert", crt, "--interface", source,
                              "--resolve", f"kovrad.test:{port}:127.0.0.1",
                              "-w", "\n%{http_code}", *args, f"https://kovrad.test:{port}{path}"],
                             capture_output=True, text=True, timeout=60)
        body, _, status = out.stdout.rpartition("\n")
        return int(status or 0), body

    def test_a_receipt_through_the_tls_proxy_is_journaled_with_the_real_client(self):
        k = self.k
        tokens = os.path.join(k.dir, "tokens")
        with open(tokens, "w") as f:
            f.write(f"#kovrad-tokens\ncashier tablet3 {TOKEN}\n")
        os.chmod(tokens, 0o600)
        k.headers = {"Authorization": f"Bearer {TOKEN}"}
        k.start("--sim", "--token-file", tokens, "--trusted-proxy", "127.0.0.1")
        port, crt = self.start_nginx(k.port)
        sale = json.dumps(receipt("Кава через nginx"))
        auth = ["-H", f"Authorization: Bearer {TOKEN}", "-H", "Content-Type: application/json"]
        # A client's own X-Forwarded-For is only what it says: kovrad reads the proxy's word.
        status, body = self.curl(port, crt, "/v1/printers/sim/receipt", *auth,
                                 "-H", "Idempotency-Key: tls-1", "-H", "X-Forwarded-For: 10.6.6.6",
                                 "--data-binary", sale, source="127.0.0.7")
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)["state"], "done")
        self.assertIn("Кава через nginx", k.tape())
        row = k.get("/v1/documents/tls-1")[2]
        self.assertEqual((row["client"], row["token"]), ("127.0.0.7", "tablet3"))
        # The same key through the proxy again: the stored answer, nothing printed twice.
        status, body = self.curl(port, crt, "/v1/printers/sim/receipt", *auth,
                                 "-H", "Idempotency-Key: tls-1", "--data-binary", sale)
        self.assertEqual((status, json.loads(body)["replayed"]), (200, True))
        self.assertEqual(k.tape().count("Кава через nginx"), 1)
        # No token, no receipt; the console's page loads.
        self.assertEqual(self.curl(port, crt, "/v1/printers")[0], 401)
        self.assertEqual(self.curl(port, crt, "/")[0], 200)


if __name__ == "__main__":
    if not NGINX:
        print("SKIPPED: nginx is not installed (apt-get install nginx); the TLS proxy is untested",
              file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
