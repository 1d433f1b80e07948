"""The main window's sequences as an operator runs them with touches (and a barcode scanner), page by page: which
sequences there are, and how each page is passed. A page the table does not know is tried with its OK button."""
import os
import re
import time

from conftest import REPO, wait_for
from netpages import CLOCK_PAGE_LIVE, UPLOAD_COLUMN, WATCHDOG_COLUMN, dark_runs, wifi_page_buttons
from e2e_device import FRONT_BUTTONS, MAINTAIN, MAINTAIN_LIST, SETTINGS, SETTINGS_EXIT, SETTINGS_FILE, centre, is_button

MAIN_QML = os.path.join(REPO, "qml", "main.qml")
# Where a dark column of the bottom buttons is looked for: the left one ("Not good", between its icon and its
# title), the centre one (OK) and the right one (Exit).
NOT_GOOD_COLUMN = 240
OK_COLUMN = 702
EXIT_COLUMN = 1150
EPD_PICTURES = 15
TEMPERATURE_SECONDS = 5
# Long enough for the aging page's first readings.
UNATTENDED_SECONDS = 5
EPD_OK = (702, 1747)
IDENTITY = {"DeviceSN": "DSN190412000345", "PcbaSN": "PCB190401077", "BatteryID": "BAT19033100812",
            "EpdID": "EPD01920345678ABCDE"}
# How long a running test may keep its buttons grey.
BUTTON_TIMEOUT = 70.0


def _qml_list(text, name):
    match = re.search(r"property var %s: \[(.*?)\]" % name, text, re.S)
    return re.findall(r'"(\w*)"', match.group(1))


def window_lists():
    """The sequences and page names as qml/main.qml defines them."""
    with open(MAIN_QML) as f:
        text = f.read()
    registry = re.search(r"property var pageRegistry: \[(.*?)\n    \]", text, re.S).group(1)
    return {
        "sequences": [
            ("PCBA main board", FRONT_BUTTONS[0], _qml_list(text, "pcbaMainTests")),
            ("PCBA key board", FRONT_BUTTONS[1], _qml_list(text, "pcbaKeysTests")),
            ("Device", FRONT_BUTTONS[2], _qml_list(text, "deviceTests")),
            ("Critical parts", FRONT_BUTTONS[6], _qml_list(text, "criticalTests")),
        ],
        "maintain": _qml_list(text, "maintainTests"),
        "pages": re.findall(r'name: "(\w*)"', registry),
    }


def prepare_root(root):
    """What the pages that ask for identity find on a fresh root: the EPD ID stored, the PMIC's VCOM."""
    root.set_vcom(-1870000)
    settings = root.host_path(SETTINGS_FILE)
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    with open(settings, "w") as f:
        f.write("[General]\nEpdID=%s\n" % IDENTITY["EpdID"])
    os.chmod(settings, 0o600)


def bottom_button(panel, column):
    """Centre of the lowest enabled button crossing `column`, or None."""
    runs = [r for r in dark_runs(panel, column, top=150, bottom=panel.height) if r[1] - r[0] <= 160]
    for top, bottom in reversed(runs):
        rect = (column - 150, top, column + 150, bottom)
        if is_button(panel, rect):
            return column, (top + bottom) // 2
    return None


def tap_button(device, column, timeout=BUTTON_TIMEOUT):
    """Waits until a button is enabled in `column` (a running test keeps them grey) and taps it."""
    where = wait_for(lambda: bottom_button(device.panel(), column), timeout, "a button at x=%d" % column)
    device.tap(*where)


def _changed(device, before, timeout):
    wait_for(lambda: len(device.root.updates()) > before, timeout, "the page to change")
    device.app.wait_quiet(live=device.live)


def tap_maybe(device, x, y, timeout=3.0):
    """A tap that may leave the panel as it was (two pictures alike)."""
    before = len(device.root.updates())
    device.touch_at(x, y)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(device.root.updates()) == before:
        time.sleep(0.05)
    device.app.wait_quiet(live=device.live)


# A driver passes its page and returns the verdict the operator gave on it ("ok" or "failed"), or None where the
# page judges by itself or records nothing.
def pass_ok(device, shot):
    tap_button(device, OK_COLUMN)
    return "ok"


def pass_not_good(device, shot):
    tap_button(device, NOT_GOOD_COLUMN)
    return "failed"


def epd_to_the_end(device, shot):
    # In the critical-parts sequence the first three pictures come by themselves, a second apart; elsewhere the
    # page waits from the first. Each tap shows the next; after the last come the results and the verdict buttons.
    time.sleep(2.5)
    device.app.wait_quiet(live=device.live)
    for _ in range(EPD_PICTURES + 1):
        if bottom_button(device.panel(), OK_COLUMN) == EPD_OK:
            break
        tap_maybe(device, 700, 600)
    shot("verdict")


def pass_epd(device, shot):
    epd_to_the_end(device, shot)
    tap_button(device, OK_COLUMN, 5)
    return "ok"


