import os
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

from emuroot import Root, build_dir  # noqa: E402

PAGE_SIZE = (1404, 1872)


def tool(name):
    """The built bench tool NAME: NOTEVA_<NAME>, else <build>/tools/<name>."""
    return os.environ.get("NOTEVA_" + name.upper()) or os.path.join(build_dir(), "tools", name)


@pytest.fixture
def root(tmp_path):
    """A fresh emulated device root, its input feeders closed afterwards."""
    r = Root(tmp_path / "root")
    yield r
    r.close()


def wait_for(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


def wait_updates(root, count, timeout=10.0):
    """Waits until the root has seen `count` updates; the time they were seen."""
    wait_for(lambda: len(root.updates()) >= count, timeout, "%d updates" % count)
    return time.monotonic()


def start(root, name, **kwargs):
    return subprocess.Popen([tool(name)], env=root.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, **kwargs)


def page_on_panel(root, number, last_row=True):
    """What the landscape panel shows when page NUMBER is drawn turned by 90 degrees (the page's top along the
    panel's right edge), as 8-bit gray; without its last row that column stays white."""
    from PIL import Image
    with Image.open(root.host_path("/usr/share/misc/page-%d.png" % number)) as page:
        gray = page.convert("L")
    if not last_row:
        gray.paste(255, (0, PAGE_SIZE[1] - 1, PAGE_SIZE[0], PAGE_SIZE[1]))
    return gray.transpose(Image.Transpose.ROTATE_270)


def differing_pixels(a, b, tolerance=12):
    """Pixels whose gray differs by more than `tolerance` (colour-to-gray formulas differ a little)."""
    from PIL import ImageChops
    assert a.size == b.size
    histogram = ImageChops.difference(a.convert("L"), b.convert("L")).histogram()
    return sum(histogram[tolerance + 1:])
