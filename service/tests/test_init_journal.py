"""kovrad --init-journal: a new journal only where no file is, and nothing else touched."""
import os
import sqlite3
import subprocess
import tempfile
import unittest

from kovrad_harness import build_file


def init_journal(*args):
    return subprocess.run([build_file("kovrad"), "--init-journal", *args],
                          capture_output=True, text=True, timeout=30)


class InitJournal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "journal.db")

    def tearDown(self):
        self.dir.cleanup()

    def test_makes_a_journal_kovrad_opens_without_a_printer(self):
        out = init_journal("--journal", self.path)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("made the journal " + self.path, out.stdout)
        with sqlite3.connect(self.path) as db:
            self.assertEqual(db.execute("SELECT application FROM kovrad").fetchone()[0], "kovrad journal")

    def test_refuses_where_something_is_and_changes_nothing(self):
        cases = [("the journal itself", "", b"SQLite format 3\0 whatever is there"),
                 ("an empty file", "", b""),
                 ("a write-ahead log left alone", "-wal", b"wal bytes")]
        for what, suffix, content in cases:
            with self.subTest(what):
                for name in os.listdir(self.dir.name):
                    os.remove(os.path.join(self.dir.name, name))
                with open(self.path + suffix, "wb") as f:
                    f.write(content)
                out = init_journal("--journal", self.path)
                self.assertEqual(out.returncode, 1)
                self.assertIn("no journal made", out.stderr)
                with open(self.path + suffix, "rb") as f:
                    self.assertEqual(f.read(), content)
                if suffix:
                    self.assertFalse(os.path.exists(self.path))

    def test_a_missing_folder_is_not_made(self):
        out = init_journal("--journal", os.path.join(self.dir.name, "no-such", "journal.db"))
        self.assertEqual(out.returncode, 1)
        self.assertIn("no-such", out.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "no-such")))

    def test_a_commented_configuration_is_read(self):
        config = os.path.join(self.dir.name, "kovrad.json")
        with open(config, "w") as f:
            f.write('{\n  // where the journal is\n  "journal": "%s" /* here */\n}\n' % self.path)
        out = init_journal("--config", config)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(os.path.exists(self.path))


if __name__ == "__main__":
    unittest.main()
