"""The panel snapshot, the input feeder, the battery-current player and the set-* commands, driven the way a test
or a person uses them. Runs with the ioctl library preloaded, so this process talks to the emulated framebuffer
like any program."""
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


GAUGE = "sys/class/power_supply/bq27441-0/"
CHARGER = "sys/class/power_supply/imx_usb_charger/"
PMIC = "sys/bus/i2c/drivers/max17135/0-0048/"
FIFO = "fifo"


def command(root, name, *args):
    return subprocess.run([os.path.join(root, ".emulator", name), *args], capture_output=True, text=True)


def device_file(root, path):
    full = os.path.join(root, path)
    if not os.path.lexists(full):
        return None
    if not os.path.isfile(full):
        return FIFO if os.path.exists(full) and not os.path.isdir(full) else "dir"
    with open(full) as f:
        return f.read()


# What each command leaves in the files the program reads (None: the file is gone).
@pytest.mark.parametrize("name,args,files", [
    ("set-battery", ["--capacity", "3", "--status", "Discharging"],
     {GAUGE + "capacity": "3\n", GAUGE + "status": "Discharging\n", GAUGE + "voltage_now": "3987000\n"}),
    ("set-battery", ["--voltage", "3851000\n", "--current", "-180000", "--charge", "2537999",
                     "--charge-full", "2985001"],
     {GAUGE + "voltage_now": "3851000\n", GAUGE + "current_now": "-180000\n", GAUGE + "charge_now": "2537999\n",
      GAUGE + "charge_full": "2985001\n", GAUGE + "capacity": "85\n"}),
    ("set-battery", ["--capacity", " 100 ", "--register", "StandbyCurrent= 7"],
     {GAUGE + "capacity": " 100 \n", "sys/kernel/debug/bq27441/StandbyCurrent": " 7\n"}),
    ("set-battery", ["--unreadable", "charge-full", "--unreadable", "voltage", "--unreadable", "DeltaVoltage"],
     {GAUGE + "charge_full": None, GAUGE + "charge_full_design": "3000000\n", GAUGE + "voltage_now": None,
      GAUGE + "capacity": "85\n", "sys/kernel/debug/bq27441/DeltaVoltage": None}),
    ("set-battery", ["--unreadable", "capacity", "--unreadable", "status", "--unreadable", "current",
                     "--unreadable", "charge"],
     {GAUGE + "capacity": None, GAUGE + "status": None, GAUGE + "current_now": None, GAUGE + "charge_now": None,
      GAUGE + "charge_full": "2985000\n"}),
    ("set-charger", ["none"], {CHARGER + "online": "0\n", CHARGER + "type": "Unknown\n",
                               "sys/class/gpio/gpio97/value": "1\n"}),
    ("set-charger", ["adapter", "--charging", "no"], {CHARGER + "online": "1\n", CHARGER + "type": "USB_DCP\n",
                                                      "sys/class/gpio/gpio97/value": "0\n"}),
    ("set-charger", ["none", "charging-port"], {CHARGER + "online": "1\n", CHARGER + "type": "USB_CDP\n"}),
    ("set-charger", ["accessory"], {CHARGER + "type": "USB_ACA\n"}),
    ("set-charger", ["none", "usb"], {CHARGER + "online": "1\n", CHARGER + "type": "USB\n"}),
    ("set-charger", ["--type", "usb", "--online", "0", "--charging", "yes"],
     {CHARGER + "online": "0\n", CHARGER + "type": "usb\n", "sys/class/gpio/gpio97/value": "1\n"}),
    ("set-temperature", ["--cpu", "26000", "--panel", "23", "--pmic", "<b>41</b>", "--battery", "230"],
     {"sys/devices/virtual/thermal/thermal_zone0/temp": "26000\n", PMIC + "max17135-sns/temp2_input": "23\n",
      PMIC + "max17135-sns/temp1_input": "<b>41</b>\n", GAUGE + "temp": "230\n",
      # the temperatures page reads the battery's through the driver's own folder
      "sys/bus/i2c/drivers/bq27xxx-battery/0-0055/power_supply/bq27441-0/temp": "230\n"}),
    ("set-vcom", ["-1870000"], {PMIC + "max17135-pmic/vcom": "-1870000\n"}),
    ("set-vcom", ["--unreadable"], {PMIC + "max17135-pmic/vcom": None}),
    ("set-charger", ["--unreadable", "online", "--unreadable", "charging"],
     {CHARGER + "online": None, "sys/class/gpio/gpio97/value": None, CHARGER + "type": "USB\n"}),
    ("set-charger", ["--unreadable", "type"], {CHARGER + "type": None, CHARGER + "online": "1\n"}),
    ("set-usb-stick", ["sda1", "plugged", "--file", "testfile={1234}"],
     {"dev/sda1": FIFO, ".emulator/media/sda1.type": "vfat\n", ".emulator/media/sda1/testfile": "{1234}\n",
      ".emulator/media/sda1.noauto": None, ".emulator/media/sda1.loses-writes": None}),
    ("set-usb-stick", ["sdb1", "plugged", "mounts-only-as-vfat"],
     {"dev/sdb1": FIFO, ".emulator/media/sdb1.noauto": "", ".emulator/media/sdb1.loses-writes": None}),
    ("set-usb-stick", ["sda1", "plugged", "loses-writes"],
     {".emulator/media/sda1.loses-writes": "", ".emulator/media/sda1.noauto": None}),
    ("set-usb-stick", ["sda1", "plugged", "refuses-to-mount"], {"dev/sda1": FIFO, ".emulator/media/sda1": None}),
    ("set-memory-test", ["--boot", "failed", "--cachebench", "3", "--badblocks", "1", "--bad-blocks", "7,4096",
                         "--hold", "badblocks"],
     {".emulator/memtest": "failed\n", ".emulator/cachebench.exit": "3\n", ".emulator/badblocks.exit": "1\n",
      ".emulator/badblocks": "7\n4096\n", ".emulator/hold/badblocks": "", ".emulator/hold/cachebench": None}),
    ("set-memory-test", ["--boot", "not-run", "--bad-blocks", "", "--hold", "cachebench"],
     {".emulator/memtest": "not-run\n", ".emulator/badblocks": "", ".emulator/hold/cachebench": ""}),
    ("set-rtc", ["--offset", "-3600", "--halted", "yes"], {".emulator/rtc.offset": "-3600\n",
                                                            ".emulator/rtc.halted": ""}),
])
def test_commands_set_the_files_the_device_reads(root, name, args, files):
    result = command(root, name, *args)
    assert result.returncode == 0, result.stderr
    assert result.stdout == result.stderr == ""
    assert {path: device_file(root, path) for path in files} == files
    # The commands are not device tools: no call recorded.
    assert device_file(root, ".emulator/calls.log") == ""


