"""The serial-number, network-settings and parameters pages on an emulated device with a USB barcode scanner
plugged in, operated by touches on the on-screen keyboard and by the scanner's key stream."""
import struct

import pytest

from conftest import wait_for
from e2e_device import FINISH, FRONT_BUTTONS, SETTINGS, SETTINGS_EXIT, centre, is_button, open_from_maintenance, \
    start_with_settings
from e2e_panel import Reader
from emuroot import Root
from netpages import (NETWORK_CONFIG, SERIAL_BLOCK, SET_PARAMETERS, VCOM, bottom_buttons, log, settings_written,
                      stored)
from onscreen_keyboard import PAGE_BOTTOM, Keyboard

EPD_ID = "EPD01920345678ABCDE"
# The serial-number page's rows, 100 high and 30 apart, below its header.
SERIAL_ROWS_TOP = 257
# The network settings' rows, 100 high, in order.
NETWORK_ROWS = ["FTP server address", "FTP upload path", "FTP username", "FTP password", "WiFi SSID",
                "WiFi Password"]
NETWORK_ROWS_TOP = 247
# The input box of a one-line input on these pages.
INPUT_BOX_X = (727, 1319)
# The parameters page's rows, 100 high below its header, the ranges among them, and the room left of the inputs.
PARAMETER_ROWS_TOP = 233
PARAMETER_RANGES = [(0, "Battery temperature range"), (1, "SOC temperature range"), (3, "EPD current range"),
                    (4, "WiFi current range"), (5, "Normal current range"), (6, "Idle current range")]
PARAMETER_TITLE_RIGHT = 760


@pytest.fixture
def root(tmp_path):
    r = Root(tmp_path / "root", scanner=True)
    yield r
    r.close()


def serial_row(i):
    return 300, SERIAL_ROWS_TOP + i * 130 + 50


def network_row(title):
    top = NETWORK_ROWS_TOP + NETWORK_ROWS.index(title) * 100
    return top, top + 100


def type_on_screen(device, text, keyboard):
    """Taps the keys of `text`, the shift key around upper-case letters."""
    for char in text:
        if char.isupper():
            device.tap(*keyboard.shift())
        device.tap(*keyboard.key(char.lower()))
        if char.isupper():
            device.tap(*keyboard.shift())


def serial_block(values):
    return b"".join(struct.pack(">I", len(v)) + v.encode() for v in values)


def test_scanned_serial_numbers_move_on_by_themselves(root, start_app):
    root.set_vcom(-1870000)
    device = start_with_settings(root, start_app, EpdID=EPD_ID)
    scanner = device.scanner
    open_from_maintenance(device, "serialnumbers")

    # A scan is the characters and Enter; the focus moves on at the full length, before the Enter.
    for key, value in (("DeviceSN", "DSN190412000345"), ("PcbaSN", "PCB190401077"), ("BatteryID", "BAT19033100812")):
        scanner.type(value + "\n")
        wait_for(lambda: stored(root, key) == value, what=key + " stored", detail=device.app.describe)

    # The EPD input is focused and empty: the keyboard's OK takes the current EPD ID and VCOM, and with every
    # field filled the page's OK follows.
    device.tap(*Keyboard().ok())
    wait_for(lambda: is_button(device.panel(), FRONT_BUTTONS[0]), what="the front page")
    assert stored(root, "EpdID") == EPD_ID
    expected = serial_block(["DSN190412000345", "PCB190401077", "BAT19033100812", EPD_ID])
    assert root.read_bytes(SERIAL_BLOCK)[:len(expected)] == expected
    assert root.read(VCOM).strip() == "-1870000"


