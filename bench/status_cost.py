#!/usr/bin/env python3
"""What kovrad's background status requests cost: bytes in the driver's text log (level 2)
and time on the line, measured against a virtual printer paced at 19200 baud, and what that
makes a day at the default interval.

  python3 bench/status_cost.py [BUILD_DIR] [SECONDS]    (default build/linux, 30)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

INTERVAL_S = 15  # kovrad's default --status-interval
DAY_S = 24 * 3600
CALL = "GetStatus( var Status,00000000 )"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/linux")
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    folder = tempfile.mkdtemp(prefix="kovrad-status-cost-")
    try:
        lib = os.path.join(folder, "libkovrat5.so")
        shutil.copy(os.path.join(build, "libkovrat5.so"), lib)
        journal = os.path.join(folder, "journal.db")
        kovrad = os.path.join(build, "kovrad")
        subprocess.run([kovrad, "--init-journal", "--journal", journal], check=True,
                       stdout=subprocess.DEVNULL)
        proc = subprocess.Popen(
            [kovrad, "--sim", "--journal", journal, "--lib", lib, "--listen", "127.0.0.1:0",
             "--sim-dir", os.path.join(folder, "sim"), "--status-interval", "1",
             "--sim-arg", "--baud=19200", "--access-log", "off"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)
        time.sleep(seconds)
        proc.terminate()
        proc.wait(30)
        with open(os.path.join(folder, "libkovrat5(1).LOG"), "rb") as f:
            log = f.read().decode("utf-8", "replace")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    # Each request from its call to the next line of the log; the first and last are cut.
    polls = log.split(CALL)[1:-1]
    if not polls:
        sys.exit("status_cost: no status requests in the driver's log")
    size = sum(len((CALL + p).encode()) for p in polls) / len(polls)
    ms = [int(m) for p in polls for m in re.findall(r"Finish, (\d+) ms", p)]
    exchange = sum(ms) / len(ms)
    line = sum(len(re.findall(r"\b[0-9A-F]{2}\b", l)) for l in polls[0].splitlines()
               if l[:1] in "<> ")
    per_day = DAY_S // INTERVAL_S
    print(f"status requests measured: {len(polls)}")
    print(f"driver's log: {size:.0f} bytes a request, {size * per_day / 1e6:.2f} MB a day at "
          f"{INTERVAL_S} s")
    print(f"line: {line} bytes, {exchange:.1f} ms a request; "
          f"{100 * exchange / 1000 / INTERVAL_S:.2f} % of the line's time at {INTERVAL_S} s, "
          f"under 1 % from an interval of {exchange / 1000 / 0.01:.1f} s")


if __name__ == "__main__":
    main()