def pass_serial_numbers(device, shot):
    # Each scan fills its field and the focus moves on at the field's full length. The last one without its
    # Enter, which would accept the EPD field at once: the page is photographed filled in first.
    for key, end in (("DeviceSN", "\n"), ("PcbaSN", "\n"), ("BatteryID", "")):
        before = len(device.root.updates())
        device.scanner.type(IDENTITY[key] + end)
        _changed(device, before, 30)
    shot("scanned")
    # The EPD ID field: the keyboard's OK takes the stored EPD ID and VCOM, and the page goes on.
    from onscreen_keyboard import Keyboard
    device.tap(*Keyboard().ok())


def pass_serial_numbers_otg(device, shot):
    before = len(device.root.updates())
    device.scanner.type(IDENTITY["PcbaSN"])
    _changed(device, before, 30)
    shot("scanned")
    tap_button(device, OK_COLUMN)


def pass_battery(device, shot):
    # Four phases of 10 s; the page judges the last and goes on by itself.
    time.sleep(20)
    shot("halfway")
    time.sleep(21)
    device.app.wait_quiet(live=device.live)


def pass_temperature(device, shot):
    # It counts down the stored test time (5 s unless set) and judges by itself.
    time.sleep(TEMPERATURE_SECONDS + 1.5)
    device.app.wait_quiet(live=device.live)


def pass_otg(device, shot):
    # The operator plugs in a stick; the page finds it within a second and copies a file to it a second later.
    if not device.root.exists("/dev/sda1"):
        device.root.insert_usb_stick("sda1")
    time.sleep(2.5)
    device.app.wait_quiet(live=device.live)
    shot("stick")
    return pass_ok(device, shot)


