"""noteva-test on an emulated device as an operator meets it: where the controls are on the screen, and the device
with an operator's hands (`Device`, whose taps reach the touch screen through emuroot's panel_to_touch). The
end-to-end tests, the picture book's flow table and the README's pictures use this one description."""
import os
import signal

from conftest import app_path, wait_for
from e2e_panel import bands
from emuroot import panel_to_touch

# Screen rectangles (left, top, right, bottom) of the controls a test taps or looks at.
FRONT_BUTTONS = [(100, 182 + i * 180, 802, 332 + i * 180) for i in range(7)]
MAINTAIN = FRONT_BUTTONS[4]
CRITICAL_PARTS = FRONT_BUTTONS[6]
SETTINGS = (100, 1622, 802, 1772)
SHUTDOWN = (904, 1622, 1304, 1772)
FINISH = (702, 180, 1354, 330)
SETTINGS_EXIT = (954, 1672, 1354, 1822)
MAINTAIN_EXIT = SETTINGS_EXIT
# The maintenance list, top to bottom, and where its lines stand.
MAINTAIN_TESTS = ["serialnumbers", "serialnumbersotg", "vcom", "epd", "temperature", "touchscreen", "digitizer",
                  "battery", "totalpower", "lowpower", "chargesource", "disablecharger", "otg", "keys", "core",
                  "wifi", "rtc"]
MAINTAIN_LIST = (40, 90, 800, 1500)
SETTINGS_TEXT = (40, 930, 1364, 1660)
# Where only the settings page has something: its "Finish" button right of the front page's buttons.
FINISH_ONLY = (812, 180, 1354, 330)
# The screen, as the program shows its pages.
PORTRAIT = (1404, 1872)

SETTINGS_FILE = "/home/root/.config/noteva/noteva-test-app.conf"


def centre(rect):
    return (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2


def maintain_line(name):
    """The centre of a page's line on the maintenance list, as the list lays its lines out."""
    return 300, 196 + 75 * MAINTAIN_TESTS.index(name)


def is_button(panel, rect):
    """A button is a black face inside a gray border: nearly all of its inner area is dark."""
    inner = panel.crop((rect[0] + 10, rect[1] + 10, rect[2] - 10, rect[3] - 10))
    histogram = inner.histogram()
    return sum(histogram[:128]) > 0.8 * sum(histogram)


def is_blank(panel, rect):
    return panel.crop(rect).getextrema() == (255, 255)


class Device:
    """The application on a root with a touch screen and keys attached, and an operator's hands."""

    def __init__(self, root, start_app):
        self.root = root
        self.touch = root.input("dev/input/event0")
        self.keys = root.input("dev/input/event2")
        # A root made with a barcode scanner has it plugged in (a keyboard that types what it scans).
        self.scanner = root.input("dev/input/event3") if root.exists("/dev/input/event3") else None
        self._start_app = start_app
        self.app = start_app()
        # Every run of the program on this device, the current one last.
        self.runs = [self.app]
        self.app.wait_started(timeout=40)
        # Rectangles of the page shown that redraw by themselves (a clock): set by whoever opens such a page.
        self.live = []

    def touch_at(self, x, y):
        """A finger tap at screen position (x, y), waiting for nothing."""
        self.touch.tap(*panel_to_touch(x, y))

    def tap(self, x, y):
        """A finger tap at screen position (x, y); returns once the panel has changed and settled (but for the
        `live` rectangles of the page, which redraw by themselves)."""
        before = len(self.root.updates())
        self.touch_at(x, y)
        wait_for(lambda: len(self.root.updates()) > before, what="the panel to change after a tap")
        self.app.wait_quiet(live=self.live)

    def restart(self):
        """The device starts the application again (after a reboot, say) on the same root."""
        self.app = self._start_app()
        self.runs.append(self.app)
        self.app.wait_started(timeout=40)

    def tap_and_leave(self, x, y):
        """A tap that ends the program: returns its exit status."""
        self.touch_at(x, y)
        return self.app.wait(60)

    def panel(self):
        return self.root.snapshot()


def crash_and_wait_relaunched(app, sig=signal.SIGSEGV):
    """Crashes the program and waits until the relaunched image has cleared the panel, shown its start-up
    picture and armed its handler again. Returns the relaunch's update requests."""
    requests_before = len(app.root.requests())
    updates_before = len(app.root.updates())
    app.crash(sig)
    wait_for(lambda: app.cmdline() == [app.path, "-havecrashed"], what="relaunch", detail=app.describe)
    app.wait_started(requests_before)
    return app.root.updates()[updates_before:]


def settings(root):
    return root.read(SETTINGS_FILE)


def stored_list(root, key):
    """A list the settings store holds, as its entries."""
    for line in settings(root).splitlines():
        if line.startswith(key + "="):
            value = line[len(key) + 1:]
            # How the store writes an empty list.
            return [] if value == "@Invalid()" else value.split(", ")
    return []


def start_with_settings(root, start_app, **values):
    """The application with settings stored before it starts (kept owner-only, as the program keeps it)."""
    text = "[General]\n" + "".join("%s=%s\n" % kv for kv in values.items())
    root.write(SETTINGS_FILE, text)
    os.chmod(root.host_path(SETTINGS_FILE), 0o600)
    return Device(root, start_app)


def open_from_maintenance(device, name):
    """Opens a test page by tapping its line on the maintenance list, found on the panel."""
    device.tap(*centre(MAINTAIN))
    lines = bands(device.panel(), MAINTAIN_LIST)
    assert len(lines) >= 1 + len(MAINTAIN_TESTS), lines
    top, bottom = lines[1 + MAINTAIN_TESTS.index(name)]
    device.tap(300, (top + bottom) // 2)


def program_command(root):
    """noteva-test as scripts/emulate runs it: from the device's home, the emulator's library preloaded."""
    env = root.program_env()
    settings = {key: value for key, value in env.items() if os.environ.get(key) != value}
    return ["env", "-C", env["HOME"]] + ["%s=%s" % item for item in settings.items()] + [app_path()]


def started_runs(root):
    """How many runs of the program have shown the start-up picture (its wait for marker 2) and a frame."""
    requests = root.requests()
    starts = [i for i, (kind, fields) in enumerate(requests) if (kind, fields.get("marker")) == ("wait", 2)]
    return sum(1 for i in starts if any(kind == "update" for kind, _ in requests[i + 1:]))
