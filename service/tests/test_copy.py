"""A receipt's copy, the warnings in answers and the journal's pages, end to end against
kovrad --sim."""
import time
import unittest
import urllib.parse

from kovrad_harness import Kovrad, receipt


class CopyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k = Kovrad().start("--sim")

    @classmethod
    def tearDownClass(cls):
        cls.k.cleanup()

    def receipt_with_fault(self, line, body, key):
        """A receipt printed while the virtual printer has the fault `line`."""
        self.k.control("sim", line)
        try:
            return self.k.post("/v1/printers/sim/receipt", body, key=key)[2]
        finally:
            self.k.control("sim", "paper-in" if line == "paper-out" else "clear-faults")

    def copy(self, original, key):
        return self.k.post(f"/v1/documents/{original}/copy", key=key)

    def test_a_copy_prints_once_per_key_and_reads_as_a_copy(self):
        sale = receipt("Копiйований хлiб", payments=[{"type": 0, "amount": 5000}])
        self.assertEqual(self.k.post("/v1/printers/sim/receipt", sale, key="copy-sale-1")[2]
                         ["state"], "done")
        status, _, out = self.copy("copy-sale-1", "copy-1")
        self.assertEqual(status, 200, out)
        self.assertEqual((out["kind"], out["state"], out["key"], out["replayed"]),
                         ("copy", "done", "copy-1", False))
        status, _, again = self.copy("copy-sale-1", "copy-1")
        self.assertEqual((status, again["replayed"]), (200, True))
        tape = self.k.tape()
        slip = tape[tape.index("КОПIЯ"):]
        self.assertEqual(tape.count("КОПIЯ"), 1, "a retried copy prints once")
        for line in ("ЧЕК ПРОДАЖУ", "Копiйований хлiб", "  1.000 x 24.50        24.50 А",
                     "ГОТIВКА                  50.00", "РЕШТА                    25.50",
                     "НЕ Є ФIСКАЛЬНИМ ЧЕКОМ", "КЛЮЧ copy-sale-1"):
            self.assertIn(line, slip)
        self.assertIn("НЕФІСКАЛЬНИЙ ДОКУМЕНТ", tape[tape.rindex("=" * 40, 0, tape.index("КОПIЯ")):])
        entry = self.k.get("/v1/documents/copy-1")[2]
        self.assertEqual((entry["kind"], entry["request"]), ("copy", {"copyOf": "copy-sale-1"}))
        # The copy's key is one document: another original under it is refused.
        self.k.post("/v1/printers/sim/receipt", receipt("Друга"), key="copy-sale-2")
        self.assertEqual(self.copy("copy-sale-2", "copy-1")[0], 422)

    def test_only_a_done_receipt_or_return_has_a_copy(self):
        failed = self.receipt_with_fault("paper-out", receipt("Без паперу"), "copy-failed")
        self.assertEqual(failed["state"], "failed")
        lost = self.receipt_with_fault("noreply@cmd=13*forever", receipt("Загублений"), "copy-lost")
        self.assertEqual(lost["state"], "unknown")
        # The printer is back after the lost answer: the X report waits for it.
        for _ in range(100):
            if self.k.post("/v1/printers/sim/reports/x", key="copy-x")[0] == 200:
                break
            time.sleep(0.1)
        before = self.k.tape().count("КОПIЯ")
        # The lost one stays unknown, unless kovrad settled it at the printer's new start.
        settled = self.k.get("/v1/documents/copy-lost")[2]["state"] == "failed"
        for original, status, says in (("copy-failed", 409, "nothing fiscal was completed"),
                                       ("copy-lost", 409, "nothing fiscal was completed" if settled
                                        else "may never have been recorded"),
                                       ("copy-x", 409, "only a receipt or a return"),
                                       ("copy-nobody", 404, "no document with the key")):
            got, _, out = self.copy(original, "copy-of-" + original)
            self.assertEqual(got, status, out)
            self.assertIn(says, out["error"])
            self.assertEqual(self.k.get("/v1/documents/copy-of-" + original)[0], 404)
        self.assertEqual(self.k.post("/v1/documents/copy-x/copy")[0], 400, "a copy needs a key")
        self.assertEqual(self.k.tape().count("КОПIЯ"), before)

    def test_answers_warn_of_what_the_printer_does_unasked(self):
        short = receipt("Недоплата", payments=[{"type": 0, "amount": 1000}])
        out = self.k.post("/v1/printers/sim/receipt", short, key="warn-short")[2]
        self.assertEqual(out["state"], "done")
        self.assertEqual(out["warnings"], [
            "payments: 10.00 do not cover the total of 24.50; the driver closes the receipt with "
            "its own closing payment (type 3) for the rest, 14.50"])
        self.assertEqual(self.k.post("/v1/printers/sim/receipt", short, key="warn-short")[2]
                         ["warnings"], out["warnings"], "a replay says the same")
        self.assertNotIn("warnings", self.k.post("/v1/printers/sim/receipt", receipt("Сплачено"),
                                                 key="warn-paid")[2])
        # The driver's own closing payment refused: the receipt failed, and says so alone.
        out = self.receipt_with_fault("error:21@cmd=15", receipt("Без оплати", payments=[]),
                                      "warn-refused")
        self.assertEqual((out["state"], out["result"]), ("failed", 200), out)
        self.assertNotIn("warnings", out)
        text = self.k.post("/v1/printers/sim/text", {"lines": ["Вiдкрито"], "cut": False})[2]
        self.assertEqual(text["warnings"],
                         ["cut: false: the slip stays open until the next document closes it"])

    def test_the_journal_pages_back_and_refuses_unknown_parameters(self):
        keys = [f"page-{i}" for i in range(5)]
        for key in keys:
            self.k.post("/v1/printers/sim/text", {"lines": [key]}, key=key)
        seen, before = [], None
        while len(seen) < 5:
            query = {"limit": 2, **({"before": before} if before else {})}
            status, _, rows = self.k.get("/v1/printers/sim/documents?" +
                                         urllib.parse.urlencode(query))
            self.assertEqual(status, 200, rows)
            self.assertTrue(rows)
            seen += [r["key"] for r in rows]
            before = rows[-1]["key"]
        self.assertEqual(seen[:5], keys[::-1])
        # A drawer opened without a key has a key of kovrad's own: a cursor too.
        drawer = self.k.post("/v1/printers/sim/drawer")[2]["key"]
        self.k.post("/v1/printers/sim/text", {"lines": ["page-6"]}, key="page-6")
        rows = self.k.get("/v1/printers/sim/documents?limit=1&before=page-6")[2]
        self.assertEqual([r["key"] for r in rows], [drawer])
        rows = self.k.get("/v1/printers/sim/documents?limit=1&before=" + drawer)[2]
        self.assertEqual([r["key"] for r in rows], ["page-4"])
        for query, says in (("before=nobody", "before: no document with the key nobody"),
                            ("before=", "before: the key of a journal entry"),
                            ("limt=5", "an unknown query parameter: limt"),
                            ("limit=5&limit=6", "a query parameter given twice: limit"),
                            ("since=2026-12-24T10:00:00+02:00", "%2B")):
            status, _, out = self.k.get("/v1/printers/sim/documents?" + query)
            self.assertEqual(status, 400, query)
            self.assertIn(says, out["error"], query)
        for path in ("/v1/printers?all=1", "/v1/health?printr=sim", "/v1/kinds?x",
                     "/v1/printers/sim/sim/tape?form=0"):
            self.assertEqual(self.k.get(path)[0], 400, path)
        self.assertEqual(self.k.get("/v1/health?printer=sim")[0], 200)


if __name__ == "__main__":
    unittest.main(verbosity=2)
