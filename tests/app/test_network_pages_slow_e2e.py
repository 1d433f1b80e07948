"""The Wi-Fi and clock pages on an emulated device against real servers: the report goes to pyftpdlib and the
time comes from chronyd, both on the loopback of a network namespace of this test's own (CTest starts it under
`unshare -n`), at the addresses the device's deployment defaults name (127.0.0.1, the usual ports)."""
import os
import time

import pytest

from conftest import wait_for
from e2e_device import FINISH, MAINTAIN_TESTS, SETTINGS, Device, centre, is_button, open_from_maintenance, \
    start_with_settings, stored_list
from e2e_panel import Reader
from netpages import (CLOCK_PAGE_LIVE, SET_RTC, SETTINGS_PAGE_EXIT, UPLOAD_COLUMN, WATCHDOG_COLUMN, log,
                      internet_times, settings_written, stored, wifi_page_buttons)
from onscreen_keyboard import PAGE_BOTTOM, Keyboard
from peers import FTP_PASSWORD, own_namespace, start_chronyd, start_ftp_server

DEVICE_SN = "DSN190412000345"
REPORT = "/tmp/result-SN%s.txt" % DEVICE_SN


@pytest.fixture(scope="module", autouse=True)
def own_network():
    """Servers and device meet on a loopback nobody else sees."""
    own_namespace()


@pytest.fixture
def servers():
    started = []
    yield started
    for server in started:
        server.stop()


@pytest.fixture
def ftp_folder(tmp_path, servers):
    server, folder = start_ftp_server(tmp_path / "ftp")
    servers.append(server)
    return folder


@pytest.fixture
def chronyd(tmp_path, servers):
    servers.append(start_chronyd(tmp_path))


def test_watchdog_cycle_then_upload(root, start_app, ftp_folder):
    device = start_with_settings(root, start_app, DeviceSN=DEVICE_SN)
    open_from_maintenance(device, "wifi")
    wait_for(lambda: wifi_page_buttons(device.panel())[1], what="the Wi-Fi test to end", detail=device.app.describe)
    device.app.wait_quiet()
    panel = device.panel()
    assert Reader(root, 50).find(panel, (0, 200, 1404, 1600), "WiFi result:")
    upload, watchdog = wifi_page_buttons(panel)
    assert upload is None, "no upload before the watchdog test"

    # The position is stored, the program ends and the device reboots.
    written = len(settings_written(root))
    assert device.tap_and_leave(WATCHDOG_COLUMN, sum(watchdog) // 2) == 0
    assert Reader(root, 60).find(root.snapshot(), (0, 700, 1404, 1200), "Testing watchdog, please wait...")
    assert settings_written(root)[written:] == ["CurrentTests", "CurrentTestNum", "MaintainMode", "CurrentPage"]
    assert stored(root, "wdogtest") == "true"
    assert stored_list(root, "CurrentTests") == MAINTAIN_TESTS
    assert (stored(root, "CurrentTestNum"), stored(root, "MaintainMode"), stored(root, "CurrentPage")) == \
        ("-1", "true", "wifi")
    assert ["/sbin/reboot"] in root.calls()
    assert ["/sbin/poweroff"] not in root.calls()

    # The watchdog's reset, as the boot loader tells it.
    root.write("/proc/cmdline", root.read("/proc/cmdline").strip() + " por=wdog")
    device = Device(root, start_app)
    wait_for(lambda: Reader(root, 75).find(device.panel(), (160, 500, 1244, 1500), "WDOG OK"), what="WDOG OK",
             detail=device.app.describe)
    assert "wdog" in stored_list(root, "oktests")
    assert stored(root, "wdogtest") is None

    wait_for(lambda: wifi_page_buttons(device.panel())[0], what="the upload button", detail=device.app.describe)
    upload, watchdog = wifi_page_buttons(device.panel())
    assert watchdog is None, "no second watchdog test"
    device.tap(UPLOAD_COLUMN, sum(upload) // 2)
    uploaded = ftp_folder / os.path.basename(REPORT)
    wait_for(lambda: uploaded.exists() and uploaded.read_bytes() == root.read_bytes(REPORT),
             what="the report on the FTP server", detail=device.app.describe)
    wait_for(lambda: Reader(root, 50).find(device.panel(), (0, 200, 1404, 1600), "Upload OK"),
             what="Upload OK", detail=device.app.describe)
    assert FTP_PASSWORD not in log(root)


def test_clock_page_with_a_time_server(root, start_app, chronyd):
    device = Device(root, start_app)
    assert "Connecting..." not in log(root), "the time client waits for the clock page"
    device.tap(*centre(SETTINGS))
    device.live = CLOCK_PAGE_LIVE
    device.tap(*SET_RTC)

    # The internet time from the server, as the log and the panel show it.
    internet_line = (60, 230, 1344, 345)
    reader = Reader(root, 40)
    def shows_a_received_time():
        panel = device.panel()
        # Read after the panel: the time shown is among them.
        return any(reader.find(panel, internet_line, "Internet time: " + t) for t in internet_times(root)[-3:])
    wait_for(shows_a_received_time, what="the internet time on the panel", detail=device.app.describe)
    # The RTC's reading that came with a reply (the RTC keeps UTC).
    def shows_the_rtc():
        panel, now = device.panel(), time.time()
        return any(reader.find(panel, (60, 430, 1344, 545),
                               "RTC time: " + time.strftime("%H:%M:%S", time.gmtime(now - d)))
                   for d in range(4))
    wait_for(shows_the_rtc, what="the RTC time on the panel", detail=device.app.describe)

    # "Set RTC" only for a whole time: the 18 characters do nothing, the 19th makes it.
    pad = Keyboard(number_pad=True)
    set_rtc = (250, PAGE_BOTTOM - 125)
    for char in "07:08:09-2031.05.0":
        device.tap(*pad.key(char))
    device.touch_at(*set_rtc)
    time.sleep(0.5)
    assert not [c for c in root.calls() if c[0] == "/bin/date"]
    device.tap(*pad.key("6"))
    device.tap(*set_rtc)
    wait_for(lambda: ["/bin/date", "-s", "2031.05.06-07:08:09"] in root.calls(), timeout=10, what="the clock set",
             detail=device.app.describe)

    # Without the keyboard the page reaches the bottom; the sync button sits above "Set RTC".
    sync = (702, 1872 - 50 - 150 - 50 - 75)
    ntp_state = root.host_path(".emulator/ntp")
    before = open(ntp_state).read().strip()
    # The keyboard leaves after "Set RTC"; and as the clock lines redraw every second, a changed panel does not
    # mean a tap was handled yet.
    wait_for(lambda: is_button(device.panel(), (sync[0] - 300, sync[1] - 75, sync[0] + 300, sync[1] + 75)),
             timeout=10, what="the sync button above \"Set RTC\"", detail=device.app.describe)
    for expected in (("no", "yes")[before == "no"], before):
        device.tap(*sync)
        wait_for(lambda: open(ntp_state).read().strip() == expected, timeout=10,
                 what="network sync " + expected, detail=device.app.describe)

    device.tap(*SETTINGS_PAGE_EXIT)
    device.live = []
    assert is_button(device.panel(), FINISH)
    received = len(internet_times(root))
    time.sleep(2.5)
    assert len(internet_times(root)) == received, "the time client stops with the page"
