"""touchplot end to end: touches fed into the emulated touch screen hit its buttons or make marks."""
import signal

import pytest

from conftest import differing_pixels, page_on_panel, start, wait_for, wait_updates

# A single-touch screen whose axes span the display (1872 x 1404 at rotation 0), so points are not scaled.
TOUCH_DESC = ("name=cyttsp5_mt\nid=0x18 0x04b4 0xc101 0x0100\nev=EV_SYN EV_KEY EV_ABS\nkey=BTN_TOUCH\n"
              "abs=ABS_X 0 %d 0 0 0\nabs=ABS_Y 0 %d 0 0 0\nabs=ABS_PRESSURE 0 255 0 0 0\n")
READOUT = (270, 1, 750, 40)


def own_lines(out):
    """The tool's own lines on the standard output, without the controller's lines about updates."""
    return [line for line in out.splitlines() if not line.startswith(("x: ", "set update scheme errno: "))]


class Touchplot:
    """touchplot running on `root`, ready once the button row reached the panel."""

    def __init__(self, root, xres=1872, yres=1404):
        self.root = root
        root.write(".emulator/input/event0.desc", TOUCH_DESC % (xres, yres))
        self.touch = root.input("dev/input/event0")
        self.proc = start(root, "touchplot")
        self.updates = 2  # the white screen, then the buttons
        wait_updates(root, self.updates)

    def down(self, x, y):
        self.touch.send("EV_ABS", "ABS_X", x)
        self.touch.send("EV_ABS", "ABS_Y", y)
        self.touch.send("EV_KEY", "BTN_TOUCH", 1)
        self.touch.syn()

    def up(self, x=None):
        if x is not None:
            self.touch.send("EV_ABS", "ABS_X", x)
        self.touch.send("EV_KEY", "BTN_TOUCH", 0)
        self.touch.syn()

    def tap(self, x, y):
        """A touch that acts: one more whole-screen update."""
        self.down(x, y)
        self.up()
        self.updates += 1
        wait_updates(self.root, self.updates)
        return self.root.updates()[-1]

    def catches_sigint(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            caught = next(line for line in f if line.startswith("SigCgt:"))
        return int(caught.split()[1], 16) & (1 << (signal.SIGINT - 1))

    def waits_for_input(self):
        """Whether the tool is blocked in its select() for the next event (select or pselect6 on x86_64)."""
        with open("/proc/%d/syscall" % self.proc.pid) as f:
            return f.read().split()[0] in ("23", "270")

    def stop(self):
        # The handler is installed just before the first read; the signal goes once the read waits.
        wait_for(lambda: self.catches_sigint() and self.waits_for_input(), what="the SIGINT handler and the read")
        self.proc.send_signal(signal.SIGINT)
        out, err = self.proc.communicate(timeout=20)
        assert self.proc.returncode == 0, err
        assert len(self.root.updates()) == self.updates, "no touch acted unseen"
        return out, err

    def panel(self):
        return self.root.snapshot()


@pytest.fixture
def plot(root):
    p = Touchplot(root)
    yield p
    if p.proc.poll() is None:
        p.proc.kill()
        p.proc.communicate()


def is_mark(panel, x, y):
    """The 4 x 4 mark of a touch at (x, y) covers (x - 2, y - 2) to (x + 1, y + 1)."""
    return (panel.crop((x - 2, y - 2, x + 2, y + 2)).getextrema() == (0, 0) and
            panel.getpixel((x + 2, y)) == 255 and panel.getpixel((x, y + 2)) == 255)


def test_buttons_and_marks(plot):
    out_lines = []
    # A mark, then "clean" at (200, 100) wipes it.
    plot.tap(500, 600)
    assert is_mark(plot.panel(), 500, 600)
    plot.tap(200, 100)
    panel = plot.panel()
    assert panel.getpixel((500, 600)) == 255
    assert panel.crop((51, 51, 299, 70)).getextrema() == (255, 255), "the clean button is drawn again"

    # Boundaries: (936, 100) and (1821, 125) are marks, (1185, 124) is "image 2".
    # (Button outlines run through both points, so the mark shows where the buttons are white.)
    plot.tap(936, 100)
    assert plot.panel().crop((934, 98, 938, 102)).getextrema() == (0, 0)
    plot.tap(1821, 125)
    assert plot.panel().crop((1819, 126, 1822, 127)).getextrema() == (0, 0)
    update = plot.tap(1185, 124)
    out_lines.append("Showing file /usr/share/misc/page-0.png")
    assert update["mode"] == 0, "a partial update while full update is off"
    panel = plot.panel()
    page = page_on_panel(plot.root, 0)
    body = (0, 130, 1872, 1404)
    assert differing_pixels(panel.crop(body), page.crop(body)) == 0

    # "full update" twice; in between, "image 1" refreshes with a full update.
    plot.tap(1700, 80)
    out_lines.append("changing to full update")
    assert plot.panel().getpixel((1580, 60)) == 0, "the button is shown inverted"
    update = plot.tap(700, 80)
    out_lines.append("Showing file /usr/share/misc/page-1.png")
    assert (update["mode"], update["width"], update["height"]) == (1, 1872, 1404)
    update = plot.tap(1700, 80)
    out_lines.append("changing to partial update")
    assert update["mode"] == 0, "partial updates are back"
    assert plot.panel().getpixel((1580, 60)) == 255
    update = plot.tap(700, 80)
    out_lines.append("Showing file /usr/share/misc/page-1.png")
    assert update["mode"] == 0
    assert all(u["waveform"] == 2 for u in plot.root.updates()[1:]), "highlight after the first refresh"

    out, err = plot.stop()
    assert own_lines(out) == out_lines
    assert "ekpng" not in err


def test_full_update_refreshes_the_whole_panel_and_image_2_follows(plot):
    # The refresh right after switching to full update is already a full one; "image 2" then clears the
    # partial flag before drawing and sets it again after its refresh, so marks go on with partial updates.
    full = (1, 0, 0, 1872, 1404)
    update = plot.tap(1700, 80)
    assert (update["mode"], update["left"], update["top"], update["width"], update["height"]) == full
    update = plot.tap(1000, 100)
    assert (update["mode"], update["left"], update["top"], update["width"], update["height"]) == full
    assert update["waveform"] == 2
    body = (0, 130, 1872, 1404)
    assert differing_pixels(plot.panel().crop(body), page_on_panel(plot.root, 0).crop(body)) == 0
    assert plot.panel().getpixel((1580, 60)) == 0, "the full update button stays inverted"
    assert plot.tap(500, 600)["mode"] == 0, "a mark after the image is a partial update"
    update = plot.tap(1700, 80)
    assert update["mode"] == 0, "back to partial updates"
    assert plot.tap(1000, 100)["mode"] == 0
    out, _ = plot.stop()
    assert own_lines(out) == ["changing to full update", "Showing file /usr/share/misc/page-0.png",
                              "changing to partial update", "Showing file /usr/share/misc/page-0.png"]


def test_pages_that_fail_print_their_line(root):
    # page-0 is missing; page-1 has a valid header and damaged image data.
    root.remove("/usr/share/misc/page-0.png")
    with open(root.host_path("/usr/share/misc/page-1.png"), "r+b") as f:
        data = f.read()
        idat = data.index(b"IDAT") + 4
        f.seek(idat + 100)
        f.write(bytes(b ^ 0x5a for b in data[idat + 100:idat + 400]))
    plot = Touchplot(root)
    plot.tap(1000, 100)
    assert plot.panel().crop((0, 130, 1872, 1404)).getextrema() == (255, 255), "no page, a white screen"
    plot.tap(700, 100)
    out, err = plot.stop()
    assert own_lines(out) == ["Showing file /usr/share/misc/page-0.png", "failed to open logo",
                              "Showing file /usr/share/misc/page-1.png", "failed to draw logo"]
    assert "] failed to open file: /usr/share/misc/page-0.png\n" in err


@pytest.mark.parametrize("broken, line", [
    ("fault", "] failed to initialise ePDC\n"),
    ("fb=/dev/fb7\n", "] failed to initialise ekdraw\n"),
])
def test_display_missing_ends_with_minus_one(root, broken, line):
    if broken == "fault":
        root.inject_fault("dev/fb0", "FBIOGET_FSCREENINFO", "EIO")
    else:
        root.write("/system/etc/eksdk.ini", "[libekepaper]\n[libekdraw]\n" + broken)
    root.write(".emulator/input/event0.desc", TOUCH_DESC % (1872, 1404))
    touch = root.input("dev/input/event0")
    proc = start(root, "touchplot")
    out, err = proc.communicate(timeout=20)
    touch.close()
    assert proc.returncode == 255, err
    assert err.endswith(line) and "[tapmarks" in err.splitlines()[-1], err
    assert root.updates() == []


@pytest.mark.parametrize("keys", ["rotation=45\n", "crop-bottom=2000\n", "crop-bottom=-5\n", "crop-top=-3000\n",
                                  "crop-left=-100000\n"])
def test_hostile_configuration_does_not_crash(root, keys):
    # Each of these once crashed the tool at its start or on the first touch.
    root.write("/system/etc/eksdk.ini", "[libekepaper]\n[libekdraw]\n" + keys)
    plot = Touchplot(root)
    plot.tap(500, 600)
    plot.tap(200, 100)
    out, err = plot.stop()
    assert "Warning: " in err


def test_only_the_start_of_a_touch_acts(plot):
    plot.down(300, 300)
    plot.updates += 1
    wait_updates(plot.root, plot.updates)
    # Moving while down draws nothing more; a lift with x = 0 does not end the touch either.
    plot.down(320, 300)
    plot.down(340, 300)
    plot.up(x=0)
    plot.down(400, 300)
    plot.up(x=400)
    plot.tap(500, 300)  # acts: the touch had ended
    panel = plot.panel()
    assert is_mark(panel, 300, 300)
    assert is_mark(panel, 500, 300)
    for x in (320, 340, 400):
        assert panel.getpixel((x, 300)) == 255, x
    plot.stop()


def test_interrupt_ends_with_done_and_restores_the_power_off_delay(root):
    root.write(".emulator/pwrdown_delay", "1234")
    plot = Touchplot(root)
    out, err = plot.stop()
    assert err.splitlines()[-1][:9] == "[tapmarks" and err.endswith("] done.\n"), err
    requests = [kind + " " + " ".join("%s=%s" % kv for kv in fields.items()) if fields else kind
                for kind, fields in root.requests() if kind != "update"]
    assert requests.index("get_pwrdown_delay") < requests.index("set_pwrdown_delay delay=500")
    assert requests[-1] == "set_pwrdown_delay delay=1234"


def test_read_error_ends_the_loop(plot):
    plot.touch.close()
    out, err = plot.proc.communicate(timeout=20)
    assert plot.proc.returncode == 0
    assert "] ERROR: failed to read touch point\n" in err
    assert err.endswith("] done.\n")


def test_battery_readout(root):
    root.set_gauge(current=-180000)
    plot = Touchplot(root)
    first = plot.panel().crop(READOUT)
    assert first.getextrema() == (0, 255), "text on white"
    # Redrawn with the new value when the button row is drawn again.
    root.set_gauge(current=42)
    plot.tap(200, 100)
    assert differing_pixels(plot.panel().crop(READOUT), first, tolerance=0) > 0
    root.set_gauge(current=-180000)
    plot.tap(200, 100)
    assert differing_pixels(plot.panel().crop(READOUT), first, tolerance=0) == 0
    # Without the attribute the area stays white; the voltage is still shown.
    root.set_gauge(current=None)
    plot.tap(200, 100)
    panel = plot.panel()
    assert panel.crop(READOUT).getextrema() == (255, 255)
    assert panel.crop((800, 1, 1200, 33)).getextrema() == (0, 255)
    out, _ = plot.stop()
    assert own_lines(out) == ["unable to open file for reading current status"]


def test_points_scaled_to_the_display(root):
    plot = Touchplot(root, xres=936, yres=702)
    plot.tap(300, 300)
    assert is_mark(plot.panel(), 600, 600)
    plot.tap(100, 40)  # (200, 80): "clean"
    assert plot.panel().getpixel((600, 600)) == 255
    plot.stop()


def test_without_a_touch_screen_shows_both_pages(root):
    root.remove("/dev/input/touchscreen0")
    proc = start(root, "touchplot")
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == 0, err
    assert own_lines(out) == ["Failed to initialize input device", "Showing file /usr/share/misc/page-0.png",
                                "Showing file /usr/share/misc/page-1.png"]
    assert "] failed to open event device (/dev/input/touchscreen0): No such file or directory\n" in err
    assert "] failed to initialise touchpoint\n" in err
    updates = root.updates()
    assert [(u["waveform"], u["mode"]) for u in updates] == [(0, 0), (2, 0), (2, 0)]
    assert differing_pixels(root.snapshot(), page_on_panel(root, 1)) == 0
