"""The main window on an emulated device, operated only through touches on the touch screen: what the panel
shows, and what the device does."""
import os
import stat
import struct
import subprocess
import time

import pytest

from conftest import wait_for
from e2e_device import FINISH, FINISH_ONLY, FRONT_BUTTONS, MAINTAIN_EXIT, SETTINGS, SETTINGS_EXIT, SETTINGS_FILE, \
    SETTINGS_TEXT, SHUTDOWN, Device, centre, is_blank, is_button
from e2e_panel import Reader, bands
from pictures import shows

SERIAL_BLOCK = "/dev/mmcblk1boot1"
IDENTITY = {"DeviceSN": "DSN190412000345", "PcbaSN": "PCB190401077", "BatteryID": "BAT19033100812",
            "EpdID": "EPD01920345678ABCDE"}


def store_serial_numbers(root, values):
    """The serial-number block as the factory leaves it on the second boot partition."""
    block = b"".join(struct.pack(">I", len(v)) + v.encode() for v in values)
    root.write(SERIAL_BLOCK, block)


def build_version():
    """The version text of the commit the program was built from, as git tells it; a tree that is not a
    checkout says so."""
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    env = dict(os.environ, LC_ALL="C")
    top = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                         env=env).stdout.strip()
    if top != os.path.realpath(source):
        return "unknown (no git checkout)"
    return subprocess.run(["git", "-C", source, "log", "-1", "--abbrev=7", "--format=%h (%cd)",
                           "--date=format:%b %d %Y"], check=True, capture_output=True, text=True,
                          env=env).stdout.strip()


def test_front_page_then_settings_and_back(root, start_app):
    store_serial_numbers(root, [IDENTITY[k] for k in ("DeviceSN", "PcbaSN", "BatteryID", "EpdID")])
    root.write("/sys/fsl_otp/HW_OCOTP_CFG0", "0x5a17c0de")
    root.write("/sys/fsl_otp/HW_OCOTP_CFG1", "0x0badf00d")
    root.set_vcom(-1870000)
    device = Device(root, start_app)

    front = device.panel()
    assert all(is_button(front, rect) for rect in FRONT_BUTTONS + [SETTINGS, SHUTDOWN])
    assert Reader(root, 30).find(front, (0, 0, 1404, 120),
                                 "Nimbus One Testing Application version " + build_version())
    assert is_blank(front, FINISH_ONLY)

    device.tap(*centre(SETTINGS))
    settings = device.panel()
    assert is_button(settings, FINISH) and is_button(settings, SETTINGS_EXIT)
    assert not is_button(settings, FRONT_BUTTONS[6])
    reader = Reader(root, 40)
    for line in ["Device SN: " + IDENTITY["DeviceSN"], "PCBA SN: " + IDENTITY["PcbaSN"],
                 "Battery ID: " + IDENTITY["BatteryID"], "EPD ID: " + IDENTITY["EpdID"],
                 "CPU ID: 5a17c0de0badf00d", "VCOM: -1.87 V"]:
        assert reader.find(settings, SETTINGS_TEXT, line), line
    assert not reader.find(settings, SETTINGS_TEXT, "VCOM: -1.88 V")

    device.tap(*centre(SETTINGS_EXIT))
    back = device.panel()
    assert is_button(back, SETTINGS) and is_button(back, FRONT_BUTTONS[0])
    assert is_blank(back, FINISH_ONLY)
    assert device.app.process.poll() is None


def test_settings_lines_keep_their_place_when_the_battery_is_first_read(root, start_app):
    store_serial_numbers(root, [IDENTITY[k] for k in ("DeviceSN", "PcbaSN", "BatteryID", "EpdID")])
    root.set_battery(87, voltage_mv=3912)
    device = Device(root, start_app)
    reader = Reader(root, 40)
    identity = ["Device SN: " + IDENTITY["DeviceSN"], "PCBA SN: " + IDENTITY["PcbaSN"],
                "Battery ID: " + IDENTITY["BatteryID"], "EPD ID: " + IDENTITY["EpdID"]]
    battery = ["Battery voltage: 3.912 V", "Battery charge: 87%"]

    def tops(panel, lines):
        found = {}
        for top, bottom in bands(panel, SETTINGS_TEXT):
            for line in lines:
                if reader.matches(panel, (SETTINGS_TEXT[0], top - 2, SETTINGS_TEXT[2], bottom + 2), line):
                    found[line] = top
        return found

    # Before the first reading, ten seconds after start.
    device.tap(*centre(SETTINGS))
    before = device.panel()
    assert tops(before, battery) == {}
    early = tops(before, identity)
    assert sorted(early) == sorted(identity)

    wait_for(lambda: len(tops(device.panel(), battery)) == 2, timeout=30, what="the first battery reading")
    device.app.wait_quiet()
    after = device.panel()
    assert tops(after, identity) == early
    # The readings fill the two lines kept for them, right above the identity lines.
    readings = tops(after, battery)
    assert max(readings.values()) < min(early.values())


