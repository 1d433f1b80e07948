"""The panel viewer on a virtual X display, seen and operated as a person would: screenshots of its real
window, and pointer and keys through the X server.

    with XDisplay(1600, 2100) as display:
        viewer = Viewer(display, root_path, "--scale", "1")
        shot = viewer.screenshot()            # the window as an RGB image
        box = viewer.panel_box(shot)          # where the panel is in it
        viewer.click(*viewer.on_screen(box, 702, 1697))
        viewer.key("w")
        viewer.wait_line("viewer: program exited with status 0")
"""
import os
import signal
import subprocess
import threading
import time

import Xlib.display
from PIL import Image, ImageChops
from Xlib import X

BUILD = os.environ.get("NOTEVA_BUILD_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build")
# What the viewer paints around the panel: never a gray, so it can't be part of the panel.
SURROUND = (42, 52, 64)
TIMEOUT = 60.0


def viewer_program():
    return os.environ.get("NOTEVA_VIEWER") or os.path.join(BUILD, "emulator", "viewer", "noteva-viewer")


def wait_for(condition, timeout=TIMEOUT, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def pixels_of(image, color):
    """A mask, 255 where the RGB image has exactly `color`."""
    channels = [c.point(lambda v, want=want: 255 if v == want else 0) for c, want in zip(image.split(), color)]
    return ImageChops.multiply(ImageChops.multiply(channels[0], channels[1]), channels[2])


def plain_env():
    """This environment without the emulator's preload: X tools and the viewer are host programs."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


class XDisplay:
    """A virtual X server of the given size, for as long as the `with` lasts."""

    def __init__(self, width, height):
        self.size = (width, height)
        self._connection = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % self.size, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=plain_env())
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        if self._connection is not None:
            self._connection.close()
        self.process.terminate()
        self.process.wait(10)

    def screenshot(self, window_id):
        """A window's contents as an RGB image, read from the X server."""
        if self._connection is None:
            self._connection = Xlib.display.Display(self.name)
        window = self._connection.create_resource_object("window", window_id)
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        return Image.frombytes("RGB", (geometry.width, geometry.height), image.data, "raw", "BGRX")

    def env(self):
        env = plain_env()
        env["DISPLAY"] = self.name
        # The viewer paints with QPainter alone; without this the X11 plugin loads Mesa's GLX driver, whose
        # allocations at window creation the leak checker reports from an unloaded module at exit.
        env["QT_XCB_GL_INTEGRATION"] = "none"
        return env

    def run(self, *command):
        return subprocess.run(command, env=self.env(), check=True, capture_output=True, timeout=90).stdout


class Viewer:
    """noteva-viewer on ROOT with the given options, running `command` when one is given; its stderr lines
    collected, its window found and given the keyboard."""

    def __init__(self, display, root, *options, command=None):
        self.display = display
        argv = [viewer_program(), *options, root] + (["--", *command] if command else [])
        self.process = subprocess.Popen(argv, env=display.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.output = []
        self._readers = [threading.Thread(target=self._read, args=(self.process.stderr, self.lines), daemon=True),
                         threading.Thread(target=self._read, args=(self.process.stdout, self.output), daemon=True)]
        for reader in self._readers:
            reader.start()
        found = self.display.run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.process.pid))
        self.window = found.split()[0].decode()
        # No window manager: the keyboard goes where the focus is put.
        self.display.run("xdotool", "windowfocus", "--sync", self.window)

    @staticmethod
    def _read(stream, into):
        for raw in stream:
            into.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait_line(self, start, timeout=TIMEOUT, after=0):
        """The first stderr line from index `after` on that starts with `start`."""
        def found():
            return next((line for line in self.lines[after:] if line.startswith(start)), None)
        return wait_for(found, timeout, "viewer line %r; got %r" % (start, self.lines))

    def screenshot(self):
        """The window as the X server shows it, as an RGB image."""
        return self.display.screenshot(int(self.window, 0))

    @staticmethod
    def panel_box(shot):
        """(left, top, right, bottom) of the panel in a screenshot: the gray area inside the surround; None
        before the window shows one. Flash outlines are not gray: take it while none is shown."""
        area = pixels_of(shot, SURROUND).getbbox()
        if not area:
            return None
        r, g, b = shot.crop(area).split()
        not_gray = ImageChops.lighter(ImageChops.difference(r, g), ImageChops.difference(g, b))
        box = not_gray.point(lambda v: 255 if v == 0 else 0).getbbox()
        return box and (area[0] + box[0], area[1] + box[1], area[0] + box[2], area[1] + box[3])

    def wait_panel(self, check=lambda shown: True, what="the panel in the window"):
        """Waits until the window shows a panel that passes check(shown), shown being its part of a screenshot
        as gray; returns (shown, box)."""
        def look():
            shot = self.screenshot()
            box = self.panel_box(shot)
            shown = box and shot.crop(box).convert("L")
            return shown and check(shown) and (shown, box)
        return wait_for(look, what=what)

    @staticmethod
    def on_screen(box, x, y, panel_size):
        """Where the panel's pixel (x, y) is in the window, for a panel of panel_size drawn in box."""
        scale = (box[2] - box[0]) / panel_size[0]
        return int(box[0] + (x + 0.5) * scale), int(box[1] + (y + 0.5) * scale)

    def move(self, x, y):
        self.display.run("xdotool", "mousemove", "--window", self.window, "--sync", str(x), str(y))

    def click(self, x, y, button=1):
        self.move(x, y)
        self.display.run("xdotool", "click", str(button))

    def key(self, *names):
        self.display.run("xdotool", "key", *names)

    def pid_of_program(self):
        """The process the viewer started (its only child)."""
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) == self.process.pid:
                    return int(entry)
        return None

    def close(self):
        """Ends the viewer as a terminal's Ctrl-C would; it must end cleanly (status 0, no sanitizer report)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for reader in self._readers:
            reader.join(5)
        assert self.process.returncode == 0, "viewer ended with %s:\n%s" % (
            self.process.returncode, "\n".join(self.lines[-30:]))
