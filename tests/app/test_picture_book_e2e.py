"""scripts/picture-book on the shortest sequence: the book's pictures and its index, in the order visited."""
import html
import os
import re
import subprocess
import sys

from PIL import Image, ImageChops

from conftest import REPO
from emuroot import build_dir


def red(image):
    r, g, b = image.split()
    return ImageChops.multiply(r.point(lambda v: 255 if v == 255 else 0),
                               ImageChops.invert(ImageChops.lighter(g, b).point(lambda v: 255 if v else 0)))


def test_critical_parts_book(tmp_path):
    out = tmp_path / "book"
    run = subprocess.run([sys.executable, os.path.join(REPO, "scripts", "picture-book"), "--build-dir", build_dir(),
                          "--out", str(out), "--sequence", "Critical parts"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    index = (out / "index.html").read_text()
    rows = re.findall(r"<tr><td>(.*?)</td><td>(.*?)</td><td>(\d+)</td>"
                      r'<td><a href="(.*?)">.*?</td><td><a href="(.*?)">', index)
    assert [(html.unescape(page), html.unescape(seq)) for page, seq, *_ in rows] == [
        ("epd", "Critical parts"), ("epd (verdict)", "Critical parts"), ("digitizer", "Critical parts")]
    for _, _, updates, panel_file, regions_file in rows:
        panel = Image.open(out / html.unescape(panel_file)).convert("RGB")
        regions = Image.open(out / html.unescape(regions_file)).convert("RGB")
        assert panel.size == regions.size == (1404, 1872)
        changed = ImageChops.difference(panel, regions).convert("L").point(lambda v: 255 if v else 0)
        # Red frames where the panel was updated since the previous picture, nothing else changed.
        assert (changed.getbbox() is not None) == (int(updates) > 0), (panel_file, updates)
        assert ImageChops.subtract(changed, red(regions)).getbbox() is None, panel_file
    assert sorted(os.listdir(out)) == sorted(["index.html"] + [html.unescape(f) for r in rows for f in r[3:]])
