"""The panel snapshot and the input feeder, driven the way a test or a person uses them. Runs with the ioctl
library preloaded, so this process talks to the emulated framebuffer like any program."""
import os
import struct
import subprocess
import tempfile
import time

import pytest
from PIL import Image

from framebuffer_client import fill, open_framebuffer, send_update

HERE = os.path.dirname(os.path.abspath(__file__))
EMULATOR = os.path.join(HERE, "..", "..", "emulator")
MAKE_ROOT = os.environ.get("NOTEVA_MAKE_ROOT", os.path.join(EMULATOR, "make-root"))

EVENT = struct.Struct("@llHHi")


@pytest.fixture
def root():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "root")
        subprocess.run([MAKE_ROOT, path], check=True)
        os.environ["NOTEVA_DEVICE_ROOT"] = path
        yield path
        del os.environ["NOTEVA_DEVICE_ROOT"]


def snapshot(root, tmp_path, *extra):
    out = str(tmp_path / "shot.png")
    subprocess.run([os.path.join(EMULATOR, "snapshot"), root, out, *extra], check=True)
    return Image.open(out)


@pytest.mark.parametrize("rotate", [0, 1, 3])
def test_snapshot_shows_the_panel_and_the_framebuffer_in_the_current_orientation(root, tmp_path, rotate):
    fd, mem, width, height, line = open_framebuffer(root, rotate)
    fill(mem, line, 0, 0, width, height, 0xFFFF)
    send_update(fd, 0, 0, width, height)
    fill(mem, line, 10, 30, 20, 40, 0x0000)    # black, sent
    fill(mem, line, 200, 300, 5, 5, 0x8410)    # gray 130, sent
    fill(mem, line, 500, 600, 10, 10, 0x0000)  # black, drawn but never sent
    send_update(fd, 0, 0, 400, 400)

    panel = snapshot(root, tmp_path)
    assert panel.mode == "L" and panel.size == (width, height)
    assert [panel.getpixel(p) for p in [(10, 30), (29, 69), (30, 69), (29, 70), (202, 302), (505, 605)]] == \
        [0, 0, 255, 255, 130, 255]

    memory = snapshot(root, tmp_path, "--framebuffer")
    assert memory.size == (width, height)
    assert [memory.getpixel(p) for p in [(10, 30), (202, 302), (505, 605), (700, 700)]] == [0, 130, 0, 255]
    mem.close()
    os.close(fd)


def test_snapshot_of_an_untouched_root_is_a_white_landscape_panel(root, tmp_path):
    panel = snapshot(root, tmp_path)
    assert panel.size == (1872, 1404)
    assert panel.getextrema() == (255, 255)


def test_input_feed_writes_native_records_and_keeps_the_device_until_stdin_ends(root):
    node = os.path.join(root, "dev/input/event1")
    feed = subprocess.Popen([os.path.join(EMULATOR, "input-feed"), root, "dev/input/event1"],
                            stdin=subprocess.PIPE, text=True)
    reader = os.open(node, os.O_RDONLY)  # waits for the feeder's writer
    feed.stdin.write("# pen down\nEV_KEY BTN_TOOL_PEN 1\nEV_ABS ABS_X 0x10\nsleep 20\n3 1 -5\nSYN\n")
    feed.stdin.flush()
    records = b""
    while len(records) < 4 * EVENT.size:
        records += os.read(reader, 4 * EVENT.size - len(records))
    events = [EVENT.unpack_from(records, i * EVENT.size)[2:] for i in range(4)]
    assert events == [(1, 320, 1), (3, 0, 16), (3, 1, -5), (0, 0, 0)]

    feed.stdin.close()
    assert feed.wait(timeout=10) == 0
    assert os.read(reader, EVENT.size) == b""  # the device went away
    os.close(reader)


def test_input_feed_rejects_unknown_names(root):
    result = subprocess.run([os.path.join(EMULATOR, "input-feed"), root, "dev/input/event2"],
                            input="EV_KEY KEY_NOPE 1\n", text=True, capture_output=True)
    assert result.returncode == 1
    assert "KEY_NOPE" in result.stderr


def test_battery_current_plays_its_steps_in_time(root):
    current = os.path.join(root, "sys/class/power_supply/bq27441-0/current_now")
    seen = []
    started = time.monotonic()
    player = subprocess.Popen([os.path.join(EMULATOR, "battery-current"), root, "0=-250000", "0.6=-12000"])
    # A reader polling all along sees whole numbers only, in the order played.
    while player.poll() is None:
        with open(current) as f:
            value = f.read()
        if not seen or seen[-1] != value:
            seen.append(value)
    assert player.returncode == 0
    assert time.monotonic() - started >= 0.6
    with open(current) as f:
        seen.append(f.read())
    assert [v for i, v in enumerate(seen) if i == 0 or seen[i - 1] != v][-2:] == ["-250000\n", "-12000\n"]


@pytest.mark.parametrize("args", [[], ["1=abc"], ["-1=5"], ["1:5"]])
def test_battery_current_refuses_what_it_cannot_play(root, args):
    argv = [os.path.join(EMULATOR, "battery-current")] + ([root] if args else ["/nonexistent"]) + args
    result = subprocess.run(argv, capture_output=True, text=True)
    assert result.returncode == 2 and "battery-current" in result.stderr
