"""The kovrad examples of the README and docs/SERVICE.md (the ```sh kovrad blocks), run as
pasted: the README's start of kovrad in the background as it stands, and every example against
a kovrad of the test's own, with K and J set as the page says."""
import os
import re
import socket
import subprocess
import tempfile
import unittest

from kovrad_harness import BUILD, Kovrad

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def blocks(doc):
    with open(os.path.join(ROOT, doc), encoding="utf-8") as f:
        return re.findall(r"^```sh kovrad\n(.*?)^```$", f.read(), re.S | re.M)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DocsTest(unittest.TestCase):
    def run_blocks(self, *docs):
        """Every block of the docs, in order, against one kovrad: as a reader follows them."""
        k = Kovrad().start("--sim")
        try:
            url = f"http://127.0.0.1:{k.port}"
            env = {**os.environ, "K": url + "/v1", "J": "Content-Type: application/json"}
            out = ""
            for doc in docs:
                found = blocks(doc)
                self.assertTrue(found, doc)
                for block in found:
                    # The page starts kovrad itself; here it is running already.
                    block = "\n".join(line for line in block.splitlines()
                                      if not line.startswith("build/linux/kovrad"))
                    block = block.replace("http://127.0.0.1:8631", url)
                    run = subprocess.run(["bash", "-c", block], cwd=ROOT, env=env,
                                         capture_output=True, text=True, timeout=60)
                    out += run.stdout
            return out
        finally:
            k.cleanup()

    def test_the_readme_starts_kovrad_in_the_background_and_prints_a_receipt(self):
        block = blocks("README.md")[0]
        self.assertTrue(block.startswith("build/linux/kovrad --sim > /tmp/kovrad.log 2>&1 &"))
        # As pasted, but on a port of the test's own, in a folder of its own.
        port = free_port()
        work = tempfile.mkdtemp(prefix="kovrad-readme-")
        block = block.replace("http://127.0.0.1:8631", f"http://127.0.0.1:{port}")
        block = block.replace("/tmp/", work + "/")
        block = block.replace("build/linux/kovrad --sim",
                              f"{os.path.join(BUILD, 'kovrad')} --sim --listen 127.0.0.1:{port}")
        before = sorted(os.listdir(ROOT))
        # The README's stop: kill %1.
        run = subprocess.run(["bash", "-c", block + "kill %1\nwait\n"], cwd=ROOT,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('"state":"done"', run.stdout)
        with open(os.path.join(work, "kovrad.log"), encoding="utf-8") as f:
            log = f.read()
        self.assertIn("kovrad: stopped", log)
        # Its journal and its printer's tape were its own, and went with it.
        own = re.findall(r"(/\S*kovrad-(?:journal|sim)-[^/ ,]+)", log)
        self.assertTrue(own, log)
        for folder in set(own):
            self.assertFalse(os.path.exists(folder), folder)
        self.assertEqual(sorted(os.listdir(ROOT)), before)
        os.remove(os.path.join(work, "kovrad.log"))
        os.rmdir(work)

    def test_the_readme_then_every_example_of_the_service_page(self):
        out = self.run_blocks("README.md", "docs/SERVICE.md")
        # One key is one document: the pages never use a key for two different bodies.
        self.assertNotIn('"error"', out)
        self.assertNotIn('"state":"failed"', out)
        self.assertNotIn('"state":"unknown"', out)
        for kind in ("receipt", "cash", "report-x", "report-articles", "report-z",
                     "report-numbers", "report-dates", "text", "display", "drawer", "copy"):
            self.assertIn(f'"kind":"{kind}"', out)
        self.assertIn("event: display", out)
        self.assertIn("event: printer", out)
        self.assertIn('kovrad_printer_state{printer="sim",state="ready"} 1', out)
        self.assertIn('"ok":true', out)

    def test_the_service_page_lists_every_kind_of_the_table(self):
        k = Kovrad().start("--sim")
        try:
            kinds = [row["kind"] for row in k.get("/v1/kinds")[2]["kinds"]]
        finally:
            k.cleanup()
        with open(os.path.join(ROOT, "docs", "SERVICE.md"), encoding="utf-8") as f:
            listed = re.findall(r"^\| `([a-z-]+)` \| `POST ", f.read(), re.M)
        self.assertEqual(listed, kinds + ["copy"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
