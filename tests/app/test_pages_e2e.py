"""The display, input and core test pages on an emulated device, operated through its touch screen and keys:
what the panel shows, which updates it was sent and which verdicts were stored."""
import time

import pytest

from conftest import wait_for
from e2e_device import CRITICAL_PARTS, FRONT_BUTTONS, Device, centre, is_button, open_from_maintenance, \
    start_with_settings, stored_list
from e2e_panel import Reader

# The verdict buttons of the display page once it has shown its last picture.
EPD_NOT_GOOD = (50, 1672, 450, 1822)
EPD_OK = (502, 1672, 902, 1822)
# Below the drawing area's dashed frame at y = 100.
HEADER = (300, 104, 1100, 170)
FULL_REFRESH = (2, 1)       # HighQualityGrayscale, full update
GRAY_PARTIAL = (3, 0)       # Grayscale, partial update


def kinds(updates):
    return [(u["waveform"], u["mode"]) for u in updates]


def test_critical_parts_display_sequence(device, root):
    before = len(root.updates())
    device.touch_at(*centre(CRITICAL_PARTS))
    # When each update arrived, for the one-second pacing of the first pictures.
    arrivals = []
    deadline = time.monotonic() + 5.0
    while time.monotonic() < deadline:
        updates = root.updates()[before:]
        arrivals += [(time.monotonic(), u) for u in updates[len(arrivals):]]
        time.sleep(0.02)
    full = [t for t, u in arrivals if (u["waveform"], u["mode"]) == FULL_REFRESH]
    gray = [t for t, u in arrivals if (u["waveform"], u["mode"]) == GRAY_PARTIAL]
    assert full and gray, kinds(u for _, u in arrivals)
    # Pictures 0 and 1 as full refreshes a second apart, picture 2 in gray a second later, then nothing.
    assert 0.7 <= full[-1] - full[0] <= 1.6
    assert 0.7 <= gray[0] - full[-1] <= 1.6
    assert all(t >= full[-1] for t in gray)
    assert arrivals[-1][0] - gray[0] < 1.0
    device.app.wait_quiet()

    # The operator taps through the rest.
    for _ in range(15 - 2):
        device.tap(700, 600)
    panel = device.panel()
    assert is_button(panel, EPD_NOT_GOOD) and is_button(panel, EPD_OK)
    assert Reader(root, 50).find(panel, (205, 850, 1199, 1030), "Average display update time: 0ms")

    # Past the last picture a tap changes nothing.
    count = len(root.updates())
    device.touch_at(700, 600)
    time.sleep(1.0)
    assert len(root.updates()) == count

    device.tap(*centre(EPD_OK))
    # The boot-time memory verdict comes first.
    assert stored_list(root, "oktests") == ["ddr", "epd"]
    assert Reader(root, 50).find(device.panel(), HEADER, "Test: digitizer")


def test_keys_page_shows_the_keys_held(device, root):
    open_from_maintenance(device, "keys")
    reader = Reader(root, 60)

    def shown(box):
        return [t for t in ("ON", "OFF") if reader.find(device.panel(), box, t)]
    # Inside each box, below its title.
    power = (558, 706, 846, 830)
    left, home, right = [(208 + i * 350, 1106, 496 + i * 350, 1230) for i in range(3)]
    assert Reader(root, 40).find(device.panel(), (208, 1040, 496, 1100), "Left key")
    assert [shown(b) for b in (power, left, home, right)] == [["OFF"]] * 4

    # Two keys held together.
    before = len(root.updates())
    for key in ("KEY_LEFT", "KEY_RIGHT"):
        device.keys.send("EV_KEY", key, 1)
        device.keys.syn()
    wait_for(lambda: len(root.updates()) > before, what="the panel to change")
    device.app.wait_quiet()
    assert [shown(b) for b in (power, left, home, right)] == [["OFF"], ["ON"], ["OFF"], ["ON"]]

    for key in ("KEY_LEFT", "KEY_RIGHT"):
        device.keys.send("EV_KEY", key, 0)
        device.keys.syn()
    before = len(root.updates())
    device.keys.send("EV_KEY", "KEY_POWER", 1)
    device.keys.syn()
    wait_for(lambda: len(root.updates()) > before, what="the panel to change")
    device.app.wait_quiet()
    assert [shown(b) for b in (power, left, home, right)] == [["ON"], ["OFF"], ["OFF"], ["OFF"]]
    device.keys.send("EV_KEY", "KEY_POWER", 0)
    device.keys.syn()


def test_temperature_out_of_range_once_fails(root, start_app):
    root.set_temperatures(cpu=26000, battery=230)
    device = start_with_settings(root, start_app, TempTestTime=15)
    open_from_maintenance(device, "temperature")

    def shows(size, box, text):
        return lambda: Reader(root, size).find(device.panel(), box, text)
    status = (0, 600, 1404, 780)
    wait_for(shows(60, status, "SOC temp too high"), what="the failure")
    root.set_temperatures(cpu=22000)

    # Back in range, the run stays failed while the count goes on.
    wait_for(shows(60, status, "Not good"), what="the next sample")
    panel = device.panel()
    # Centred, and wider than the other pages' titles with two digits left.
    title = (150, HEADER[1], 1254, HEADER[3])
    assert any(Reader(root, 50).find(panel, title, "Test: temperature (%ds left)" % n) for n in range(16))
    wait_for(lambda: stored_list(root, "failedtests") == ["temperature"], what="the verdict")
    # From the maintenance list the verdict leads to the front page.
    wait_for(lambda: is_button(device.panel(), FRONT_BUTTONS[0]), what="the front page")


@pytest.mark.parametrize("name, size, box, text", [
    ("touchscreen", 50, HEADER, "Test: touchscreen"),
    ("digitizer", 50, HEADER, "Test: digitizer"),
    ("core", 50, (160, 790, 1244, 930), "DDR"),
    ("vcom", 50, (60, 640, 1344, 800), "Currently set VCOM: -1.87 V"),
])
def test_page_texts(root, start_app, name, size, box, text):
    root.set_vcom(-1870000)
    device = Device(root, start_app)
    open_from_maintenance(device, name)
    panel = device.panel()
    assert Reader(root, size).find(panel, box, text)
    assert Reader(root, 50).find(panel, HEADER, "Test: " + name)
