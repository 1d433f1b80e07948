"""The battery current page on an emulated device: four load states of 10 s each, a battery current played along
with them, and the single verdict on the standby state, strict at both ends."""
import os
import time

from conftest import wait_for
from e2e_panel import Reader
from e2e_device import MAINTAIN, SETTINGS, SETTINGS_FILE, Device, centre, is_button, maintain_line
from power_pages import recorded

POWER_LINE = "/sys/class/gpio/gpio91/value"
GOVERNOR = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"
IDLE_STATE = "/sys/devices/system/cpu/cpu0/cpuidle/state%d/disable"
HEADER = (0, 90, 1404, 170)
BOX = (55, 566, 1349, 1306)  # inside the centred result box's border
SCAN = ["/sbin/iwlist", "wlan0", "s"]


def full_screen_updates(root):
    return [u for u in root.updates() if (u["top"], u["left"], u["width"], u["height"], u["waveform"], u["mode"])
            == (0, 0, 1404, 1872, 3, 1)]


def test_four_phases_and_one_strict_verdict(root, start_app):
    # Standby window 5..40 mA; the standby current will be exactly 40 mA.
    root.write(SETTINGS_FILE, "[General]\nIdleAvgCurrentMin=5\nIdleAvgCurrentMax=40\n")
    os.chmod(root.host_path(SETTINGS_FILE), 0o600)
    device = Device(root, start_app)
    device.tap(*centre(MAINTAIN))
    header = Reader(root, 50)
    text = Reader(root, 45)

    def header_says(phase):
        wait_for(lambda: header.find(device.panel(), HEADER, "Test: battery " + phase), what=phase,
                 detail=device.app.describe)

    # Each phase is 10 s once its load is set up; setting up takes the tools' time, so the test follows the
    # phases as the panel names them. The display phase updates the panel without pause, so the tap does not
    # wait for the panel to settle.
    updates_before = len(full_screen_updates(root))
    device.touch_at(*maintain_line("battery"))
    shown = time.monotonic()
    root.play_battery_current([(0, -300)])

    header_says("epd")
    assert root.read(POWER_LINE).strip() == "1"
    assert root.read(GOVERNOR) == "conservative\n"

    header_says("wifi")
    root.play_battery_current([(0, -150)])
    # A full-screen gray update every 400 ms of the display phase.
    assert len(full_screen_updates(root)) - updates_before >= 10
    assert ["/sbin/iwconfig", "wlan0", "essid", "testpower"] in root.calls()
    wait_for(lambda: SCAN in root.calls(), timeout=8, what="a scan")

    header_says("normal")
    # The standby current is in place well before the standby phase takes its first reading.
    root.play_battery_current([(0, -500), (2, -40)])
    assert root.read(GOVERNOR) == "performance\n"
    assert [root.read(IDLE_STATE % n) for n in (0, 1)] == ["1\n", "1\n"]

    header_says("standby")
    assert root.read(GOVERNOR) == "powersave\n"
    assert [root.read(IDLE_STATE % n) for n in (0, 1)] == ["0\n", "0\n"]
    calls_in_standby = len(root.calls())
    # Panels of the standby phase, read once the page has gone: reading a panel takes longer than the phase's
    # last figures stay.
    panels = []
    while not is_button(panels[-1] if panels else device.panel(), SETTINGS) and time.monotonic() - shown < 120:
        panels.append(device.panel())
        time.sleep(0.3)
    # From the second standby sample on: the average equals the upper limit, which the page still calls OK.
    panel = next((p for p in reversed(panels) if text.find(p, BOX, "Average current: 40")), None)
    assert panel, "the standby figures never showed"
    assert header.find(panel, BOX, "OK")
    for line in ("Max value 40", "Min value 5", "Peak current: 40", "Min current: 40"):
        assert text.find(panel, BOX, line), line

    # Judged once, 40 s after the page was shown, then on to the next page: the front page (maintenance list use).
    assert is_button(device.panel(), SETTINGS)
    assert time.monotonic() - shown >= 39.5
    ok, failed, results = recorded(root)
    assert "battery standby" in failed and "battery standby" not in ok
    assert {k: v for k, v in results.items() if k.startswith("battery")} == \
        {"battery standby": "Peak current 40 Average current 40"}
    assert root.read(POWER_LINE).strip() == "0"
    assert root.read(GOVERNOR) == "conservative\n"
    # The ad-hoc network left.
    later = root.calls()[calls_in_standby:]
    assert ["/sbin/ifconfig", "wlan0", "down"] in later
    scans = root.calls().count(SCAN)
    time.sleep(3.5)
    assert root.calls().count(SCAN) == scans
