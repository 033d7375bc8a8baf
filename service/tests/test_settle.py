"""Documents left unknown and settled once the printer answers again, as a matrix: each kind
of document (a receipt paid in cash, one paid by card, a return, a cash movement, a Z report)
with the printer's reply lost at each of its exchanges (the command carried out and its reply
lost; the printer switched off before it), then the printer back. Every case the docs call
decidable is settled, every settled state agrees with the paper tape, and the undecidable ones
stay unknown."""
import concurrent.futures
import os
import re
import unittest

from kovrad_harness import Kovrad

ITEM = {"name": "Хлiб", "price": 2450, "quantity": 1000, "tax": 0}
# kovrad polls no idle printer meanwhile: the faults' frame numbers stay the document's.
QUIET = ("--status-interval", "3600")


def sale(payment_type, name="Хлiб", change=True):
    body = {"items": [dict(ITEM, name=name)], "payments": [{"type": payment_type, "amount": 2450}]}
    if payment_type == 0 and change:
        body["payments"] = [{"type": 0, "amount": 3000}]
    return body


# The groups: the document, what each case needs first, and what the tape says of it:
# (printed, decidable) where decidable is what the docs' table promises.
GROUPS = {
    "cash-sale": {
        "path": "receipt", "body": sale(0),
        "judge": lambda seg: ("ФІСКАЛЬНИЙ ЧЕК" in seg, True),
    },
    "card-sale": {
        "path": "receipt", "body": sale(1),
        # Closed and paid by card: nothing the printer says shows it printed.
        "judge": lambda seg: ("ФІСКАЛЬНИЙ ЧЕК" in seg, "ФІСКАЛЬНИЙ ЧЕК" not in seg),
    },
    "return": {
        "path": "return", "body": sale(0, change=False),  # a return gives no change
        "judge": lambda seg: ("ФІСКАЛЬНИЙ ЧЕК" in seg, True),
        "first": ("cash", {"amounts": [100000]}),
    },
    "cash": {
        "path": "cash", "body": {"amounts": [5000, -2000]},
        # Both movements or neither decide it; one of the two leaves it unknown.
        "judge": lambda seg: (
            "СЛУЖБОВА ВИДАЧА" in seg,
            ("СЛУЖБОВЕ ВНЕСЕННЯ" in seg) == ("СЛУЖБОВА ВИДАЧА" in seg)),
    },
    "z": {
        "path": "reports/z", "body": None,
        "judge": lambda seg: ("Z-ЗВІТ" in seg, True),
        "each": ("receipt", sale(0, "Відкриття зміни")),  # a shift open to close
    },
}


