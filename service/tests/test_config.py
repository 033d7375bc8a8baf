"""kovrad's configuration file: its mistakes said plainly, --check, and the waiting state of a
file that names no printer yet."""
import json
import os
import subprocess
import unittest

from kovrad_harness import Kovrad, build_file


def kovrad(*args, cwd=None):
    return subprocess.run([build_file("kovrad"), *args], capture_output=True, text=True,
                          timeout=60, cwd=cwd)


class ConfigTest(unittest.TestCase):
    def setUp(self):
        self.k = Kovrad()
        self.config = os.path.join(self.k.dir, "kovrad.json")

    def tearDown(self):
        self.k.cleanup()

    def write(self, settings):
        with open(self.config, "w") as f:
            f.write(settings if isinstance(settings, str) else json.dumps(settings))

    def test_a_mistake_in_the_file_is_named_without_the_usage(self):
        folder = os.path.join(self.k.dir, "sim")
        os.makedirs(folder)
        missing = os.path.join(self.k.dir, "missing.json")
        cases = [
            (missing, None, "kovrad: --config: no such file: " + missing),
            (folder, None, "kovrad: --config: %s is a folder, not a file" % folder),
            (self.config, '{\n  // a comment\n  "listen": "127.0.0.1:0",,\n}',
             "is not valid JSON at line 3, column 27"),
            (self.config, {"prnters": []}, "--config: prnters: not a setting; did you mean 'printers'?"),
            (self.config, {"simdir": "x"}, "did you mean 'simDir'?"),
            (self.config, {"colour": "red"}, "--config: colour: not a setting"),
            (self.config, {"printers": [{"id": "a", "port": "/dev/x", "pswReprt": 1}]},
             "--config: printers[0].pswReprt: not a printer setting; did you mean 'pswReport'?"),
        ]
        for path, content, first_line in cases:
            with self.subTest(first_line):
                if content is not None:
                    self.write(content)
                out = kovrad("--config", path)
                self.assertEqual(out.returncode, 2)
                lines = out.stderr.splitlines()
                self.assertIn(first_line, lines[0])
                self.assertEqual(len(lines), 1, out.stderr)  # no usage text after it
                if first_line.endswith("not a setting"):
                    self.assertNotIn("did you mean", lines[0])

    def test_a_file_without_printers_waits_and_says_what_to_fill_in(self):
        self.write({"logLevel": 1})
        self.k.start("--config", self.config)
        fill_in = 'no printer configured: add one to "printers" in ' + self.config
        status, _, health = self.k.get("/v1/health")
        self.assertEqual(status, 200)
        self.assertEqual(health["printers"], [])
        self.assertIn(fill_in, health["setup"])
        self.assertTrue(any(fill_in in line for line in self.k.output), self.k.output)
        self.assertEqual(self.k.stop(), 0)
        # Printers from the command line, or the file's own: no setup to do.
        self.k.start("--config", self.config, "--sim")
        self.assertNotIn("setup", self.k.get("/v1/health")[2])
        # Without a file, no printer is still a usage error.
        self.assertEqual(kovrad("--journal", self.k.journal).returncode, 2)

    def test_check_names_each_problem(self):
        self.assertEqual(self.k.init_journal().returncode, 0)
        token = os.path.join(self.k.dir, "token")
        with open(token, "w") as f:
            f.write("0123456789abcdef0123\n")
        plain = os.path.join(self.k.dir, "plain.txt")
        with open(plain, "w") as f:
            f.write("not a port")
        good = {"journal": self.k.journal, "lib": self.k.lib, "tokenFile": token,
                "printers": [{"id": "till1", "port": "/dev/null"}]}
        self.write(good)
        out = kovrad("--config", self.config, "--check")
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        for found in ("printer till1 on /dev/null", "journal " + self.k.journal,
                      "driver " + self.k.lib, "the settings can be used"):
            self.assertIn(found, out.stdout)
        nowhere = os.path.join(self.k.dir, "nowhere")
        cases = [
            ({"printers": [{"id": "till1", "port": "/dev/kovrad-none"}]},
             "printer till1: no port /dev/kovrad-none"),
            ({"printers": [{"id": "till1", "port": plain}]}, plain + " is not a serial port"),
            ({"printers": []}, 'no printer configured: add one to "printers" in ' + self.config),
            ({"journal": os.path.join(nowhere, "j.db")}, "no folder " + nowhere),
            ({"journal": os.path.join(self.k.dir, "other.db")}, "does not exist"),
            ({"lib": os.path.join(nowhere, "libkovrat5.so")}, "the driver " + nowhere),
            ({"tokenFile": plain}, "shorter than 16 characters"),
        ]
        for change, problem in cases:
            with self.subTest(problem):
                self.write({**good, **change})
                out = kovrad("--config", self.config, "--check")
                self.assertEqual(out.returncode, 1, out.stdout)
                self.assertIn(problem, out.stderr)
                self.assertIn("1 problem(s)", out.stderr)
        # What --check reads is what a start reads: the file's mistakes are usage errors.
        self.write({**good, "prnters": []})
        self.assertEqual(kovrad("--config", self.config, "--check").returncode, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
