"""The panel viewer on a virtual display, with this process as the program: it draws into the emulated
framebuffer and sends updates (the ioctl library is preloaded here), and reads what the viewer writes into the
input devices. What counts is the real window on the X server and the records in the device's FIFOs."""
import os
import subprocess
import sys
import tempfile
import time

import pytest
from PIL import Image, ImageChops

from framebuffer_client import fill, open_framebuffer, send_update
from viewer_harness import TIMEOUT, Viewer, XDisplay, pixels_of, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from emuroot import INPUT_EVENT, code, make_root_script, panel_to_touch, snapshot_program  # noqa: E402

WHITE, BLACK, GRAY = 0xFFFF, 0x0000, 0x8410
MONO, GRAYSCALE = 1, 3
# The flash colours of the Mono and Grayscale waveforms.
MONO_COLOUR, GRAYSCALE_COLOUR = (230, 30, 40), (30, 100, 240)


@pytest.fixture(scope="module")
def display():
    with XDisplay(1600, 2200) as d:
        yield d


@pytest.fixture
def root():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "root")
        subprocess.run([make_root_script(), path], check=True)
        os.environ["NOTEVA_DEVICE_ROOT"] = path
        yield path
        del os.environ["NOTEVA_DEVICE_ROOT"]


class Framebuffer:
    """The framebuffer in the program's portrait mode, drawn by this test."""

    def __init__(self, root):
        self.fd, self.mem, self.width, self.height, self.line = open_framebuffer(root, 1)

    def fill(self, x, y, w, h, colour):
        fill(self.mem, self.line, x, y, w, h, colour)

    def send(self, x, y, w, h, waveform=GRAYSCALE):
        send_update(self.fd, x, y, w, h, waveform)

    def close(self):
        self.mem.close()
        os.close(self.fd)


@pytest.fixture
def framebuffer(root):
    fb = Framebuffer(root)
    fb.fill(0, 0, fb.width, fb.height, WHITE)
    fb.send(0, 0, fb.width, fb.height)
    yield fb
    fb.close()


@pytest.fixture
def open_viewer(display, root):
    viewers = []

    def start(*options):
        viewer = Viewer(display, root, *options)
        viewers.append(viewer)
        return viewer

    yield start
    for viewer in viewers:
        viewer.close()


def panel(root):
    with tempfile.NamedTemporaryFile(suffix=".png") as out:
        subprocess.run([snapshot_program(), root, out.name], check=True)
        with Image.open(out.name) as image:
            return image.convert("L")


def same(a, b):
    return a.size == b.size and ImageChops.difference(a, b).getbbox() is None


def test_the_window_shows_the_panel_as_updates_leave_it(root, framebuffer, open_viewer):
    framebuffer.fill(100, 200, 300, 150, BLACK)
    framebuffer.send(100, 200, 300, 150)
    framebuffer.fill(800, 1000, 200, 200, BLACK)  # drawn, never sent: not on the panel
    viewer = open_viewer("--scale", "1", "--no-flash")

    expected = panel(root)
    shown, box = viewer.wait_panel(lambda shown: same(shown, expected))
    assert (box[2] - box[0], box[3] - box[1]) == (1404, 1872)
    assert shown.getpixel((250, 275)) == 0 and shown.getpixel((900, 1100)) == 255

    # The panel changes in the window when an update is processed, and only then.
    framebuffer.fill(1000, 1500, 100, 100, GRAY)
    framebuffer.send(800, 1000, 200, 200)
    shown, _ = viewer.wait_panel(lambda shown: shown.getpixel((900, 1100)) == 0, "the second update in the window")
    assert same(shown, panel(root)) and shown.getpixel((1050, 1550)) == 255


def at_half_scale(box, x, y):
    """Where panel pixel (x, y) is in the window at scale 1:2."""
    return box[0] + x // 2, box[1] + y // 2