def test_finish_hands_the_device_over_and_powers_off(device, root):
    device.tap(*centre(SETTINGS))
    assert device.tap_and_leave(*centre(FINISH)) == 0
    calls = root.calls()
    for expected in (["/bin/systemctl", "disable", "noteva-test"], ["/bin/systemctl", "enable", "deskui"]):
        assert expected in calls
    assert any(c[0].endswith("fw_setenv") for c in calls)
    assert calls[-1] == ["/sbin/poweroff"]
    assert shows(root, "/usr/share/misc/poweroff.png")


def test_shutdown_shows_the_farewell_picture_and_powers_off(device, root):
    assert device.tap_and_leave(*centre(SHUTDOWN)) == 0
    assert shows(root, "/usr/share/misc/poweroff.png")
    assert root.calls()[-1] == ["/sbin/poweroff"]
    assert ["/sbin/reboot"] not in root.calls()


def test_loop_ended_after_the_watchdog_test_stored_its_key_reboots(device, root):
    # The key as the watchdog test leaves it; only the Wi-Fi page starts that test during a run.
    text = root.read(SETTINGS_FILE)
    if "[General]\n" in text:
        text = text.replace("[General]\n", "[General]\nwdogtest=true\n", 1)
    else:
        text = "[General]\nwdogtest=true\n" + text
    root.write(SETTINGS_FILE, text)
    assert device.tap_and_leave(*centre(SHUTDOWN)) == 0
    calls = root.calls()
    assert calls[-1] == ["/sbin/reboot"]
    assert ["/sbin/poweroff"] not in calls


def test_shutdown_without_a_picture_says_device_off_from_the_centre(root, start_app):
    root.remove("/usr/share/misc/poweroff.png")
    device = Device(root, start_app)
    assert device.tap_and_leave(*centre(SHUTDOWN)) == 0
    panel = device.panel()
    left, top, right, bottom = panel.point(lambda v: 255 if v < 128 else 0).getbbox()
    # The text's baseline starts at the screen's centre point (701, 935).
    assert 701 <= left <= 712 and 930 <= bottom <= 937
    assert Reader(root, 45).matches(panel, (600, 850, 1404, 1000), "Device OFF")
    assert root.calls()[-1] == ["/sbin/poweroff"]


@pytest.mark.parametrize("cmdline, reset_by_watchdog", [
    ("console=ttymxc0,115200 por=wdog rootwait", True),
    ("console=ttymxc0,115200 rootwait", False),
])
def test_watchdog_test_resumes_on_the_stored_page(root, start_app, cmdline, reset_by_watchdog):
    root.write(SETTINGS_FILE, "[General]\nwdogtest=true\nCurrentPage=epd\nCurrentTests=epd, maintain\n"
                              "CurrentTestNum=1\nMaintainMode=true\n")
    os.chmod(root.host_path(SETTINGS_FILE), 0o600)
    root.write("/proc/cmdline", cmdline)
    device = Device(root, start_app)

    panel = device.panel()
    assert Reader(root, 45).find(panel, (40, 90, 800, 170), "Tests:")
    assert is_button(panel, MAINTAIN_EXIT)
    assert "back from the watchdog test, reset by the watchdog: %s" % str(reset_by_watchdog).lower() in \
        "\n".join(device.app.output())
    assert "wdogtest" not in root.read(SETTINGS_FILE)

    # The stored sequence goes on: its last page done, the front page returns.
    device.tap(*centre(MAINTAIN_EXIT))
    assert is_button(device.panel(), SETTINGS)


def test_watchdog_test_resumes_a_sequence_of_one_page(root, start_app):
    # The store writes a list of one entry as a plain value.
    root.write(SETTINGS_FILE, "[General]\nwdogtest=true\nCurrentPage=maintain\nCurrentTests=maintain\n"
                              "CurrentTestNum=0\nMaintainMode=true\n")
    os.chmod(root.host_path(SETTINGS_FILE), 0o600)
    root.write("/proc/cmdline", "console=ttymxc0,115200 por=wdog rootwait")
    device = Device(root, start_app)

    panel = device.panel()
    assert Reader(root, 45).find(panel, (40, 90, 800, 170), "Tests:")
    assert is_button(panel, MAINTAIN_EXIT)
    device.tap(*centre(MAINTAIN_EXIT))
    assert is_button(device.panel(), SETTINGS)


def test_backend_runs_from_start(device, root):
    settings = os.stat(root.host_path(SETTINGS_FILE))
    assert stat.S_IMODE(settings.st_mode) == 0o600
    assert ["/usr/bin/timedatectl", "set-ntp", "true"] in root.calls()

    def power_log_lines():
        return len(root.read("/home/root/powerlog.csv").splitlines())
    first = wait_for(power_log_lines, what="the power log")
    time.sleep(3.5)
    assert 2 <= power_log_lines() - first <= 5
    assert device.app.process.poll() is None


def test_critical_battery_key_ends_with_the_farewell_picture(device, root):
    # The fuel gauge's critical-battery interrupt arrives as a key.
    device.keys.key("KEY_WAKEUP")
    assert device.app.wait(20) == 0
    assert shows(root, "/usr/share/misc/poweroff.png")
    assert root.calls()[-1] == ["/sbin/poweroff"]
