#!/usr/bin/python3
"""Start-up time of noteva-test on an emulated device root.

Measures, from the moment the process is started:
  - the start-up picture's update (the first Grayscale update in the root's update log), and
  - the main window's first frame (the first update after that one),
each as the program's own time (to its send-update request) and to the emulated driver's record of it.

usage: startup.py --program PATH --preload LIB --make-root SCRIPT --build-dir DIR [--runs N] [--frame-timeout S]
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

from emulated_root import absolute_program_arguments, add_program_arguments, emulated_root


def update_records(log_path):
    try:
        with open(log_path) as log:
            return [line for line in log if line.startswith("top=")]
    except FileNotFoundError:
        return []


def sent_times(root):
    """CLOCK_MONOTONIC seconds at which each update was sent, in the order of the update log."""
    try:
        with open(os.path.join(root, ".emulator", "updates.times")) as f:
            return [int(w[5:]) / 1e9 for line in f for w in line.split() if w.startswith("sent=")]
    except FileNotFoundError:
        return []


def run_once(args):
    with emulated_root(args) as (root, home, env):
        log_path = os.path.join(root, ".emulator", "updates.log")

        start = time.monotonic()
        process = subprocess.Popen([args.program], cwd=home, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        picture = frame = None
        deadline = start + 10
        try:
            while time.monotonic() < deadline and process.poll() is None:
                records = update_records(log_path)
                now = time.monotonic()
                grayscale = [i for i, r in enumerate(records) if " waveform=3 " in r]
                if picture is None and grayscale:
                    picture = now - start
                    deadline = now + args.frame_timeout
                if picture is not None and grayscale and len(records) > grayscale[0] + 1:
                    frame = now - start
                    break
                time.sleep(0.001)
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait()
        # time.monotonic() is CLOCK_MONOTONIC, the driver's clock.
        sent = sent_times(root)
        records = update_records(log_path)
        grayscale = [i for i, r in enumerate(records) if " waveform=3 " in r]
        own_picture = sent[grayscale[0]] - start if grayscale and len(sent) > grayscale[0] else None
        own_frame = sent[grayscale[0] + 1] - start if grayscale and len(sent) > grayscale[0] + 1 else None
        return picture, frame, own_picture, own_frame


def describe(name, values):
    got = [v * 1000 for v in values if v is not None]
    if not got:
        return f"{name}: not reached in any run"
    text = f"{name}: median {statistics.median(got):.1f} ms, min {min(got):.1f} ms, max {max(got):.1f} ms"
    if len(got) < len(values):
        text += f" ({len(values) - len(got)} of {len(values)} runs never reached it)"
    return text


def main():
    parser = argparse.ArgumentParser()
    add_program_arguments(parser)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--frame-timeout", type=float, default=3.0)
    args = parser.parse_args()
    absolute_program_arguments(args)

    results = [run_once(args) for _ in range(args.runs)]
    print(f"noteva-test start-up on an emulated root, {args.runs} runs")
    print(describe("process start -> start-up picture sent", [r[2] for r in results]))
    print(describe("process start -> first frame of the main window sent", [r[3] for r in results]))
    print(describe("process start -> start-up picture recorded by the driver", [r[0] for r in results]))
    print(describe("process start -> first frame recorded by the driver", [r[1] for r in results]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
