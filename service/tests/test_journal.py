"""kovrad's journal is used only while it is provably the same journal, whole: missing,
emptied, replaced, damaged and older journals refuse the start with what to do; a journal
deleted or replaced under a running kovrad takes no new documents; a damaged one is salvaged;
a journal of the first schema is migrated in place."""
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

from kovrad_harness import Kovrad, build_file, receipt

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "journal", "tests", "journal-schema1.db")


def text(i):
    return {"lines": [f"Journal {i}"]}


def change_key_index_count(path):
    """The damage as it was found: one byte of the key index page, its count of entries."""
    db = sqlite3.connect(path)
    page_size = db.execute("PRAGMA page_size").fetchone()[0]
    root = db.execute("SELECT rootpage FROM sqlite_master "
                      "WHERE name='sqlite_autoindex_documents_1'").fetchone()[0]
    db.close()
    with open(path, "r+b") as f:
        f.seek((root - 1) * page_size)
        header = bytearray(f.read(8))
        assert header[0] == 0x0A, "a leaf index page"
        header[4] -= 1
        f.seek((root - 1) * page_size)
        f.write(header)


class JournalTest(unittest.TestCase):
    def setUp(self):
        self.k = Kovrad()

    def tearDown(self):
        self.k.cleanup()

    def used_journal(self, documents=20):
        """A journal kovrad has printed `documents` keyed texts into, kovrad stopped."""
        self.k.start("--sim")
        for i in range(documents):
            self.assertEqual(self.k.post("/v1/printers/sim/text", text(i), key=f"j-{i}")[0], 200)
        self.assertEqual(self.k.stop(), 0)
        return self.k.journal

    def refused(self, *phrases, journal=None, args=("--sim",)):
        self.k.start(*args, journal=journal, expect_listen=False, init=False)
        self.assertEqual(self.k.wait_exit(), 1)
        out = "\n".join(self.k.output)
        for phrase in phrases:
            self.assertIn(phrase, out)
        self.assertNotIn("listening on", out)
        return out

    def test_a_journal_is_made_only_by_its_explicit_step(self):
        path = self.k.journal
        self.refused("does not exist", f"'kovrad --init-journal --journal {path}'")
        self.assertFalse(os.path.exists(path))
        made = self.k.init_journal()
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn(f"made the journal {path}", made.stdout)
        self.assertTrue(os.path.exists(path + ".seal"))
        again = self.k.init_journal()
        self.assertEqual(again.returncode, 1)
        self.assertIn("exists", again.stderr)
        # Virtual printers alone, no journal named: one of their own, made for the run, and
        # removed with its folder, as the tapes' folder, at a clean stop; the working folder
        # is left as it was.
        work = tempfile.mkdtemp(prefix="kovrad-work-")
        own = subprocess.Popen([build_file("kovrad"), "--sim", "--listen", "127.0.0.1:0",
                                "--lib", self.k.lib],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=work)
        said = []
        for raw in own.stdout:
            said.append(raw.decode())
            if "listening on" in said[-1]:
                break
        own.terminate()
        said += own.communicate(timeout=30)[0].decode().splitlines(True)
        self.assertEqual(own.returncode, 0, "".join(said))
        made = re.match(r"kovrad: the virtual printers' journal is for this run only: in "
                        r"(\S*kovrad-journal-[^/ ]*), removed with its folder at a clean stop",
                        said[0])
        self.assertTrue(made, said[0])
        self.assertEqual(said[1], f"kovrad: journal {made.group(1)}/journal.db\n")
        tapes = re.search(r"keep their tapes in (\S*kovrad-sim-\S*) \(removed at a clean stop",
                          "".join(said))
        self.assertTrue(tapes, "".join(said))
        for folder in (made.group(1), tapes.group(1)):
            self.assertIn(f"kovrad: removed {folder}\n", said)
            self.assertFalse(os.path.exists(folder), folder)
        self.assertEqual(os.listdir(work), [])
        os.rmdir(work)

    def test_missing_emptied_replaced_damaged_and_older_journals_refuse_the_start(self):
        path = self.used_journal()
        with open(path, "rb") as f:
            older = f.read()
        self.k.start("--sim")
        self.assertEqual(self.k.post("/v1/printers/sim/text", text(99), key="j-99")[0], 200)
        self.assertEqual(self.k.stop(), 0)
        with open(path, "rb") as f:
            current = f.read()
        other = os.path.join(self.k.dir, "other.db")
        self.assertEqual(self.k.init_journal(other).returncode, 0)

        def put(data):
            # As a copy is put back: the file alone, without what a refused start left beside it.
            for suffix in ("-wal", "-shm"):
                if os.path.exists(path + suffix):
                    os.remove(path + suffix)
            with open(path, "wb") as f:
                f.write(data)

        cases = [
            ("deleted", lambda: os.remove(path), ["does not exist", "--init-journal"]),
            ("emptied", lambda: put(b""), ["is empty (0 bytes)"]),
            ("replaced by another journal", lambda: shutil.copy(other, path),
             ["not the one its seal", "--salvage-journal"]),
            ("an older copy", lambda: put(older),
             ["an older copy: it has 40 changes, and kovrad had committed 42"]),
            ("damaged in its key index", lambda: change_key_index_count(path),
             ["is damaged", f"kovrad --salvage-journal --journal {path}"]),
        ]
        for what, damage, phrases in cases:
            with self.subTest(what):
                damage()
                self.refused(*phrases)
                put(current)
        # Put back as it was, it serves, and the keys replay.
        self.k.start("--sim")
        status, _, out = self.k.post("/v1/printers/sim/text", text(99), key="j-99")
        self.assertEqual((status, out["replayed"]), (200, True))

    def test_a_damaged_journal_is_salvaged_and_no_key_prints_again(self):
        path = self.used_journal()
        change_key_index_count(path)
        self.refused("is damaged")
        out = self.k.init_journal()  # never over a journal, damaged or not
        self.assertEqual(out.returncode, 1)
        run = subprocess.run([build_file("kovrad"), "--salvage-journal", "--journal", path],
                             capture_output=True, text=True, cwd=self.k.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(f"20 row(s) of the journal {path} saved", run.stdout)
        kept = re.search(r"the damaged journal is kept as (\S+)$", run.stdout, re.M).group(1)
        self.assertTrue(os.path.exists(kept) and os.path.exists(kept + ".seal"), kept)
        self.k.start("--sim")
        tape_before = self.k.tape()
        for i in range(20):
            status, _, answer = self.k.post("/v1/printers/sim/text", text(i), key=f"j-{i}")
            self.assertEqual((status, answer["replayed"]), (200, True), i)
        self.assertEqual(self.k.tape(), tape_before)

    def test_a_journal_deleted_or_replaced_under_kovrad_takes_no_new_documents(self):
        for what in ("deleted", "replaced"):
            with self.subTest(what):
                k = Kovrad()
                try:
                    k.start("--sim")
                    self.assertEqual(k.post("/v1/printers/sim/text", text(1), key="old")[0], 200)
                    other = os.path.join(k.dir, "other.db")
                    self.assertEqual(k.init_journal(other).returncode, 0)
                    for suffix in ("", "-wal", "-shm"):
                        if os.path.exists(k.journal + suffix):
                            os.remove(k.journal + suffix)
                    if what == "replaced":
                        os.rename(other, k.journal)
                    status, _, out = k.post("/v1/printers/sim/receipt", receipt("Lost"), key="new")
                    self.assertEqual(status, 503, out)
                    self.assertIn("no longer the file kovrad opened", out["error"])
                    self.assertIn(f"{k.journal} was {what}", out["error"])
                    self.assertNotIn("Lost", k.tape())
                    # What it knows it still answers.
                    status, _, out = k.post("/v1/printers/sim/text", text(1), key="old")
                    self.assertEqual((status, out["replayed"]), (200, True))
                finally:
                    k.cleanup()

    def test_a_journal_of_the_first_schema_is_migrated_in_place(self):
        shutil.copy(FIXTURE, self.k.journal)
        self.k.start("--sim")
        db = sqlite3.connect(self.k.journal)
        self.assertEqual(db.execute("SELECT schema FROM kovrad").fetchone()[0], 7)
        db.close()
        self.assertTrue(os.path.exists(self.k.journal + ".seal"))
        # Its rows answer as before: the receipt it printed is replayed, not printed.
        status, _, out = self.k.post("/v1/printers/sim/receipt", receipt("Fixture bread"),
                                     key="fix-done-1")
        self.assertEqual((status, out["state"], out["replayed"]), (200, "done", True), out)
        old_unknown = self.k.get("/v1/documents/fix-unknown-1")[2]
        self.assertEqual(old_unknown["state"], "unknown")
        # Nothing kept of its driver's log, never settled.
        self.assertEqual((old_unknown["evidence"], old_unknown["settledAt"],
                          old_unknown["settledFrom"]), (None, None, None))
        self.assertEqual(self.k.get("/v1/documents/fix-failed-1")[2]["result"], 200)
        # Rows from before the client's address have none; new ones have it.
        self.assertIsNone(self.k.get("/v1/documents/fix-failed-1")[2]["client"])
        status, _, out = self.k.post("/v1/printers/sim/receipt", receipt("After"), key="after-1")
        self.assertEqual((status, out["state"], out["client"]), (200, "done", "127.0.0.1"), out)
        self.assertEqual(self.k.stop(), 0)
        # The counts the journal keeps for /metrics: the fixture's rows counted at the
        # migration, and the new row counted as it came and changed.
        db = sqlite3.connect(self.k.journal)
        kept = db.execute("SELECT printer, kind, state, n FROM document_counts WHERE n > 0"
                          " ORDER BY 1, 2, 3").fetchall()
        counted = db.execute("SELECT printer, kind, state, count(*) FROM documents"
                             " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3").fetchall()
        db.close()
        self.assertEqual(kept, counted)
        # And the next start takes it as it is.
        self.k.start("--sim")
        self.assertEqual(self.k.get("/v1/documents/after-1")[2]["state"], "done")

    def test_an_outcome_the_journal_did_not_take_is_unknown_after_a_kill(self):
        self.k.start("--sim", "--sim-arg", "--baud=19200", "--sim-arg", "--print-ms=40")
        answer = {}
        client = threading.Thread(target=lambda: answer.update(zip(
            ("status", "headers", "body"),
            self.k.post("/v1/printers/sim/receipt", receipt("Held", items=8), key="held-1"))))
        client.start()
        # Another program holds the journal's write lock from the receipt's start on, for longer
        # than kovrad waits for it.
        deadline = time.time() + 10
        while time.time() < deadline:
            row = sqlite3.connect(self.k.journal).execute(
                "SELECT state FROM documents WHERE key='held-1'").fetchone()
            if row:
                break
            time.sleep(0.01)
        holder = sqlite3.connect(self.k.journal, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        client.join(30)
        self.assertEqual(answer["status"], 200, answer)
        self.assertEqual(answer["body"]["state"], "done")
        time.sleep(0.2)
        self.assertTrue(any("did not take the outcome of held-1" in line for line in self.k.output),
                        self.k.output)
        self.k.kill9()
        holder.execute("ROLLBACK")
        holder.close()
        self.k.start("--sim")
        entry = self.k.get("/v1/documents/held-1")[2]
        self.assertEqual(entry["state"], "unknown", entry)
        self.assertEqual(entry["message"],
                         "kovrad stopped before the outcome of the document was journaled")


if __name__ == "__main__":
    unittest.main(verbosity=2)
