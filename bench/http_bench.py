#!/usr/bin/python3
"""The log server of noteva-test under load, beside nginx serving the same bytes.

Runs in a network namespace of its own (it re-runs itself under `unshare -n`; needs root), where it makes
"usb0" (a veth pair, the device's end 10.11.99.1) and starts noteva-test on a fresh emulated root, and
nginx (its own configuration in a temporary directory, one worker) with the report saved as a static file.

Figures:
- requests per second for the report route under wrk (2 threads, 50 connections, keep-alive), for
  noteva-test and for nginx, one after the other, and their ratio. The program's figure includes its
  GUI thread's work for every answer; both servers share the machine with wrk.
- the longest gap between panel updates while a finger is dragged across the touch screen page (a move every
  10 ms), without load and while wrk asks noteva-test for the report. The gap is measured where the emulator
  writes its update records, so it includes the emulator's own time.

usage: http_bench.py --program PATH --preload LIB --make-root SCRIPT --build-dir DIR [--seconds N]
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from emulated_root import absolute_program_arguments, add_program_arguments, emulated_root
from page_switch import ABS_MT_POSITION_X, ABS_MT_POSITION_Y, ABS_MT_SLOT, EV_ABS, EV_SYN, SYN_REPORT, Touch, UpdateLog, \
    panel_to_touch

DEVICE_ADDRESS = "10.11.99.1"
NGINX_PORT = 8080
MAINTAIN = (451, 977)           # front page: "Maintain"
TOUCHSCREEN_LINE = (300, 571)   # maintenance list: "touchscreen"
DRAW_AREA = (200, 300, 1200, 1400)
IDENTITY = {"DeviceSN": "DSN190412000345", "PcbaSN": "PCB190401077", "BatteryID": "BAT19033100812",
            "EpdID": "EPD01920345678ABCDE"}
GOAL_RATIO = 0.5
GOAL_GAP_MS = 100


class Finger(Touch):
    def move(self, x, y):
        x, y = panel_to_touch(x, y)
        self._send((EV_ABS, ABS_MT_SLOT, 0), (EV_ABS, ABS_MT_POSITION_X, x), (EV_ABS, ABS_MT_POSITION_Y, y),
                   (EV_SYN, SYN_REPORT, 0))


def in_fresh_network_namespace():
    """No interface but loopback: a namespace made for this run, not the host's."""
    with open("/proc/net/dev") as f:
        return {line.split(":")[0].strip() for line in f.readlines()[2:]} <= {"lo"}


def ip(*args):
    subprocess.run(["ip", *args], check=True)


def make_usb0():
    ip("link", "set", "lo", "up")
    ip("link", "add", "usb0", "type", "veth", "peer", "name", "host0")
    ip("addr", "add", DEVICE_ADDRESS + "/24", "dev", "usb0")
    ip("addr", "add", "10.11.99.2/24", "dev", "host0")
    ip("link", "set", "usb0", "up")
    ip("link", "set", "host0", "up")


def fetch(url, timeout=2.0):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=timeout) as reply:
        return reply.read()


