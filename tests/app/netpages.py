"""What the end-to-end tests of the network, clock and identity pages share: where their controls are on the
panel, the stored settings and the program's log."""
import re

from test_ui_e2e import SETTINGS_FILE

# The settings page's left column: "Settings:" and then its buttons, 150 high with 20 between them.
NETWORK_CONFIG = (351, 246)
SET_RTC = (351, 416)
SET_PARAMETERS = (351, 586)
SETTINGS_PAGE_EXIT = (1154, 1747)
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
