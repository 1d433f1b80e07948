#!/usr/bin/python3
"""The log of noteva-test while wrk asks its log server for the report page for a long time.

Runs in a network namespace of its own (it re-runs itself under `unshare -n`; needs root), where it makes
"usb0" (a veth pair, the device's end 10.11.99.1) and starts noteva-test on a fresh emulated root.

Figures: the requests wrk made, the most "log.txt" and "log.txt.old" held together while it ran (sampled every
second) and at the end, and the log's growth per thousand requests. The goal: under 2.5 MiB together.

usage: http_log_bench.py --program PATH --preload LIB --make-root SCRIPT --build-dir DIR [--seconds N]
"""
import os
import re
import signal
import subprocess
import sys
import time

from emulated_root import emulated_root
from http_bench import DEVICE_ADDRESS, make_usb0, run_in_own_network, wait_for_server

GOAL_BYTES = int(2.5 * 1024 * 1024)


def log_bytes(home):
    total = 0
    for name in ("log.txt", "log.txt.old"):
        try:
            total += os.path.getsize(os.path.join(home, name))
        except OSError:
            pass
    return total


def measure(args):
    make_usb0()
    with emulated_root(args) as (root, home, env):
        process = subprocess.Popen([args.program], cwd=home, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_server(f"http://{DEVICE_ADDRESS}/")
            time.sleep(2)
            before = log_bytes(home)
            wrk = subprocess.Popen(["wrk", "-t", "2", "-c", "50", "-d", f"{args.seconds}s",
                                    f"http://{DEVICE_ADDRESS}/"],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            most = before
            while wrk.poll() is None:
                most = max(most, log_bytes(home))
                time.sleep(1)
            out = wrk.stdout.read()
            after = log_bytes(home)
            running = process.poll() is None
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait()
    requests = re.search(r"(\d+) requests in", out)
    if not requests:
        raise SystemExit("wrk failed:\n" + out)
    count = int(requests.group(1))
    print(f'wrk 2 threads 50 connections {args.seconds} s on "/": {count} requests '
          f"({count / args.seconds:.0f}/s); program still running at the end: {running}")
    print(f"log.txt + log.txt.old: {before} bytes before, at most {most} while it ran, {after} at the end "
          f"(goal under {GOAL_BYTES}); growth {(after - before) * 1000 / max(count, 1):.1f} bytes per 1000 "
          "requests (the move aside included)")
    return 0


def main():
    return run_in_own_network(__file__, measure, seconds=600)


if __name__ == "__main__":
    sys.exit(main())
