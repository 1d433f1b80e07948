"""pageflip end to end: the five pages on the emulated panel, two seconds apart."""
import os
import time

from conftest import differing_pixels, page_on_panel, start, wait_updates

PANEL_UPDATE_FULL = "Doing full update\nx: 0 y: 0 w: 1872 h: 1404 mode: 1 waveform: 0\n"
PANEL_UPDATE_PAGE = "Doing partial update\nx: 0 y: 0 w: 1872 h: 1404 mode: 0 waveform: 2\n"


def watch_pages(root, proc):
    """Each page's time and panel, taken once both of its updates arrived (the panel then holds it for two
    seconds)."""
    shown = []
    for page in range(5):
        seen = wait_updates(root, 1 + 2 * (page + 1))
        shown.append((seen, root.snapshot()))
    out, err = proc.communicate(timeout=20)
    return shown, out, err


def check_rhythm(shown):
    times = [t for t, _ in shown]
    gaps = [b - a for a, b in zip(times, times[1:])]
    assert all(1.9 <= gap <= 3.5 for gap in gaps), gaps


def check_requests(root):
    requests = root.requests()
    assert requests[0] == ("set_update_scheme", {"scheme": 2})
    updates = root.updates()
    assert len(updates) == 11
    assert (updates[0]["waveform"], updates[0]["mode"]) == (0, 1)
    for update in updates[1:]:
        assert (update["left"], update["top"], update["width"], update["height"]) == (0, 0, 1872, 1404)
        assert (update["waveform"], update["mode"]) == (2, 0)


def test_five_pages_two_seconds_apart(root):
    proc = start(root, "pageflip")
    shown, out, err = watch_pages(root, proc)
    assert proc.returncode == 0, err
    check_requests(root)
    check_rhythm(shown)

    expected = "set update scheme errno: Success (0), retval: Success (0)\n" + PANEL_UPDATE_FULL
    for page in range(5):
        expected += "Showing file /usr/share/misc/page-%d.png\n" % page + PANEL_UPDATE_PAGE * 2
    assert out == expected
    assert "ekpng" not in err

    for page, (_, panel) in enumerate(shown):
        assert differing_pixels(panel, page_on_panel(root, page, last_row=False)) == 0, page
        # The page's last row (a black band with the row above it) is cut by the crop.
        assert panel.crop((0, 0, 1, 1404)).getextrema() == (255, 255), page
        assert panel.crop((1, 0, 2, 1404)).getextrema() == (0, 0), page


def test_missing_pages_leave_white_screens(root):
    for page in range(1, 5):
        root.remove("/usr/share/misc/page-%d.png" % page)
    proc = start(root, "pageflip")
    shown, out, err = watch_pages(root, proc)
    assert proc.returncode == 0, err
    check_requests(root)
    check_rhythm(shown)

    expected = ("set update scheme errno: Success (0), retval: Success (0)\n" + PANEL_UPDATE_FULL +
                "Showing file /usr/share/misc/page-0.png\n" + PANEL_UPDATE_PAGE * 2)
    for page in range(1, 5):
        expected += ("Showing file /usr/share/misc/page-%d.png\nfailed to open logo" % page) + PANEL_UPDATE_PAGE * 2
    assert out == expected
    assert "failed to open file: /usr/share/misc/page-1.png" in err

    assert differing_pixels(shown[0][1], page_on_panel(root, 0, last_row=False)) == 0
    for _, panel in shown[1:]:
        assert panel.getextrema() == (255, 255)


def test_a_page_that_is_not_a_file_is_skipped_like_a_missing_one(root):
    # A FIFO without a writer once blocked the open for ever.
    root.remove("/usr/share/misc/page-2.png")
    os.mkfifo(root.host_path("/usr/share/misc/page-2.png"))
    proc = start(root, "pageflip")
    try:
        shown, out, err = watch_pages(root, proc)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == 0, err
    check_requests(root)
    assert "Showing file /usr/share/misc/page-2.png\nfailed to open logo" in out
    assert "failed to open file: /usr/share/misc/page-2.png" in err
    assert shown[2][1].getextrema() == (255, 255)
    assert differing_pixels(shown[3][1], page_on_panel(root, 3, last_row=False)) == 0
