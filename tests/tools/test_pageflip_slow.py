"""pageflip end to end: the five pages on the emulated panel, two seconds apart."""
import os

from conftest import differing_pixels, page_on_panel, start, wait_for

PANEL_UPDATE_FULL = "Doing full update\nx: 0 y: 0 w: 1872 h: 1404 mode: 1 waveform: 0\n"
PANEL_UPDATE_PAGE = "Doing partial update\nx: 0 y: 0 w: 1872 h: 1404 mode: 0 waveform: 2\n"


def pausing(proc):
    """Whether the tool sleeps (clock_nanosleep or nanosleep on x86_64): between pages, and only once the
    emulator has copied the page's last update to the panel."""
    with open("/proc/%d/syscall" % proc.pid) as f:
        return f.read().split()[0] in ("230", "35")


def busy_seconds(proc):
    """How long the tool has been running or waiting for a processor."""
    with open("/proc/%d/schedstat" % proc.pid) as f:
        running, waiting = f.read().split()[:2]
    return (int(running) + int(waiting)) / 1e9


def sent_ns(root, count):
    """When the tool sent its COUNT-th update (the emulator's record, on the monotonic clock): the driver logs
    on its own thread, later on a busy machine, so the log's own times say less."""
    with open(root.host_path(".emulator/updates.times")) as f:
        line = f.read().splitlines()[count - 1]
    return int(dict(word.split("=") for word in line.split())["sent"])


def look_at_page(root, proc, count):
    """Once the page whose last update is the COUNT-th is on the panel: when the tool sent that update (not the
    moment this test looks, so that its own delays do not count), how busy the tool has been so far, and what
    the panel shows, read at once as the next page comes soon."""
    wait_for(lambda: len(root.updates()) >= count and pausing(proc), what="%d updates on the panel" % count)
    panel = root.panel_now()
    busy = busy_seconds(proc)
    seen = len(root.updates())
    assert seen == count, "looked too late: %d updates" % seen
    return (sent_ns(root, count) / 1e9, busy), panel


def watch_pages(root, proc):
    """Each page's times and panel."""
    shown = [look_at_page(root, proc, 1 + 2 * (page + 1)) for page in range(5)]
    out, err = proc.communicate(timeout=20)
    return shown, out, err


def check_rhythm(shown):
    # Pages come at least two seconds apart. Between them the tool pauses for two seconds and draws the next
    # page, which takes longer the busier the machine is: its pause is the time between the pages less the
    # time it was running or waiting to run meanwhile. That is off by the difference of two panel copies, up to
    # half a second on a saturated machine; a pause of one or three seconds shows in at least one of four gaps.
    times = [t for t, _ in shown]
    gaps = [(b[0] - a[0], (b[0] - a[0]) - (b[1] - a[1])) for a, b in zip(times, times[1:])]
    assert all(gap >= 1.95 and 1.2 <= pause < 2.8 for gap, pause in gaps), gaps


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
