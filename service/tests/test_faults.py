"""Retries and crashes: a client that repeats its requests when answers are lost, and kovrad
killed with SIGKILL while it prints. No key may end with two receipts on the paper tape, and
no key may be 'done' without its receipt there."""
import http.client
import random
import sqlite3
import threading
import time
import unittest

from kovrad_harness import Kovrad, receipt, receipts_with

# Paced like the real line, and a printer that takes its time per line: documents take long
# enough for answers to be lost and for kills to land in the middle of them.
PACED = ("--sim-arg", "--baud=19200", "--sim-arg", "--print-ms=15")


def journal_rows(path):
    db = sqlite3.connect(path)
    rows = {key: (state, result) for key, state, result in
            db.execute("SELECT key, state, result FROM documents")}
    db.close()
    return rows


class RetryTest(unittest.TestCase):
    def test_three_tries_per_key_under_lost_answers_print_once(self):
        k = Kovrad().start("--sim", *PACED)
        try:
            # Faults that lose the printer's answers on the line (the driver sends again) and
            # HTTP answers that never reach the client (it goes away and asks again).
            faults = ["silence@frame=3", "badcs@frame=4", "badcs:2@cmd=13", "silence@frame=6", None]
            keys = [f"retry-{i}" for i in range(8)]
            for i, key in enumerate(keys):
                body = receipt(f"Retry {i}", items=2)
                if faults[i % len(faults)]:
                    self.assertEqual(k.control("sim", faults[i % len(faults)])[0], 200)
                k.send_and_drop("/v1/printers/sim/receipt", body, key)
                answers = []
                for _ in range(2):
                    while True:
                        status, _, out = k.post("/v1/printers/sim/receipt", body, key=key)
                        if status != 409:  # still printing: ask again in a moment
                            break
                        time.sleep(0.05)
                    self.assertEqual(status, 200, out)
                    answers.append(out)
                self.assertEqual([a["state"] for a in answers], ["done", "done"], answers)
                self.assertTrue(all(a["replayed"] for a in answers[1:]))
                k.control("sim", "clear-faults")
            tape = k.tape("sim")
            for i in range(len(keys)):
                self.assertEqual(receipts_with(tape, f"Retry {i}"), (1, 1), f"Retry {i}")
        finally:
            k.cleanup()


class StopTest(unittest.TestCase):
    def test_sigterm_lets_the_document_printing_finish(self):
        k = Kovrad().start("--sim", *PACED)
        idle = None
        try:
            # A till's keep-alive connection, idle: it must not hold the stop for its timeout.
            idle = http.client.HTTPConnection("127.0.0.1", k.port, timeout=30)
            idle.request("GET", "/v1/health", headers={"Host": "127.0.0.1"})
            idle.getresponse().read()
            answer = {}
            t = threading.Thread(target=lambda: answer.update(
                k.post("/v1/printers/sim/receipt", receipt("Stop late", items=3), key="stop-1")[2]))
            t.start()
            time.sleep(0.3)
            self.assertEqual(k.stop(timeout=10), 0)
            t.join()
            self.assertEqual(answer.get("state"), "done", answer)
            self.assertEqual(journal_rows(k.journal)["stop-1"], ("done", 0))
            self.assertEqual(receipts_with(k.tape("sim"), "Stop late"), (1, 1))
            self.assertIn("kovrad: stopped", k.output)
        finally:
            if idle:
                idle.close()
            k.cleanup()


class JournalWriteTest(unittest.TestCase):
    def test_an_outcome_the_journal_cannot_take_is_answered_kept_and_written_later(self):
        k = Kovrad().start("--sim", *PACED)
        lock = None
        try:
            answer = {}
            body = receipt("Locked out", items=20)
            post = threading.Thread(target=lambda: answer.update(
                zip(("status", "headers", "out"),
                    k.post("/v1/printers/sim/receipt", body, key="held-1"))))
            post.start()
            # Once the row is in, another program takes the journal's write lock for longer
            # than kovrad waits for it.
            while not journal_rows(k.journal):
                time.sleep(0.005)
            lock = sqlite3.connect(k.journal, isolation_level=None)
            lock.execute("BEGIN IMMEDIATE")
            post.join()
            self.assertEqual(answer["status"], 200, answer)
            self.assertEqual(answer["out"]["state"], "done")
            self.assertIn("database is locked", answer["out"]["journalError"])
            status, _, again = k.post("/v1/printers/sim/receipt", body, key="held-1")
            self.assertEqual((status, again["state"], again["replayed"]), (200, "done", True))
            self.assertIn("journalError", again)
            status, _, refused = k.post("/v1/printers/sim/reports/x", key="held-2")
            self.assertEqual(status, 503, refused)
            self.assertIn("held-1", refused["journalError"])

            lock.execute("ROLLBACK")
            lock.close()
            lock = None
            deadline = time.time() + 10
            while journal_rows(k.journal)["held-1"][0] != "done" and time.time() < deadline:
                time.sleep(0.05)
            self.assertEqual(journal_rows(k.journal)["held-1"], ("done", 0))
            status, _, replay = k.post("/v1/printers/sim/receipt", body, key="held-1")
            self.assertNotIn("journalError", replay)
            self.assertEqual(k.post("/v1/printers/sim/reports/x", key="held-2")[0], 200)
            self.assertEqual(receipts_with(k.tape("sim"), "Locked out"), (1, 1))
        finally:
            if lock:
                lock.close()
            k.cleanup()


class KillTest(unittest.TestCase):
    def test_kill9_at_many_points_never_loses_or_repeats_a_receipt(self):
        k = Kovrad()
        k.start("--sim", *PACED, ready=False)
        sent = {}  # key -> the last answer the client got
        stop = threading.Event()

        def client():
            i = 0
            while not stop.is_set():
                key = f"kill-{i}"
                body = receipt(f"Kill {i}", items=3)
                while not stop.is_set():
                    try:
                        status, _, out = k.post("/v1/printers/sim/receipt", body, key=key,
                                                timeout=10)
                    except OSError:
                        time.sleep(0.02)  # kovrad is gone: ask again, with the same key
                        continue
                    if status in (409, 503):
                        time.sleep(0.02)
                        continue
                    sent[key] = out
                    break
                i += 1

        worker = threading.Thread(target=client)
        worker.start()
        rng = random.Random(1234)
        try:
            for _ in range(12):
                time.sleep(rng.uniform(0.05, 2.5))
                k.kill9()
                k.start("--sim", *PACED, ready=False)
            time.sleep(1.0)
        finally:
            stop.set()
            worker.join(30)
            self.assertEqual(k.stop(), 0)
        try:
            rows = journal_rows(k.journal)
            tape = k.tape("sim")
            counts = {"done": 0, "unknown": 0, "failed": 0}
            for key, (state, result) in rows.items():
                finished, begun = receipts_with(tape, "Kill " + key.split("-")[1])
                self.assertNotEqual(state, "printing", key)
                self.assertLessEqual(begun, 1, f"{key} printed twice")
                if state == "done":
                    self.assertEqual(finished, 1, f"{key} is done but not on the tape")
                if state == "failed":
                    self.assertEqual(finished, 0, key)
                counts[state] += 1
            for key, answer in sent.items():
                self.assertEqual(answer["state"], rows[key][0], key)
            self.assertGreater(counts["done"], 10, counts)
            print("\nkill -9 run:", counts, "documents", file=__import__("sys").stderr)
        finally:
            k.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