def wait_for_server(url, who="noteva-test", timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            return fetch(url)
        except OSError:
            time.sleep(0.2)
    raise SystemExit(who + " never served " + url)


def start_nginx(tmp, name, data):
    # nginx's worker runs as an unprivileged user: it must be able to read the page.
    os.chmod(tmp, 0o755)
    www = os.path.join(tmp, "www")
    os.makedirs(www)
    with open(os.path.join(www, name), "wb") as f:
        f.write(data)
    temp = os.path.join(tmp, "temp")
    os.makedirs(temp)
    config = os.path.join(tmp, "nginx.conf")
    with open(config, "w") as f:
        f.write(f"""
worker_processes 1;
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    default_type text/plain;
    server {{
        listen {DEVICE_ADDRESS}:{NGINX_PORT};
        root {www};
    }}
}}
""")
    process = subprocess.Popen(["nginx", "-p", tmp, "-e", os.path.join(tmp, "error.log"), "-c", config],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_server(f"http://{DEVICE_ADDRESS}:{NGINX_PORT}/{name}", "nginx")
    return process


def wrk(url, seconds, expect_errors=False):
    out = subprocess.run(["wrk", "-t", "2", "-c", "50", "-d", f"{seconds}s", url], capture_output=True,
                         text=True, timeout=seconds + 30).stdout
    match = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if not match or (errors and not expect_errors):
        raise SystemExit("wrk failed on " + url + ":\n" + out)
    return float(match.group(1))


def longest_update_gap(touch, log, seconds):
    """Drags a finger across the drawing page for `seconds`; returns (longest gap in ms, update records)."""
    log.settle(timeout=2.0)
    arrivals = []
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            if log.new_updates():
                arrivals.append(time.monotonic())
            time.sleep(0.001)

    watcher = threading.Thread(target=watch)
    watcher.start()
    left, top, right, bottom = DRAW_AREA
    x, y, dx, dy = left, top, 7, 5
    touch.down(x, y)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        x, y = x + dx, y + dy
        if not left <= x <= right:
            dx = -dx
        if not top <= y <= bottom:
            dy = -dy
        touch.move(x, y)
        time.sleep(0.01)
    touch.up()
    time.sleep(0.3)
    stop.set()
    watcher.join()
    if len(arrivals) < 2:
        raise SystemExit("the drawing page drew nothing")
    gaps = sorted(b - a for a, b in zip(arrivals, arrivals[1:]))
    return gaps[-1] * 1000, gaps[len(gaps) // 2] * 1000, len(arrivals)


def measure(args):
    make_usb0()
    with emulated_root(args) as (root, home, env), tempfile.TemporaryDirectory(prefix="noteva-nginx-") as tmp:
        # A device as the line leaves it: identity entered, so the report has every line.
        settings = os.path.join(home, ".config", "noteva", "noteva-test-app.conf")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w") as f:
            f.write("[General]\n" + "".join(f"{k}={v}\n" for k, v in IDENTITY.items()))
        os.chmod(settings, 0o600)
        touch = Finger(os.path.join(root, "dev", "input", "event0"))
        log = UpdateLog(os.path.join(root, ".emulator", "updates.log"))
        process = subprocess.Popen([args.program], cwd=home, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        nginx = None
        try:
            log.settle(timeout=30.0)
            page = wait_for_server(f"http://{DEVICE_ADDRESS}/").decode("latin-1")
            name = re.search(r'<a href="/([^"]+)">', page).group(1)
            report_url = f"http://{DEVICE_ADDRESS}/{name}"
            report = fetch(report_url)
            nginx = start_nginx(tmp, name, report)

            ours = wrk(report_url, args.seconds)
            theirs = wrk(f"http://{DEVICE_ADDRESS}:{NGINX_PORT}/{name}", args.seconds)
            # The listener's own ceiling: a route that reads one attribute, and a path without a route.
            charge = wrk(f"http://{DEVICE_ADDRESS}/batteryCharge", args.seconds)
            unknown = wrk(f"http://{DEVICE_ADDRESS}/none", args.seconds, expect_errors=True)

            tap(touch, log, MAINTAIN)
            tap(touch, log, TOUCHSCREEN_LINE)
            quiet = longest_update_gap(touch, log, args.seconds)
            load = threading.Thread(target=wrk, args=(report_url, args.seconds + 1))
            load.start()
            time.sleep(0.5)
            loaded = longest_update_gap(touch, log, args.seconds)
            load.join()
        finally:
            if nginx:
                nginx.send_signal(signal.SIGQUIT)
                nginx.wait()
            process.send_signal(signal.SIGTERM)
            process.wait()
            os.close(touch.fd)

    print(f"report route ({len(report)} bytes), wrk 2 threads 50 connections {args.seconds} s:")
    print(f"  noteva-test: {ours:.0f} requests/s (the program's GUI thread answers each)")
    print(f"  nginx, 1 worker, same bytes as a static file: {theirs:.0f} requests/s")
    print(f"  ratio: {ours / theirs:.2f}x nginx (goal at least {GOAL_RATIO}x)")
    print(f"  for comparison, noteva-test's battery-charge route (one attribute read): {charge:.0f} requests/s "
          f"({charge / theirs:.2f}x); a path without a route (empty 404): {unknown:.0f} requests/s "
          f"({unknown / theirs:.2f}x)")
    print("longest gap between panel updates while a finger draws (emulator's time included):")
    print("  without load: longest %.1f ms, median %.1f ms, %d updates" % quiet)
    print("  under wrk on the report route: longest %.1f ms, median %.1f ms, %d updates" % loaded
          + f" (goal: longest at most {GOAL_GAP_MS} ms)")
    return 0


def tap(touch, log, position):
    touch.down(*position)
    time.sleep(0.05)
    touch.up()
    log.settle()


def run_in_own_network(script, measure, seconds):
    """Parses the program arguments and runs measure(args) in a network namespace of its own, re-running
    script there: everything, servers and clients, stays off the host's network."""
    parser = argparse.ArgumentParser()
    add_program_arguments(parser)
    parser.add_argument("--seconds", type=int, default=seconds)
    args = parser.parse_args()
    absolute_program_arguments(args)
    if not in_fresh_network_namespace():
        os.execvp("unshare", ["unshare", "-n", sys.executable, os.path.abspath(script), *sys.argv[1:]])
    return measure(args)


def main():
    return run_in_own_network(__file__, measure, seconds=5)


if __name__ == "__main__":
    sys.exit(main())
