"""The checks of kovrad.exe under Wine (see win-e2e.sh): `first` on a fresh journal, `again`
after a restart on the same journal."""
import socket
import sys
import time

from kovrad_harness import Client, receipt, receipts_with

stage, port, tape_path, control_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
k = Client(port)
failures = []


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else f": {detail}"))
    if not ok:
        failures.append(what)


def tape():
    with open(tape_path, encoding="utf-8", errors="replace") as f:
        return f.read()


def printer_control(line):
    s = socket.socket(socket.AF_UNIX)
    s.connect(control_path)
    s.sendall(line.encode() + b"\n")
    s.recv(200)
    s.close()


k.wait_state("till", "ready", timeout=60)
body = receipt("Wine bread", items=2)
if stage == "first":
    check("health", k.get("/v1/health")[2]["ok"] is True)
    printer = k.get("/v1/printers/till")[2]
    check("printer on its COM port", printer["port"].startswith("COM") and not printer["sim"], printer)
    status, _, st = k.get("/v1/printers/till/status")
    check("status", status == 200 and st["result"] == 0 and st["serial"], st)
    status, _, out = k.post("/v1/printers/till/receipt", body, key="wine-1")
    check("receipt done", status == 200 and out["state"] == "done", out)
    status, _, out = k.post("/v1/printers/till/receipt", body, key="wine-1")
    check("replayed", status == 200 and out["replayed"], out)
    check("another body, same key", k.post("/v1/printers/till/receipt", receipt("Other"),
                                           key="wine-1")[0] == 422)
    status, _, out = k.post("/v1/printers/till/receipt", {**body, "items": [{"name": "x", "price": 1.5,
                                                                            "quantity": 1000}]}, key="wine-2")
    check("fraction refused", status == 422 and "items[0].price" in out["error"], out)
    printer_control("paper-out")
    status, _, out = k.post("/v1/printers/till/reports/x", key="wine-3")
    printer_control("paper-in")
    check("paper out: failed with the printer's message",
          out.get("state") == "failed" and out.get("result") == 200 and "папiру" in out["message"], out)
    status, _, out = k.post("/v1/printers/till/text", {"lines": ["Wine slip"], "drawer": True})
    check("text", status == 200 and out["state"] == "done", out)
    check("not a virtual printer", k.get("/v1/printers/till/sim/tape")[0] == 404)
else:
    status, _, out = k.get("/v1/documents/wine-1")
    check("journal kept across the restart", status == 200 and out["state"] == "done", out)
    status, _, out = k.post("/v1/printers/till/receipt", body, key="wine-1")
    check("replayed after the restart", status == 200 and out["replayed"], out)
    rows = k.get("/v1/printers/till/documents")[2]
    # The slip opened the drawer: journaled under a key of kovrad's own.
    check("journal by printer", [r["key"] for r in rows][1:] == ["wine-3", "wine-1"] and
          rows[0]["key"].startswith("~drawer-") and rows[0]["kind"] == "text", rows)
    check("printed once", receipts_with(tape(), "Wine bread") == (1, 1), receipts_with(tape(), "Wine bread"))
sys.exit(1 if failures else 0)
