"""kovrad under a real Prometheus: its /metrics passes promtool, the shipped scrape
configuration and alert rules pass promtool's checks and their own rule tests, and a virtual
printer switched off makes its alert fire in Prometheus's own API."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from kovrad_harness import Kovrad

MONITORING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                          "monitoring")
PROMTOOL = shutil.which("promtool")
PROMETHEUS = shutil.which("prometheus")
SKIP = 77  # CTest's SKIP_RETURN_CODE for this test


def promtool(*args, stdin=None):
    return subprocess.run([PROMTOOL, *args], input=stdin, capture_output=True, text=True,
                          cwd=MONITORING)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url):
    with urllib.request.urlopen(url, timeout=5) as res:
        return res.read().decode()


class PrometheusTest(unittest.TestCase):
    def setUp(self):
        self.k = Kovrad()
        self.prometheus = None

    def tearDown(self):
        if self.prometheus and self.prometheus.poll() is None:
            self.prometheus.terminate()
            self.prometheus.wait(30)
        self.k.cleanup()

    def test_the_shipped_files_pass_promtool(self):
        for args in (["check", "config", "prometheus.yml"], ["check", "rules", "alerts.yml"],
                     ["test", "rules", "alerts.test.yml"]):
            done = promtool(*args)
            self.assertEqual(done.returncode, 0, f"promtool {' '.join(args)}:\n"
                             + done.stdout + done.stderr)

    def test_a_printer_switched_off_fires_its_alert_in_prometheus(self):
        k = self.k.start("--sim", "--status-interval", "1")
        status, headers, metrics = k.get("/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/plain; version=0.0.4"))
        checked = promtool("check", "metrics", stdin=metrics)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        # The shipped rules with short waits, for this run only.
        with open(os.path.join(MONITORING, "alerts.yml")) as f:
            rules = re.sub(r"for: \d+m", "for: 2s", f.read())
        folder = tempfile.mkdtemp(dir=self.k.dir)
        with open(os.path.join(folder, "alerts.yml"), "w") as f:
            f.write(rules)
        with open(os.path.join(folder, "prometheus.yml"), "w") as f:
            f.write("global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
                    "rule_files: [alerts.yml]\n"
                    "scrape_configs:\n"
                    f"  - job_name: kovrad\n    static_configs: [{{targets: ['127.0.0.1:{k.port}']}}]\n")
        port = free_port()
        self.prometheus = subprocess.Popen(
            [PROMETHEUS, "--config.file", os.path.join(folder, "prometheus.yml"),
             "--storage.tsdb.path", os.path.join(folder, "data"),
             "--web.listen-address", f"127.0.0.1:{port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)
        api = f"http://127.0.0.1:{port}"

        def firing(printer):
            body = json.loads(fetch(api + "/api/v1/alerts"))
            return [a for a in body["data"]["alerts"] if a["state"] == "firing"
                    and a["labels"]["alertname"] == "KovradPrinterOffline"
                    and a["labels"].get("printer") == printer]

        def scraped():
            body = json.loads(fetch(api + "/api/v1/query?query=kovrad_printer_state"))
            return body["data"]["result"]

        deadline = time.time() + 60
        while True:
            try:
                if scraped():
                    break
            except OSError:
                pass
            self.assertLess(time.time(), deadline, "Prometheus never scraped kovrad")
            time.sleep(0.5)
        time.sleep(4)  # past the short "for:": nothing fires for a printer that answers
        self.assertEqual(firing("sim"), [])

        self.assertEqual(k.control("sim", "power-off")[0], 200)
        deadline = time.time() + 60
        while not firing("sim"):
            self.assertLess(time.time(), deadline, "KovradPrinterOffline did not fire")
            time.sleep(0.5)
        self.assertEqual(firing("sim")[0]["labels"]["state"], "offline")


if __name__ == "__main__":
    if not PROMTOOL or not PROMETHEUS:
        print("SKIPPED: Debian's prometheus (prometheus, promtool) is not installed; "
              "scripts/setup installs it", file=sys.stderr)
        sys.exit(SKIP)
    unittest.main()
