#!/usr/bin/python3
"""Page switch latency of noteva-test on an emulated device root.

A finger tap is written into the emulated touch screen (screen position turned as the panel's rotate=180
touch set-up expects); the time runs from writing the finger's release (the tap takes effect on release) to
the last update of the page switch it causes, found once the update log has been quiet for a while: to the
program's send-update request of it (the program's own time, from the emulator's updates.times) and to its
record in the update log (with the emulated driver's work).
Measured for the front page's "Settings" button and the settings page's "Exit" button, alternately; then, with
--busy-rounds, for the battery page's "Exit" button while the current test keeps the processor busy (its
"normal" phase, a busy thread running) and, as its peer, while it idles with power saving (its "standby" phase).
Both battery-page figures include leaving the test (power saving back on, Wi-Fi taken down) besides the switch.

usage: page_switch.py --program PATH --preload LIB --make-root SCRIPT --build-dir DIR [--switches N] [--busy-rounds N]
"""
import argparse
import os
import signal
import statistics
import struct
import subprocess
import sys
import time

from emulated_root import absolute_program_arguments, add_program_arguments, emulated_root

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from emuroot import panel_to_touch  # noqa: E402

EVENT = struct.Struct("llHHi")
EV_SYN, EV_KEY, EV_ABS = 0, 1, 3
SYN_REPORT, BTN_TOUCH = 0, 330
ABS_MT_SLOT, ABS_MT_TOUCH_MAJOR, ABS_MT_POSITION_X, ABS_MT_POSITION_Y = 0x2f, 0x30, 0x35, 0x36
ABS_MT_TRACKING_ID, ABS_MT_PRESSURE = 0x39, 0x3a

SETTINGS = (451, 1697)       # front page: "Settings"
SETTINGS_EXIT = (1154, 1747)  # settings page: "Exit"
MAINTAIN = (451, 977)          # front page: "Maintain"
BATTERY_LINE = (300, 721)     # maintenance list: "battery"
BATTERY_EXIT = (1104, 1697)   # battery page in maintenance mode: "Exit"
GOVERNOR = "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"
QUIET = 0.4                   # a switch is over after this long without a new record


class Touch:
    def __init__(self, fifo):
        self.fd = os.open(fifo, os.O_RDWR)
        self.tracking = 0

    def _send(self, *events):
        now = time.time()
        sec = int(now)
        usec = int((now - sec) * 1e6)
        os.write(self.fd, b"".join(EVENT.pack(sec, usec, t, c, v) for t, c, v in events))

    def down(self, x, y):
        self.tracking += 1
        x, y = panel_to_touch(x, y)
        self._send((EV_ABS, ABS_MT_SLOT, 0), (EV_ABS, ABS_MT_TRACKING_ID, self.tracking),
                   (EV_ABS, ABS_MT_POSITION_X, x), (EV_ABS, ABS_MT_POSITION_Y, y),
                   (EV_ABS, ABS_MT_PRESSURE, 60), (EV_ABS, ABS_MT_TOUCH_MAJOR, 8), (EV_KEY, BTN_TOUCH, 1),
                   (EV_SYN, SYN_REPORT, 0))

    def up(self):
        self._send((EV_ABS, ABS_MT_SLOT, 0), (EV_ABS, ABS_MT_TRACKING_ID, -1), (EV_KEY, BTN_TOUCH, 0),
                   (EV_SYN, SYN_REPORT, 0))


class UpdateLog:
    """Follows the update log, noting when each update record was first seen."""

    def __init__(self, path):
        self.path = path
        self.times_path = os.path.join(os.path.dirname(path), "updates.times")
        self.offset = 0
        self.partial = ""

    def new_updates(self):
        try:
            with open(self.path) as log:
                log.seek(self.offset)
                data = log.read()
                self.offset = log.tell()
        except FileNotFoundError:
            return 0
        text = self.partial + data
        lines = text.split("\n")
        self.partial = lines.pop()
        return sum(1 for line in lines if line.startswith("top="))

    def settle(self, timeout=10.0):
        """Polls until quiet; returns (time of the last update record seen, number of records)."""
        last, count = None, 0
        since = time.monotonic()
        deadline = since + timeout
        while time.monotonic() < deadline:
            now = time.monotonic()
            found = self.new_updates()
            if found:
                last, count, since = now, count + found, now
            elif now - since >= QUIET and (last is not None or now - since >= timeout / 2):
                break
            time.sleep(0.0005)
        return last, count


    def last_sent(self):
        """CLOCK_MONOTONIC seconds at which the latest update was sent (time.monotonic()'s clock)."""
        try:
            with open(self.times_path) as f:
                lines = f.read().split("\n")
        except FileNotFoundError:
            return None
        for line in reversed(lines):
            for word in line.split():
                if word.startswith("sent="):
                    return int(word[5:]) / 1e9
        return None