def test_refused_epd_text_stores_nothing(root, start_app):
    root.set_vcom(-1870000)
    device = start_with_settings(root, start_app, EpdID=EPD_ID, DeviceSN="DSN190412000345",
                                 PcbaSN="PCB190401077", BatteryID="BAT19033100812")
    open_from_maintenance(device, "serialnumbers")
    block_before = root.read_bytes(SERIAL_BLOCK)
    device.tap(*serial_row(3))
    keyboard = Keyboard()
    type_on_screen(device, "x1 -2.05", keyboard)
    device.tap(*keyboard.ok())

    # The emptied input says why, in the light gray of a placeholder.
    light_ink = device.panel().point(lambda v: 0 if 150 <= v < 240 else 255)
    assert Reader(root, 40).find(light_ink, (INPUT_BOX_X[1] - 869 + 10, 661, INPUT_BOX_X[1] - 10, 733), "Invalid value")
    assert "Invalid length 2 for epd id" in log(root)
    assert stored(root, "EpdID") == EPD_ID
    assert root.read(VCOM).strip() == "-1870000"
    assert root.read_bytes(SERIAL_BLOCK) == block_before
    # Still on the page: its OK needs an EPD text again.
    panel = device.panel()
    assert Reader(root, 50).find(panel, (0, 90, 1404, 180), "Serial numbers setting & USB OTG test")
    assert not is_button(panel, (502, 998, 902, 1148))


def test_network_settings_connect_and_store_in_order(root, start_app):
    root.set_wifi_network("line7", "line7pass")
    device = start_with_settings(root, start_app, WifiEssid="", WifiPassword="")
    scanner = device.scanner
    device.tap(*centre(SETTINGS))
    device.tap(*NETWORK_CONFIG)

    # The SSID input has the focus: typed on the screen. The password comes from a keyboard.
    keyboard = Keyboard()
    type_on_screen(device, "line7", keyboard)
    device.tap(300, sum(network_row("WiFi Password")) // 2)
    before = len(root.updates())
    scanner.type("line7pass")
    wait_for(lambda: len(root.updates()) > before, what="the typed password", detail=device.app.describe)
    device.app.wait_quiet()

    top, bottom = network_row("WiFi Password")
    box = (INPUT_BOX_X[0] + 10, top + 20, INPUT_BOX_X[1] - 10, bottom - 20)
    panel = device.panel()
    ink = panel.crop(box).point(lambda v: 255 if v < 128 else 0).getbbox()
    assert ink, "the password shows as masked characters"
    advance = Reader(root, 40).advance
    assert abs((ink[2] - ink[0]) - 9 * advance) < advance, ink
    assert not Reader(root, 40).find(panel, box, "line7pass")

    connect, _, _ = bottom_buttons(PAGE_BOTTOM)
    device.tap(*connect)
    wait_for(lambda: root.wifi_state().get("essid") == "line7", what="the new network", detail=device.app.describe)
    assert 'ssid="line7"' in root.read("/tmp/wifisettings")

    written = len(settings_written(root))
    device.tap(*centre(SETTINGS_EXIT))
    assert is_button(device.panel(), FINISH)
    assert settings_written(root)[written:] == ["WifiEssid", "WifiPassword", "FtpHost", "FtpPath", "FtpUsername",
                                                "FtpPassword"]
    assert stored(root, "WifiEssid") == "line7"
    assert stored(root, "WifiPassword") == "line7pass"
    for secret in ("line7pass", "Vortel#58q"):
        assert secret not in log(root)
        assert not any(secret in line for line in device.app.output())


def test_parameters_zero_maximum_and_last_range(root, start_app):
    device = start_with_settings(root, start_app, IdleAvgCurrentMin=100)
    device.tap(*centre(SETTINGS))
    device.tap(*SET_PARAMETERS)
    # Each range's title stands whole left of its inputs (the first was cut under its box).
    panel = device.panel()
    reader = Reader(root, 40)
    for row, title in PARAMETER_RANGES:
        top = PARAMETER_ROWS_TOP + 100 * row
        assert reader.find(panel, (55, top, PARAMETER_TITLE_RIGHT, top + 100), title + ":"), title
    pad = Keyboard(number_pad=True)
    # Battery, SOC, the test time, EPD, Wi-Fi, normal: every field accepted as it stands.
    for _ in range(2 + 2 + 1 + 2 + 2 + 2):
        device.tap(*pad.ok())
    for char in "150":
        device.tap(*pad.key(char))
    device.tap(*pad.ok())
    device.tap(*pad.key("0"))
    device.tap(*pad.ok())

    assert stored(root, "IdleAvgCurrentMin") == "150"
    assert stored(root, "IdleAvgCurrentMax") is None
    assert stored(root, "TempTestTime") is None
    wait_for(lambda: is_button(device.panel(), FINISH), what="the settings page")