class Matrix:
    """One group on its own virtual printer of a shared kovrad."""

    def __init__(self, k, printer, name, group):
        self.k, self.printer, self.name, self.group = k, printer, name, group
        self.problems = []
        self.settled = 0
        self.n = 0

    def tape_size(self):
        return os.path.getsize(os.path.join(self.k.sim_dir, self.printer, "tape.txt"))

    def tape_from(self, at):
        with open(os.path.join(self.k.sim_dir, self.printer, "tape.txt"), "rb") as f:
            f.seek(at)
            return f.read().decode("utf-8", "replace")

    def frames(self):
        reply = self.k.control(self.printer, "state")[2]["reply"]
        return int(re.search(r"frames=(\d+)", reply).group(1))

    def post(self, path, body, key):
        return self.k.post(f"/v1/printers/{self.printer}/{path}", body, key=key)

    def prepare(self, step, key):
        if step:
            status, _, out = self.post(step[0], step[1], key)
            assert (status, out["state"]) == (200, "done"), out

    def run(self):
        g = self.group
        self.prepare(g.get("first"), f"{self.name}-first")
        self.prepare(g.get("each"), f"{self.name}-probe-each")
        before = self.frames()
        self.prepare((g["path"], g["body"]), f"{self.name}-probe")
        # Every exchange of the document, kovrad's reading of the drawer before it included.
        exchanges = self.frames() - before
        for position in range(1, exchanges + 1):
            for fault in ("noreply", "power-off"):
                self.case(position, fault)

    def case(self, position, fault):
        g, p = self.group, self.printer
        key = f"{self.name}-{fault}-{position}"
        self.prepare(g.get("each"), key + "-each")
        start = self.tape_size()
        self.k.control(p, f"{fault}@frame={position}")
        status, _, out = self.post(g["path"], g["body"], key)
        if fault == "power-off":
            self.k.control(p, "power-on")
        self.k.wait_state(p, "ready")
        # Queued behind the session's new start and the settling.
        self.k.get(f"/v1/printers/{p}/status")
        self.k.control(p, "clear-faults")
        where = f"{key}:"
        if status == 503:
            # Lost at the first question (kovrad's reading of the drawer, or the driver's own
            # status): nothing was sent, no row, nothing on the paper.
            if self.k.get(f"/v1/documents/{key}")[0] != 404:
                self.problems.append(f"{where} refused, yet journaled")
            if g["judge"](self.tape_from(start))[0]:
                self.problems.append(f"{where} refused, yet printed")
            return
        self.n += 1
        row = self.k.get(f"/v1/documents/{key}")[2]
        if out["state"] != "unknown":
            self.problems.append(f"{where} answered {out['state']}, not unknown")
        if not row["evidence"] or "Cmd " not in row["evidence"]:
            self.problems.append(f"{where} no driver's log kept in its row")
        printed, decidable = g["judge"](self.tape_from(start))
        truth = "done" if printed else "failed"
        if row["state"] == "unknown":
            if decidable:
                self.problems.append(f"{where} decidable ({truth} on the tape) but unknown: "
                                     f"{row['message']}")
            return
        self.settled += 1
        if not decidable:
            self.problems.append(f"{where} settled {row['state']} from {row['settledFrom']} "
                                 "where the docs say it stays unknown")
        elif row["state"] != truth:
            self.problems.append(f"{where} settled {row['state']} ({row['message']}), "
                                 f"the tape says {truth}")
        if not row["settledAt"] or not row["settledFrom"]:
            self.problems.append(f"{where} settled without when and from what: {row}")
        # A replay of the key answers the settled outcome.
        replay = self.post(g["path"], g["body"], key)[2]
        if (replay["state"], replay["replayed"]) != (row["state"], True):
            self.problems.append(f"{where} replayed as {replay}")


class SettleTest(unittest.TestCase):
    def setUp(self):
        self.k = Kovrad()

    def tearDown(self):
        self.k.cleanup()

    def test_every_decidable_case_is_settled_as_the_tape_says(self):
        self.k.start("--sim", str(len(GROUPS)), *QUIET)
        matrices = [Matrix(self.k, f"sim{i + 1}", name, group)
                    for i, (name, group) in enumerate(GROUPS.items())]
        with concurrent.futures.ThreadPoolExecutor(len(matrices)) as pool:
            for done in [pool.submit(m.run) for m in matrices]:
                done.result()
        problems = [p for m in matrices for p in m.problems]
        self.assertEqual(problems, [])
        for m in matrices:
            self.assertGreater(m.n, 0, m.name)
            self.assertGreater(m.settled, 0, m.name)

    def test_below_level_two_nothing_is_settled_from_the_log(self):
        k = self.k.start("--sim", "--log-level", "1", *QUIET)
        k.control("sim", "noreply@cmd=13")
        self.assertEqual(k.post("/v1/printers/sim/receipt", sale(0), key="lvl1-sale")[2]["state"],
                         "unknown")
        # The drawer is no log: a cash movement still settles from it.
        k.control("sim", "noreply@cmd=16")
        self.assertEqual(k.post("/v1/printers/sim/cash", {"amounts": [700]}, key="lvl1-cash")[2]
                         ["state"], "unknown")
        k.wait_state("sim", "ready")
        k.get("/v1/printers/sim/status")
        row = k.get("/v1/documents/lvl1-sale")[2]
        self.assertEqual((row["state"], row["settledAt"]), ("unknown", None), row)
        self.assertIn("АНУЛЬОВАНО", k.tape())  # annulled all the same, but not from evidence
        row = k.get("/v1/documents/lvl1-cash")[2]
        self.assertEqual((row["state"], row["settledFrom"]), ("done", "drawer"), row)


if __name__ == "__main__":
    unittest.main(verbosity=2)
