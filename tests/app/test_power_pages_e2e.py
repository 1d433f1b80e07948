"""The charger, charge source, total power, standby and USB host pages on an emulated device, operated through
the touch screen: what the panel says, and what the device was told."""
import os
import threading
import time

import pytest

from conftest import wait_for
from e2e_device import SETTINGS_FILE, Device, centre, is_button
from e2e_panel import Reader
from power_pages import EXIT, NOT_GOOD, OK, PAGE, open_from_maintenance_list, recorded

BATTERY = "/sys/class/power_supply/bq27441-0"
VBUS = "/sys/class/gpio/gpio111/value"
CHARGER_SWITCH = (452, 861, 952, 1011)  # centred on the page above the keyboard's zero height
# Inside the borders of the USB host page's two boxes.
OTG_STATUS = (205, 253, 1199, 547)
OTG_RESULT = (205, 789, 1199, 1083)


def shows(device, text, size=45, box=PAGE):
    reader = Reader(device.root, size)
    return wait_for(lambda: reader.find(device.panel(), box, text), what=repr(text), detail=device.app.describe)


def test_charge_source_and_total_power_follow_the_device(root, start_app):
    root.set_charger("USB_DCP")
    device = Device(root, start_app)
    open_from_maintenance_list(device, "chargesource")
    shows(device, "Input and output the charge power")
    shows(device, "External power source detection:", 50)
    shows(device, "USB Adapter", 50)
    root.set_charger("USB_CDP")
    shows(device, "PC Charging USB Port", 50)

    device.tap(*centre(EXIT))
    open_from_maintenance_list(device, "totalpower", on_the_list=True)
    shows(device, "Power usage: 0 mAh", 50)
    # Charge used since start, in mAh.
    root.set_gauge(charge=int(root.read(BATTERY + "/charge_now")) - 42000)
    shows(device, "Power usage: 42 mAh", 50)


def test_charger_switch_and_charging_back_on_when_the_page_is_left(root, start_app):
    device = Device(root, start_app)
    open_from_maintenance_list(device, "disablecharger")
    shows(device, "Charging current should be  0.9~1.0A", 50)
    shows(device, "Charging enabled")
    assert is_button(device.panel(), CHARGER_SWITCH)

    device.tap(*centre(CHARGER_SWITCH))
    shows(device, "Charging current should be  0A", 50)
    assert root.read(VBUS).strip() == "0"
    # The switch turns white with black text while charging is off.
    assert not is_button(device.panel(), CHARGER_SWITCH)
    shows(device, "Enable charger", box=CHARGER_SWITCH)

    root.set_charger(None)
    shows(device, "Please plug in charger", 50)
    wait_for(lambda: device.panel().crop(CHARGER_SWITCH).getextrema() == (255, 255), what="the switch to go")
    root.set_charger("USB")
    shows(device, "Charging current should be  0A", 50)

    device.tap(*centre(OK))
    assert root.read(VBUS).strip() == "1"
    assert "disablecharger" in recorded(root)[0]


@pytest.mark.parametrize("maintenance", [True, False])
def test_standby_page_in_and_out_of_maintenance_mode(root, start_app, maintenance):
    if not maintenance:
        # Back from a watchdog reboot on the standby page of a sequence: the only way to it outside the list.
        root.write(SETTINGS_FILE, "[General]\nwdogtest=true\nCurrentPage=lowpower\nCurrentTests=lowpower, wifi\n"
                                  "CurrentTestNum=0\nMaintainMode=false\n")
    device = Device(root, start_app)
    if maintenance:
        open_from_maintenance_list(device, "lowpower")
    wait_for(lambda: root.read("/sys/power/state").strip() == "mem", what="the suspend")
    if maintenance:
        # Until a key wakes it: no test mode, no time limit; the time asleep is shown.
        wait_for(lambda: _shows_time_asleep(device), what="the time asleep", detail=device.app.describe)
        assert root.read("/sys/power/pm_test").startswith("[none]")
        assert root.read("/sys/module/suspend/parameters/pm_test_delay").strip() != "30"
    else:
        shows(device, "Power used in standby: 0 mAh", 50)
        assert root.read("/sys/power/pm_test").strip() == "none"
        assert root.read("/sys/module/suspend/parameters/pm_test_delay").strip() == "30"
    assert root.read(VBUS).strip() == "1"


def test_standby_page_shows_the_charge_drawn_asleep_in_mah(root, start_app):
    # The suspend trigger as a pipe: the program's write of "mem" waits, as on the device, until the test reads
    # it, and the fuel gauge loses 12 mAh meanwhile.
    root.write(SETTINGS_FILE, "[General]\nwdogtest=true\nCurrentPage=lowpower\nCurrentTests=lowpower, wifi\n"
                              "CurrentTestNum=0\nMaintainMode=false\n")
    root.set_gauge(charge=1500000)
    trigger = root.host_path("/sys/power/state")
    os.remove(trigger)
    os.mkfifo(trigger)
    written = []
    asleep = threading.Thread(target=lambda: written.append(open(trigger, "rb").read()), daemon=True)
    device = Device(root, start_app)
    # The test mode goes in after the first charge reading.
    wait_for(lambda: root.read("/sys/power/pm_test").strip() == "core", what="the test suspend")
    root.set_gauge(charge=1488000)
    asleep.start()
    asleep.join(30)
    assert written == [b"mem\n"]
    shows(device, "Power used in standby: 12 mAh", 50)


def _shows_time_asleep(device):
    """Whether the centre line reads "Power used in <seconds> seconds: 0 mAh": its two ends are compared, the
    number between them is whatever the clock gave."""
    panel = device.panel()
    reader = Reader(device.root, 50)
    centre_box = (0, 850, 1404, 1020)
    ink = panel.crop(centre_box).point(lambda v: 255 if v < 128 else 0).getbbox()
    if ink is None:
        return False
    left, right = ink[0], ink[2]
    top, bottom = centre_box[1], centre_box[3]
    head, tail = "Power used in", "seconds: 0 mAh"
    # Cut in the middle of the space after the head and before the tail.
    head_box = (left - 2, top, int(left + reader.advance * (len(head) + 0.5)), bottom)
    tail_box = (int(right - reader.advance * (len(tail) + 0.5)), top, right + 2, bottom)
    return reader.matches(panel, head_box, head) and reader.matches(panel, tail_box, tail)


@pytest.mark.parametrize("stick, result, automatic", [
    ("mounts", "USB disk file copy OK", "ok"),
    ("loses-writes", "USB disk file copy FAIL", "failed"),
    ("refuses-to-mount", "USB disk file copy FAIL", "failed"),
])
def test_usb_host_page_waits_for_a_stick_and_copies_a_file_to_it(root, start_app, stick, result, automatic):
    device = Device(root, start_app)
    open_from_maintenance_list(device, "otg")
    assert root.read(VBUS).strip() == "1"
    shows(device, "Plug in USB disk", box=OTG_STATUS)
    # No stick: it keeps asking and records nothing.
    time.sleep(2.5)
    assert "otg" not in recorded(root)[0] + recorded(root)[1]
    assert device.panel().crop(OTG_RESULT).getextrema() == (255, 255)

    root.insert_usb_stick("sda1", kind=stick)
    shows(device, "USB disk detected, running test", box=OTG_STATUS)
    shows(device, result, box=OTG_RESULT)
    ok, failed, _ = recorded(root)
    assert "otg" in (ok if automatic == "ok" else failed)
    # The operator's verdict counts as well, and the last one stays.
    device.tap(*centre(NOT_GOOD))
    ok, failed, _ = recorded(root)
    assert "otg" in failed and "otg" not in ok
