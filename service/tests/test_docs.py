"""The kovrad examples of the README and docs/SERVICE.md (the ```sh kovrad blocks), run as
pasted against a kovrad of the test's own, with K and J set as the page says."""
import os
import re
import subprocess
import unittest

from kovrad_harness import Kovrad

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def blocks(doc):
    with open(os.path.join(ROOT, doc), encoding="utf-8") as f:
        return re.findall(r"^```sh kovrad\n(.*?)^```$", f.read(), re.S | re.M)


class DocsTest(unittest.TestCase):
    def run_blocks(self, doc):
        k = Kovrad().start("--sim")
        try:
            url = f"http://127.0.0.1:{k.port}"
            env = {**os.environ, "K": url + "/v1", "J": "Content-Type: application/json"}
            found = blocks(doc)
            self.assertTrue(found, doc)
            out = ""
            for block in found:
                # The page starts kovrad itself; here it is running already.
                block = "\n".join(line for line in block.splitlines()
                                  if not line.startswith("build/linux/kovrad"))
                block = block.replace("http://127.0.0.1:8631", url)
                run = subprocess.run(["bash", "-c", block], cwd=ROOT, env=env, capture_output=True,
                                     text=True, timeout=60)
                out += run.stdout
            return out
        finally:
            k.cleanup()

    def test_readme_prints_a_receipt_with_one_curl(self):
        out = self.run_blocks("README.md")
        self.assertIn('"state":"done"', out)
        self.assertIn('"kind":"receipt"', out)

    def test_every_example_of_the_service_page(self):
        out = self.run_blocks("docs/SERVICE.md")
        self.assertNotIn('"error"', out)
        self.assertNotIn('"state":"failed"', out)
        self.assertNotIn('"state":"unknown"', out)
        for kind in ("receipt", "cash", "report-x", "report-articles", "report-z",
                     "report-numbers", "report-dates", "text", "display", "drawer"):
            self.assertIn(f'"kind":"{kind}"', out)
        self.assertIn("event: display", out)
        self.assertIn("event: printer", out)
        self.assertIn('kovrad_printer_state{printer="sim",state="ready"} 1', out)
        self.assertIn('"ok":true', out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