def watchdog_cycle(device):
    """The Wi-Fi page's watchdog test across the reboot: once the Wi-Fi test is over, "Test watchdog" ends the
    program and the device reboots; the boot loader tells the next start that the watchdog reset it, and the page
    comes back with its verdict and the upload button enabled."""
    wait_for(lambda: wifi_page_buttons(device.panel())[1], BUTTON_TIMEOUT, "the Wi-Fi test to end",
             device.app.describe)
    device.app.wait_quiet()
    _, watchdog = wifi_page_buttons(device.panel())
    assert device.tap_and_leave(WATCHDOG_COLUMN, sum(watchdog) // 2) == 0
    assert device.root.calls()[-1] == ["/sbin/reboot"]
    cmdline = device.root.read("/proc/cmdline")
    device.root.write("/proc/cmdline", re.sub(r"\bpor=\S+", "por=wdog", cmdline))
    device.restart()
    wait_for(lambda: wifi_page_buttons(device.panel())[0], BUTTON_TIMEOUT, "the upload button after the reboot",
             device.app.describe)
    # The boot after this one is an ordinary one again.
    device.root.write("/proc/cmdline", cmdline)
    device.app.wait_quiet()


def upload(device):
    """Taps "Upload results by wifi" and returns the page's answer once it shows one: the first line of what
    the upload returned ("Upload OK", "Failed to connect wifi", ...)."""
    from e2e_panel import Reader
    reader = Reader(device.root, 50)
    button, _ = wifi_page_buttons(device.panel())
    assert button, "the upload button is enabled"
    device.touch_at(UPLOAD_COLUMN, sum(button) // 2)
    # The answers by their first line on the page, which reads whole lines (a long answer wraps).
    answers = {
        "Upload OK": "Upload OK",
        "Failed to connect wifi": "Failed to connect wifi",
        "FAILED: Unable to establish": "FAILED: Unable to establish connection",
        "Failed to upload:": "Failed to upload:",
        "Invalid FTP settings": "Invalid FTP settings",
        "Failed to open logfile for writing": "Failed to open logfile for writing",
        "Failed to re-open logfile": "Failed to re-open logfile",
    }
    # The Wi-Fi wait alone may take 20 s, and the upload its own time-out after it.
    answer = wait_for(lambda: next((a for shown, a in answers.items()
                                    if reader.find(device.panel(), (0, 200, 1404, 1600), shown)), None),
                      120, "the upload's answer on the Wi-Fi page", device.app.describe)
    device.app.wait_quiet()
    return answer


# How each page is passed in a sequence; a page not here is tried with pass_ok and reported.
DRIVERS = {
    "serialnumbers": pass_serial_numbers,
    "serialnumbersotg": pass_serial_numbers_otg,
    "epd": pass_epd,
    "battery": pass_battery,
    "temperature": pass_temperature,
    "touchscreen": pass_ok,
    "digitizer": pass_ok,
    "chargesource": pass_ok,
    "disablecharger": pass_ok,
    "otg": pass_otg,
    "keys": pass_ok,
    "core": pass_ok,
    "wifi": pass_ok,
}


def leave_by_exit(device, shot):
    tap_button(device, EXIT_COLUMN)


def leave_epd_by_exit(device, shot):
    # Its Exit comes with the verdict buttons, after the last picture.
    epd_to_the_end(device, shot)
    leave_by_exit(device, shot)


def leave_temperature_by_exit(device, shot):
    # Exit leaves its verdict timer running: when it ends, the verdict is recorded and the window goes to the
    # front page, whatever is shown then. Waited for here, so that it does not cut the next page short.
    leave_by_exit(device, shot)
    time.sleep(TEMPERATURE_SECONDS)
    device.app.wait_quiet(live=device.live)


def leave_clock_page(device, shot):
    # Its input has the focus, so the keyboard is up with its OK key where the page's Exit would be: hidden first.
    # Exit leads to the settings page, whatever opened the clock page, and that page's Exit to the front page.
    from onscreen_keyboard import Keyboard
    device.tap(*Keyboard(number_pad=True).hide())
    leave_by_exit(device, shot)
    device.live = []
    tap_button(device, EXIT_COLUMN)


# Parts of a page that redraw by themselves, so that waiting for the device to go quiet passes over them.
LIVE = {"rtc": CLOCK_PAGE_LIVE}

# How each page opened from the maintenance list is left again.
MAINTAIN_DRIVERS = {"epd": leave_epd_by_exit, "temperature": leave_temperature_by_exit, "rtc": leave_clock_page}


class Flow:
    """Walks a started Device through the window's pages; shot(page, sequence, label) is called on every page
    once the device is quiet, before the page is passed. Pages the table does not know land in `unknown`."""

    def __init__(self, device, shot, drivers=None, not_good=()):
        """drivers: pages passed otherwise than by DRIVERS; not_good: pages the operator judges "Not good"."""
        self.device = device
        self.shot = shot
        self.lists = window_lists()
        self.drivers = dict(DRIVERS, **(drivers or {}))
        for name in not_good:
            assert self.drivers[name] is pass_ok, name
            self.drivers[name] = pass_not_good
        self.unknown = []
        self.failed = []
        # page -> the verdict the operator gave there
        self.given = {}

    def _page(self, name, sequence, driver, following=None):
        self.shot(name, sequence, "")
        # Leaving the page shows the following one, whose own live parts the last tap must pass over too.
        self.device.live = LIVE.get(name, []) + LIVE.get(following, [])
        if driver is None:
            self.unknown.append((name, sequence))
            driver = pass_ok
        try:
            verdict = driver(self.device, lambda label: self.shot(name, sequence, label))
            if verdict is not None:
                self.given[name] = verdict
        except AssertionError as e:
            self.failed.append((name, sequence, str(e).splitlines()[0]))
            return False
        return True

    def front_and_settings(self):
        """The front page, the settings page, and the two unattended pages the front page starts, each left by
        the power key after a few seconds."""
        self.shot("front page", "", "")
        self.device.tap(*centre(SETTINGS))
        self.shot("settings", "", "")
        self.device.tap(*centre(SETTINGS_EXIT))
        for name, button in (("aging", FRONT_BUTTONS[3]), ("batterylife", FRONT_BUTTONS[5])):
            self.device.tap(*centre(button))
            time.sleep(UNATTENDED_SECONDS)
            self.device.app.wait_quiet(live=self.device.live)
            self.shot(name, "", "")
            self.device.keys.key("KEY_POWER")
            wait_for(lambda: is_button(self.device.panel(), FRONT_BUTTONS[0]), 30, "the front page after " + name)
            self.device.app.wait_quiet(live=self.device.live)

    def sequence(self, title):
        """Runs one sequence from the front page to its end; False when a page could not be passed."""
        for name, button, pages in self.lists["sequences"]:
            if name == title:
                break
        else:
            raise KeyError(title)
        self.device.live = LIVE.get(pages[0], [])
        self.device.tap(*centre(button))
        for i, page in enumerate(pages):
            if not self._page(page, title, self.drivers.get(page), (pages[i + 1:] or [None])[0]):
                return False
        wait_for(lambda: is_button(self.device.panel(), FRONT_BUTTONS[0]), 30, "the front page after " + title)
        return True

    def maintenance(self, names=None, drivers=None):
        """Opens the pages of the maintenance list (every one unless `names` are given), each by its line, and
        leaves each by its Exit button unless `drivers` say otherwise."""
        from e2e_panel import bands
        drivers = dict(MAINTAIN_DRIVERS, **(drivers or {}))
        self.device.tap(*centre(MAINTAIN))
        self.shot("maintain", "", "")
        listed = self.lists["maintain"]
        for name in names or listed:
            if is_button(self.device.panel(), FRONT_BUTTONS[0]):
                self.device.tap(*centre(MAINTAIN))
            lines = bands(self.device.panel(), MAINTAIN_LIST)
            if len(lines) < 1 + len(listed):
                self.failed.append((name, "Maintain", "the list shows %d lines" % len(lines)))
                return False
            top, bottom = lines[1 + listed.index(name)]
            self.device.live = LIVE.get(name, [])
            self.device.tap(300, (top + bottom) // 2)
            if not self._page(name, "Maintain", drivers.get(name, leave_by_exit)):
                return False
        return True
