"""noteva-test as a real process on an emulated device root."""
import os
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


def wait_for(condition, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


WIDTH, HEIGHT, LINE_LENGTH = 1404, 1872, 2816


def framebuffer_is_white(root):
    data = root.read_bytes("dev/fb0")
    white = b"\xff" * (WIDTH * 2)
    return all(data[y * LINE_LENGTH:y * LINE_LENGTH + WIDTH * 2] == white for y in range(HEIGHT))


class App:
    """The application started on `root` from the device's home directory, its output collected."""

    def __init__(self, root, args=()):
        self.root = root
        self.path = app_path()
        home = root.host_path("/home/root")
        runtime = root.host_path("/tmp/xdg-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = root.env()
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=runtime)
        self.process = subprocess.Popen([self.path, *args], cwd=home, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self._lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def output(self):
        return list(self._lines)

    def wait_output(self, line, timeout=20.0):
        wait_for(lambda: line in self._lines, timeout, repr(line))

    def cmdline(self):
        with open("/proc/%d/cmdline" % self.pid, "rb") as f:
            return [a.decode() for a in f.read().split(b"\0")[:-1]]

    def environ(self):
        with open("/proc/%d/environ" % self.pid, "rb") as f:
            pairs = [e.decode("utf-8", "replace").partition("=") for e in f.read().split(b"\0") if e]
        return {k: v for k, _, v in pairs}

    def wait_updates(self, count, timeout=20.0):
        return wait_for(lambda: len(self.root.updates()) >= count and self.root.updates(), timeout,
                        "%d update requests" % count)

    def wait_started(self, updates_before=0, timeout=20.0):
        """Waits until the start-up picture is on the panel and the framebuffer white again behind it.

        Until then the emulated driver may still be inside the picture's update request, which the emulator does
        not protect against signals; a crash signal is sent only after that."""
        self.wait_updates(updates_before + 2, timeout)
        wait_for(lambda: framebuffer_is_white(self.root), timeout, "the framebuffer filled white")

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
