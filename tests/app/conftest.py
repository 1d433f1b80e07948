"""noteva-test as a real process on an emulated device root."""
import os
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from emuroot import Root, build_dir  # noqa: E402


def app_path():
    return os.environ.get("NOTEVA_APP") or os.path.join(build_dir(), "src", "noteva-test")


# A page's script calling what the backend does not have (a renamed method or property): QML only says so.
QML_SCRIPT_ERROR = re.compile(r"\.qml:\d+: (TypeError|ReferenceError): ")

# Generous: sanitizer builds on a busy machine start slowly; a passing wait costs only what it needs.
TIMEOUT = 60.0


def wait_for(condition, timeout=TIMEOUT, what="condition", detail=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what + ("\n" + detail() if detail else ""))


def inside(update, rect):
    """Whether an update request's region lies wholly inside rect (left, top, right, bottom)."""
    return (update["left"] >= rect[0] and update["top"] >= rect[1] and
            update["left"] + update["width"] <= rect[2] and update["top"] + update["height"] <= rect[3])


def wait_quiet(root, quiet=0.5, timeout=TIMEOUT, live=()):
    """Waits until no EPDC request has arrived on the root for `quiet` seconds. Updates wholly inside one of the
    `live` rectangles (parts of a page that redraw by themselves, such as a clock) do not count."""
    deadline = time.monotonic() + timeout
    count, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        now_count = len([1 for kind, fields in root.requests()
                         if not (kind == "update" and any(inside(fields, rect) for rect in live))])
        if now_count != count:
            count, since = now_count, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
        time.sleep(0.05)
    raise AssertionError("the device never went quiet")


class App:
    """The application started on `root` from the device's home directory, its output collected."""

    def __init__(self, root, args=()):
        self.root = root
        self.path = app_path()
        env = root.program_env()
        self.process = subprocess.Popen([self.path, *args], cwd=env["HOME"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self._lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def describe(self):
        """The end of the program's output and of the EPDC requests, for a failure message."""
        state = "running" if self.process.poll() is None else "ended with %s" % self.process.returncode
        requests = ["%s %s" % r for r in self.root.requests()[-6:]]
        return "\n".join(["program %s; last output:" % state] + self.output()[-15:] + ["last requests:"] + requests)

    def output(self):
        return list(self._lines)

    def wait_output(self, line, timeout=TIMEOUT):
        wait_for(lambda: line in self._lines, timeout, repr(line))

    def cmdline(self):
        with open("/proc/%d/cmdline" % self.pid, "rb") as f:
            return [a.decode() for a in f.read().split(b"\0")[:-1]]

    def environ(self):
        with open("/proc/%d/environ" % self.pid, "rb") as f:
            pairs = [e.decode("utf-8", "replace").partition("=") for e in f.read().split(b"\0") if e]
        return {k: v for k, _, v in pairs}

    def wait_started(self, requests_before=0, timeout=TIMEOUT):
        """Waits until this run has shown its start-up picture and the window's first frame, and the device has
        gone quiet.

        A signal that arrives while the emulated driver copies an update to the panel finds the driver's lock
        taken (the emulator, unlike a kernel, does not keep signals out of a request); crash signals are sent
        only once no request is in flight."""
        def first_frame_sent():
            requests = self.root.requests()[requests_before:]
            picture = [i for i, (kind, f) in enumerate(requests) if (kind, f.get("marker")) == ("wait", 2)]
            return picture and any(kind == "update" for kind, _ in requests[picture[0]:])

        wait_for(first_frame_sent, timeout, "the start-up picture and the first frame", self.describe)
        self.wait_quiet(timeout=timeout)

    def wait_quiet(self, quiet=0.5, timeout=TIMEOUT, live=()):
        wait_quiet(self.root, quiet, timeout, live)

    def crash(self, sig=signal.SIGSEGV):
        os.kill(self.pid, sig)

    def wait(self, timeout=30.0):
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(5)


@pytest.fixture
def root(tmp_path):
    r = Root(tmp_path / "root")
    yield r
    r.close()


@pytest.fixture
def start_app(root):
    """start_app(*args) starts the application on the root; every started one is stopped afterwards."""
    apps = []

    def start(*args):
        app = App(root, args)
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.stop()
    errors = [line for app in apps for line in app.output() if QML_SCRIPT_ERROR.search(line)]
    assert not errors, "a page's script failed:\n" + "\n".join(errors)


@pytest.fixture
def device(root, start_app):
    """The application started on the root, with an operator's hands (e2e_device.Device)."""
    # Imported here: e2e_device waits with this module's wait_for.
    from e2e_device import Device
    return Device(root, start_app)