def record(tapped, name, results, counts, what):
    """Files a tap's (seconds, records, seconds to the send) under name; False, said on stderr, when no update
    followed it."""
    if tapped is None:
        print(f"{what}: no update followed", file=sys.stderr)
        return False
    results[name].append(tapped[0])
    counts[name].append(tapped[1])
    results[name + " sent"].append(tapped[2])
    return True


def tap(touch, log, position):
    """Taps and returns (seconds from release to the last update record, records), or None."""
    touch.down(*position)
    time.sleep(0.05)
    log.new_updates()
    released = time.monotonic()
    touch.up()
    last, count = log.settle()
    sent = log.last_sent()
    return None if last is None or sent is None else (last - released, count, sent - released)


def wait_for_governor(root, value, timeout=60.0):
    """The battery page's phase, told by the governor the current test set."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(os.path.join(root, GOVERNOR)) as f:
            if f.read() == value:
                return True
        time.sleep(0.05)
    return False


def measure_battery_page(root, touch, log, rounds, results, counts):
    """Taps "Exit" on the battery page in its busy and in its idle phase, from the maintenance list."""
    tap(touch, log, MAINTAIN)
    for _ in range(rounds):
        for phase, governor in (("normal", "performance\n"), ("standby", "powersave\n")):
            touch.down(*BATTERY_LINE)
            time.sleep(0.05)
            touch.up()
            if not wait_for_governor(root, governor):
                print(f"the battery page never reached its {phase} phase", file=sys.stderr)
                return
            time.sleep(1.0)  # into the phase, past its set-up
            if not record(tap(touch, log, BATTERY_EXIT), phase, results, counts, f"Exit in the {phase} phase"):
                return


def measure(args):
    with emulated_root(args) as (root, home, env):
        touch = Touch(os.path.join(root, "dev", "input", "event0"))
        log = UpdateLog(os.path.join(root, ".emulator", "updates.log"))
        process = subprocess.Popen([args.program], cwd=home, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = {k: [] for name in ("Settings", "Exit", "normal", "standby") for k in (name, name + " sent")}
        counts = {"Settings": [], "Exit": [], "normal": [], "standby": []}
        try:
            # Start-up picture, first frame, and whatever the backend draws at first.
            log.settle(timeout=30.0)
            time.sleep(1.0)
            log.settle()
            for i in range(args.switches):
                name, position = ("Settings", SETTINGS) if i % 2 == 0 else ("Exit", SETTINGS_EXIT)
                if not record(tap(touch, log, position), name, results, counts, f"tap {i} on {name}"):
                    break
            if args.busy_rounds:
                measure_battery_page(root, touch, log, args.busy_rounds, results, counts)
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait()
            os.close(touch.fd)
        return results, counts


def describe(name, values, counts):
    if not values:
        return f"{name}: no page switch measured"
    ms = [v * 1000 for v in values]
    return (f"{name}: median {statistics.median(ms):.1f} ms, min {min(ms):.1f} ms, max {max(ms):.1f} ms "
            f"over {len(ms)} switches, {statistics.median(counts):.0f} update records each")


def main():
    parser = argparse.ArgumentParser()
    add_program_arguments(parser)
    parser.add_argument("--switches", type=int, default=20)
    parser.add_argument("--busy-rounds", type=int, default=0,
                        help="battery-page rounds (about 35 s each) with Exit tapped in its busy and idle phases")
    args = parser.parse_args()
    absolute_program_arguments(args)

    results, counts = measure(args)
    cases = [("Settings", "front page -> settings (\"Settings\")"), ("Exit", "settings -> front page (\"Exit\")")]
    if args.busy_rounds:
        cases += [("normal", "battery page -> list (\"Exit\"), busy thread running"),
                  ("standby", "battery page -> list (\"Exit\"), idle with power saving")]
    for suffix, what in ((" sent", "the program's last send-update request (its own time)"),
                         ("", "the last update record (with the emulated driver)")):
        print(f"noteva-test page switch on an emulated root: touch release written -> {what}")
        for name, text in cases:
            print(describe(text, results[name + suffix], counts[name]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