def test_commands_undo_what_they_set(root):
    assert command(root, "set-usb-stick", "sda1", "plugged", "loses-writes", "--file", "a=b").returncode == 0
    assert command(root, "set-usb-stick", "sda1", "unplugged").returncode == 0
    assert [device_file(root, p) for p in ("dev/sda1", ".emulator/media/sda1", ".emulator/media/sda1.type",
                                           ".emulator/media/sda1.loses-writes")] == [None] * 4
    assert command(root, "set-memory-test", "--hold", "cachebench", "--release", "cachebench").returncode == 0
    assert device_file(root, ".emulator/hold/cachebench") is None
    assert command(root, "set-rtc", "--halted", "yes").returncode == 0
    assert command(root, "set-rtc", "--halted", "no").returncode == 0
    assert device_file(root, ".emulator/rtc.halted") is None


def state(root):
    """Every file of the root with its content, but the records."""
    seen = {}
    for top in ("sys", "dev", ".emulator"):
        for base, dirs, names in os.walk(os.path.join(root, top)):
            for n in names + dirs:
                rel = os.path.relpath(os.path.join(base, n), root)
                seen[rel] = device_file(root, rel)
    return seen


@pytest.mark.parametrize("name,args", [
    ("set-battery", ["--capacity"]),
    ("set-battery", ["--capacity", "3", "--voltage"]),
    ("set-battery", ["--capacity", "3\n4"]),
    ("set-battery", ["--capacity", "3", "--colour", "red"]),
    ("set-battery", ["--register", "Standby/Current=1"]),
    ("set-battery", ["--register", "StandbyCurrent"]),
    ("set-charger", ["wireless"]),
    ("set-charger", ["--charging", "maybe"]),
    ("set-charger", ["--unreadable", "status"]),
    ("set-battery", ["--unreadable", "temp"]),
    ("set-battery", ["--capacity", "3", "--unreadable", "../x"]),
    ("set-temperature", ["--gpu", "40"]),
    ("set-vcom", []),
    ("set-vcom", ["-1", "-2"]),
    ("set-usb-stick", ["sda1"]),
    ("set-usb-stick", ["../sda1", "plugged"]),
    ("set-usb-stick", ["sda1", "plugged", "--file", "../x=1"]),
    ("set-usb-stick", ["sda1", "plugged", "floppy"]),
    ("set-usb-stick", ["sda1", "plugged", "--file", "a=1\n2"]),
    ("set-usb-stick", ["sda1", "unplugged", "mounts"]),
    ("set-memory-test", ["--boot", "skipped"]),
    ("set-memory-test", ["--cachebench", "-1"]),
    ("set-memory-test", ["--bad-blocks", "1,,2"]),
    ("set-memory-test", ["--hold", "dd"]),
    ("set-rtc", ["--offset", "1.5"]),
    ("set-rtc", ["--halted", "1"]),
])
def test_commands_refuse_what_they_cannot_set_and_change_nothing_then(root, name, args):
    before = state(root)
    result = command(root, name, *args)
    assert result.returncode == 2
    assert result.stderr.startswith(name + ": ") and "--help" in result.stderr
    assert state(root) == before


def test_a_stick_is_plugged_in_once(root):
    assert command(root, "set-usb-stick", "sda1", "plugged").returncode == 0
    result = command(root, "set-usb-stick", "sda1", "plugged", "loses-writes")
    assert result.returncode == 2 and "plugged in already" in result.stderr
    assert device_file(root, ".emulator/media/sda1.loses-writes") is None


@pytest.mark.parametrize("name", ["set-battery", "set-charger", "set-temperature", "set-vcom", "set-usb-stick",
                                  "set-memory-test", "set-rtc"])
def test_every_command_explains_itself(root, name):
    result = command(root, name, "--help")
    assert result.returncode == 0 and result.stderr == ""
    assert result.stdout.startswith(name + " ")
    assert "command.sh" not in result.stdout
