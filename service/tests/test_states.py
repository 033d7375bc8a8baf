"""Printers that go away and come back while kovrad runs: switched off, killed (a virtual
printer), unplugged and plugged in again under the same port name, unplugged during the
start-up's wait. Each goes offline, is ready again by itself, and no document sent meanwhile
is left unknown."""
import os
import signal
import socket
import subprocess
import time
import unittest

from kovrad_harness import Kovrad, build_file, receipt

INTERVAL = ("--status-interval", "1")


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


class Line:
    """A vprinter of the test's own, its pty linked under a fixed name: a port that can be
    unplugged (the printer stopped) and plugged in again (another started on the same link)."""

    def __init__(self, folder):
        self.folder = folder
        self.link = os.path.join(folder, "ttyKV")
        self.control_path = os.path.join(folder, "control")
        self.proc = None

    def plug(self, *args):
        self.proc = subprocess.Popen(
            [build_file("vprinter"), "--link", self.link, "--control", self.control_path,
             "--tape", os.path.join(self.folder, "tape.txt"), *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert self.proc.stdout.readline(), "vprinter did not start"
        return self

    def unplug(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(10)
        self.proc.stdout.close()

    def control(self, line):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.control_path)
            s.sendall((line + "\n").encode())
            return s.recv(4096).decode()


class StatesTest(unittest.TestCase):
    def setUp(self):
        self.k = Kovrad()
        self.lines = []

    def tearDown(self):
        for line in self.lines:  # a test that failed half-way leaves no printer running
            line.unplug()
        self.k.cleanup()

    def line(self):
        line = Line(self.k.dir)
        self.lines.append(line)
        return line.plug()

    def assertRefusedAndForgotten(self, printer, key, state):
        status, _, body = self.k.post(f"/v1/printers/{printer}/receipt", receipt("Хлiб"), key=key)
        self.assertEqual(status, 503, body)
        self.assertEqual(body["state"], state)
        self.assertTrue(body["message"])
        self.assertEqual(self.k.get(f"/v1/documents/{key}")[0], 404)  # nothing to settle

    def assertPrints(self, printer, key):
        status, _, body = self.k.post(f"/v1/printers/{printer}/receipt", receipt("Хлiб"), key=key)
        self.assertEqual((status, body["state"]), (200, "done"), body)

    def assertNothingUnknown(self, printer):
        rows = self.k.get(f"/v1/printers/{printer}/documents")[2]
        self.assertEqual([r["key"] for r in rows if r["state"] == "unknown"], [])

    def test_switched_off_and_on_again(self):
        k = self.k.start("--sim", *INTERVAL)
        self.assertPrints("sim", "before")
        time.sleep(5)  # idle and well: the polls keep their interval all the same
        switched = time.time()
        self.assertEqual(k.control("sim", "power-off")[0], 200)
        # Within one interval and the driver's time-out (about 3 s).
        off = k.wait_state("sim", "offline", timeout=15)
        self.assertLess(time.time() - switched, 1 + 3.5)
        self.assertTrue(off["message"])
        started = time.time()
        self.assertRefusedAndForgotten("sim", "meanwhile", "offline")
        self.assertLess(time.time() - started, 1.0)  # at once, not after the driver's time-out
        self.assertEqual(k.get("/v1/printers/sim/status")[0], 503)
        status, _, health = k.get("/v1/health?printer=sim")
        self.assertEqual((status, health["state"]), (503, "offline"))
        self.assertEqual(k.get("/v1/health")[2]["printers"][0]["ready"], False)

        self.assertEqual(k.control("sim", "power-on")[0], 200)
        k.wait_state("sim", "ready", timeout=8)
        self.assertEqual(k.get("/v1/health?printer=sim")[0], 200)
        self.assertPrints("sim", "meanwhile")
        self.assertNothingUnknown("sim")

    def test_documents_sent_before_a_poll_saw_the_printer_go_are_refused_not_unknown(self):
        # A printer on a port (no events from it) switched off between two polls: each kind of
        # document meets it at its first exchange (a cash receipt at kovrad's own status
        # question, a card receipt and a text at the driver's), and none of them leaves a row
        # that needs a person.
        line = self.line()
        k = self.k.start("--printer", "till=" + line.link, "--status-interval", "600")
        k.wait_state("till", "ready")
        self.assertPrints("till", "before")
        card = receipt("Молоко", payments=[{"type": 1, "amount": 2450}])
        cases = [("receipt", receipt("Хлiб"), "cash-meanwhile"),
                 ("receipt", card, "card-meanwhile"),
                 ("text", {"lines": ["Дякуємо"]}, "text-meanwhile")]
        for route, body, key in cases:
            with self.subTest(key):
                line.control("power-off")
                status, _, answer = k.post(f"/v1/printers/till/{route}", body, key=key)
                self.assertEqual((status, answer.get("state")), (503, "offline"), answer)
                self.assertEqual(k.get(f"/v1/documents/{key}")[0], 404)
                line.control("power-on")
                k.wait_state("till", "ready", timeout=10)
                status, _, answer = k.post(f"/v1/printers/till/{route}", body, key=key)
                self.assertEqual((status, answer["state"]), (200, "done"), answer)
        self.assertNothingUnknown("till")
        line.unplug()

    def test_a_virtual_printer_killed_is_started_again_as_the_same_printer(self):
        pid_file = os.path.join(self.k.dir, "vprinter.pid")
        k = self.k.start("--sim", *INTERVAL, "--sim-arg", "--pid-file", "--sim-arg", pid_file)
        self.assertPrints("sim", "first")
        port = k.get("/v1/printers/sim")[2]["port"]
        with open(pid_file) as f:
            pid = int(f.read())
        os.kill(pid, signal.SIGKILL)
        # Found gone at the next poll, started again at once: a new process, the same port.
        deadline = time.time() + 15
        while time.time() < deadline and read_pid(pid_file) in (pid, None):
            time.sleep(0.05)
        self.assertNotIn(read_pid(pid_file), (pid, None))
        k.wait_state("sim", "ready", timeout=8)
        self.assertEqual(k.get("/v1/printers/sim")[2]["port"], port)
        self.assertPrints("sim", "second")
        self.assertEqual(k.tape().count("ФІСКАЛЬНИЙ ЧЕК"), 2)  # one tape, continued
        self.assertNothingUnknown("sim")

    def test_unplugged_and_plugged_in_again_under_the_same_name(self):
        line = self.line()
        k = self.k.start("--printer", "till=" + line.link, *INTERVAL)
        k.wait_state("till", "ready")
        self.assertPrints("till", "before")
        line.unplug()
        k.wait_state("till", "offline", timeout=15)
        self.assertRefusedAndForgotten("till", "unplugged", "offline")
        line.plug()
        k.wait_state("till", "ready", timeout=8)
        self.assertPrints("till", "unplugged")
        line.unplug()
        self.assertNothingUnknown("till")

    def test_unplugged_during_the_start_ups_wait(self):
        line = self.line()
        line.control("power-off")
        k = self.k.start("--printer", "till=" + line.link, *INTERVAL, ready=False)
        k.wait_state("till", "starting")
        time.sleep(3)  # inside the start-up's wait for an answer
        self.assertRefusedAndForgotten("till", "early", "starting")
        line.unplug()
        time.sleep(1)
        line.plug()
        # The start-up opens the port again by its name and finds the new printer there.
        k.wait_state("till", "ready", timeout=10)
        self.assertPrints("till", "early")
        line.unplug()


if __name__ == "__main__":
    unittest.main()