def border_colours(shot, box, regions):
    """The colours in the middle of each region's top and left edges."""
    return [(shot.getpixel(at_half_scale(box, x + w // 2, y + 2)), shot.getpixel(at_half_scale(box, x + 2, y + h // 2)))
            for x, y, w, h in regions]


def flashing(shot):
    """Whether any flash colour is in a screenshot."""
    return any(pixels_of(shot, c).getbbox() for c in (MONO_COLOUR, GRAYSCALE_COLOUR))


def test_each_update_flashes_its_region_in_its_waveform_colour_then_the_flash_goes(root, framebuffer, open_viewer):
    viewer = open_viewer("--scale", "2", "--flash-ms", "6000")
    box = wait_for(lambda: (lambda s: not flashing(s) and viewer.panel_box(s))(viewer.screenshot()),
                   what="the window to show the white panel without a flash")

    mono, grayscale = (100, 100, 500, 300), (700, 1200, 400, 200)
    framebuffer.fill(*mono, BLACK)
    framebuffer.send(*mono, waveform=MONO)
    framebuffer.fill(*grayscale, GRAY)
    framebuffer.send(*grayscale, waveform=GRAYSCALE)

    wait_for(lambda: border_colours(viewer.screenshot(), box, [mono, grayscale]) ==
             [(MONO_COLOUR,) * 2, (GRAYSCALE_COLOUR,) * 2], what="both flashes")
    shot = wait_for(lambda: (lambda s: not flashing(s) and s)(viewer.screenshot()), what="the flashes to go")
    # What stays is the panel: the black and the gray that the two updates left.
    assert border_colours(shot, box, [mono, grayscale]) == [((0, 0, 0),) * 2, ((130, 130, 130),) * 2]

    # Flashes off: the panel still changes, with no outline.
    viewer.key("f")
    framebuffer.fill(200, 700, 300, 300, BLACK)
    framebuffer.send(200, 700, 300, 300, waveform=MONO)
    wait_for(lambda: viewer.screenshot().getpixel(at_half_scale(box, 350, 850)) == (0, 0, 0), what="the third update")
    time.sleep(0.5)
    assert not flashing(viewer.screenshot())


def test_snapshot_and_record_save_the_panel_as_gray_pngs(root, framebuffer, open_viewer):
    framebuffer.fill(10, 20, 30, 40, BLACK)
    framebuffer.send(10, 20, 30, 40)
    viewer = open_viewer("--scale", "2")

    viewer.key("s")
    path = viewer.wait_line("viewer: snapshot saved as ").split(" as ", 1)[1]
    assert path == os.path.join(root, "snapshot-1.png")
    with Image.open(path) as saved:
        assert saved.mode == "L" and same(saved, panel(root))

    viewer.key("r")
    viewer.wait_line("viewer: recording into " + root + "/.emulator/snapshots")
    states = []
    for i in range(2):
        framebuffer.fill(100 + 50 * i, 100, 40, 40, BLACK)
        framebuffer.send(100 + 50 * i, 100, 40, 40)
        states.append(panel(root))
        records = os.path.join(root, ".emulator", "snapshots")
        wait_for(lambda: os.path.isdir(records) and len(os.listdir(records)) == i + 1, what="recorded picture %d" % i)
    names = sorted(os.listdir(records))
    # Numbered by the update requests logged so far, as the headless run numbers them (the third and fourth
    # update; one less when the panel change is seen before its log line).
    numbers = [int(n[:-4]) for n in names]
    assert all(n.endswith(".png") and len(n) == 8 for n in names)
    assert numbers[0] in (2, 3) and numbers[1] in (3, 4) and numbers[0] < numbers[1]
    for name, state in zip(names, states):
        with Image.open(os.path.join(records, name)) as saved:
            assert saved.mode == "L" and same(saved, state)


def read_events(fd, count, timeout=TIMEOUT):
    """`count` input records from a device FIFO, as (type, code, value)."""
    data = b""
    deadline = time.monotonic() + timeout
    while len(data) < count * INPUT_EVENT.size and time.monotonic() < deadline:
        try:
            data += os.read(fd, count * INPUT_EVENT.size - len(data))
        except BlockingIOError:
            time.sleep(0.02)
    return [INPUT_EVENT.unpack_from(data, i)[2:] for i in range(0, len(data), INPUT_EVENT.size)]


def events(*items):
    return [(code(t), code(c), v) for t, c, v in items]


SYN = ("EV_SYN", "SYN_REPORT", 0)


@pytest.fixture
def devices(root):
    fds = {name: os.open(os.path.join(root, "dev/input", node), os.O_RDONLY | os.O_NONBLOCK)
           for name, node in (("touch", "touchscreen0"), ("pen", "event1"), ("keys", "event2"))}
    yield fds
    for fd in fds.values():
        os.close(fd)


def half_scale_viewer(root, open_viewer):
    """A viewer at 1:2 once it shows the portrait panel, and where the panel is in its window."""
    viewer = open_viewer("--scale", "2", "--no-flash")
    _, box = viewer.wait_panel()
    assert (box[2] - box[0], box[3] - box[1]) == (702, 936)
    return viewer, box


def test_a_click_touches_the_screen_where_the_pointer_is(root, framebuffer, open_viewer, devices):
    viewer, box = half_scale_viewer(root, open_viewer)
    viewer.click(*at_half_scale(box, 300, 500))
    # Slot 0 of the multi-touch protocol; the touch screen is mounted upside down.
    x, y = panel_to_touch(300, 500)
    assert read_events(devices["touch"], 12) == events(
        ("EV_ABS", "ABS_MT_SLOT", 0), ("EV_ABS", "ABS_MT_TRACKING_ID", 1),
        ("EV_ABS", "ABS_MT_POSITION_X", x), ("EV_ABS", "ABS_MT_POSITION_Y", y),
        ("EV_ABS", "ABS_MT_PRESSURE", 60), ("EV_ABS", "ABS_MT_TOUCH_MAJOR", 8), ("EV_KEY", "BTN_TOUCH", 1), SYN,
        ("EV_ABS", "ABS_MT_SLOT", 0), ("EV_ABS", "ABS_MT_TRACKING_ID", -1), ("EV_KEY", "BTN_TOUCH", 0), SYN)


def test_keys_press_and_release_the_device_keys(root, open_viewer, devices):
    viewer = open_viewer("--no-flash")
    for key, device_key in [("Left", "KEY_LEFT"), ("Right", "KEY_RIGHT"), ("Home", "KEY_HOME"), ("p", "KEY_POWER"),
                            ("w", "KEY_WAKEUP")]:
        viewer.key(key)
        assert read_events(devices["keys"], 4) == events(("EV_KEY", device_key, 1), SYN, ("EV_KEY", device_key, 0),
                                                         SYN), key
    # The viewer's own keys stay with the viewer.
    viewer.key("f", "f")
    assert read_events(devices["keys"], 1, timeout=0.5) == []


def digitizer_screen_point(x_raw, y_raw):
    """Where the program's pen reader puts a pen sample on the 1404 x 1872 screen."""
    across = (y_raw / 15725 - 0.0020349743) * 1.00820672
    return across * 1404, (1 - x_raw / 20966) * 1872


def pen_reports(records):
    """Records split into reports at each SYN, as dicts of code name -> value."""
    names = {code(n): n for n in ("BTN_TOOL_PEN", "BTN_TOUCH", "ABS_X", "ABS_Y", "ABS_PRESSURE", "ABS_DISTANCE")}
    reports, current = [], {}
    for t, c, v in records:
        if (t, c) == (0, 0):
            reports.append(current)
            current = {}
        else:
            current[names[c]] = v
    return reports


def test_right_button_and_shift_are_the_pen(root, framebuffer, open_viewer, devices):
    viewer, box = half_scale_viewer(root, open_viewer)
    start, end = at_half_scale(box, 400, 600), at_half_scale(box, 410, 620)
    viewer.move(*start)
    viewer.display.run("xdotool", "mousedown", "3")
    viewer.move(*end)
    viewer.display.run("xdotool", "mouseup", "3")
    # Touch down, move, and lift out of range: seven, five and five records.
    down, moved, up = pen_reports(read_events(devices["pen"], 7 + 5 + 5))
    assert down["BTN_TOOL_PEN"] == 1 and down["BTN_TOUCH"] == 1 and down["ABS_PRESSURE"] == 2048
    assert moved["ABS_PRESSURE"] == 2048 and "BTN_TOUCH" not in moved
    assert up["BTN_TOUCH"] == 0 and up["BTN_TOOL_PEN"] == 0 and up["ABS_PRESSURE"] == 0
    for report, (x, y) in ((down, (400, 600)), (moved, (410, 620))):
        px, py = digitizer_screen_point(report["ABS_X"], report["ABS_Y"])
        assert abs(px - x) <= 1 and abs(py - y) <= 1, (report, x, y)

    # The wheel sets the pressure; Shift alone holds the pen above the glass.
    viewer.display.run("xdotool", "click", "4")
    viewer.display.run("xdotool", "keydown", "shift")
    viewer.move(*start)
    viewer.display.run("xdotool", "mousedown", "1")
    viewer.display.run("xdotool", "mouseup", "1")
    viewer.display.run("xdotool", "keyup", "shift")
    # Into range, hover, touch, lift while hovering, out of range.
    reports = pen_reports(read_events(devices["pen"], 6 + 5 + 6 + 6 + 4))
    hover = [r for r in reports if r.get("ABS_DISTANCE") == 10]
    assert hover and all(r["ABS_PRESSURE"] == 0 for r in hover)
    touching = [r for r in reports if r.get("BTN_TOUCH") == 1]
    assert [r["ABS_PRESSURE"] for r in touching] == [round(0.55 * 4095)]
    assert reports[-1].get("BTN_TOOL_PEN") == 0
