"""What the end-to-end tests of the network, clock and identity pages share: where their controls are on the
panel, the stored settings and the program's log."""
import calendar
import re
import time

from e2e_device import SETTINGS_FILE

# The settings page's left column: "Settings:" and then its buttons, 150 high with 20 between them.
NETWORK_CONFIG = (351, 246)
SET_RTC = (351, 416)
SET_PARAMETERS = (351, 586)
SETTINGS_PAGE_EXIT = (1154, 1747)
# Columns through the Wi-Fi page's centred buttons: the upload button only, and both it and "Test watchdog".
UPLOAD_COLUMN, WATCHDOG_COLUMN = 340, 510
# The clock page's three clock lines and the input's placeholder (while it is empty) redraw every second.
CLOCK_PAGE_LIVE = [(0, 250, 1404, 680)]

LOG = "/home/root/log.txt"
VCOM = "/sys/bus/i2c/drivers/max17135/0-0048/max17135-pmic/vcom"
SERIAL_BLOCK = "/dev/mmcblk1boot1"


def stored(root, key):
    """A setting as the store holds it; None when it is not stored."""
    for line in root.read(SETTINGS_FILE).splitlines():
        if line.startswith(key + "="):
            value = line[len(key) + 1:]
            return value[1:-1] if value.startswith('"') and value.endswith('"') else value
    return None


def log(root):
    return root.read(LOG)


def internet_times(root):
    """The server's times the client received, as the clock page shows them (local time, "HH:mm:ss.z")."""
    shown = []
    for date, clock, ms in re.findall(r"transmit time: QDateTime\((\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d)\.(\d{3}) UTC",
                                      log(root)):
        moment = calendar.timegm(time.strptime(date + " " + clock, "%Y-%m-%d %H:%M:%S"))
        # Qt's "z" is the fraction of the second without trailing zeroes: .042 shows as "042", .420 as "42".
        shown.append(time.strftime("%H:%M:%S", time.localtime(moment)) + "." + (ms.rstrip("0") or "0"))
    return shown


def settings_written(root):
    """The keys the program stored, in order, as its log tells."""
    return re.findall(r'Setting "(\w+)" to', log(root))


def bottom_buttons(page_bottom, margin=50):
    """Centres of the bottom-left, bottom-centre and bottom-right buttons of a page ending at page_bottom."""
    y = page_bottom - margin - 75
    return (margin + 200, y), (702, y), (1404 - margin - 200, y)


def dark_runs(panel, x, top=150, bottom=1600, shortest=120):
    """The (top, bottom) row ranges where column x is dark for at least `shortest` rows: button faces."""
    runs, start = [], None
    for y in range(top, bottom + 1):
        dark = y < bottom and panel.getpixel((x, y)) < 128
        if dark and start is None:
            start = y
        elif not dark and start is not None:
            if y - start >= shortest:
                runs.append((start, y))
            start = None
    return runs


def wifi_page_buttons(panel):
    """The enabled centred buttons of the Wi-Fi page: (upload, test watchdog), each a row range or None."""
    upload = dark_runs(panel, UPLOAD_COLUMN)
    others = [r for r in dark_runs(panel, WATCHDOG_COLUMN) if r not in upload]
    return (upload[0] if upload else None), (others[0] if others else None)
