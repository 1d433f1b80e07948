"""Start-up of noteva-test on an emulated device: environment, log, start-up picture."""
import os
import signal

from conftest import wait_for
from pictures import shows

FULL = dict(top=0, left=0, width=1404, height=1872)


def test_startup_picture_stays_on_the_panel_over_a_white_framebuffer(root, start_app):
    app = start_app()
    clear, picture = app.wait_updates(2)[:2]

    assert clear == dict(FULL, waveform=0, mode=1, marker=1, temp=4096, flags=0, dither=0, quant=0, alt_addr=0,
                         alt_width=0, alt_height=0, alt_top=0, alt_left=0, alt_rwidth=0, alt_rheight=0)
    assert {k: picture[k] for k in ("top", "left", "width", "height", "waveform", "mode", "marker", "temp")} == \
        dict(FULL, waveform=3, mode=1, marker=2, temp=4096)
    # Both were waited for before going on.
    waits = wait_for(lambda: [f["marker"] for kind, f in root.requests() if kind == "wait"][:2] == [1, 2],
                     what="waits for markers 1 and 2")
    assert waits

    assert shows(root, "/usr/share/misc/starting.png")
    framebuffer = root.snapshot(framebuffer=True)
    assert framebuffer.getextrema() == (255, 255), "the first frame is drawn over white"


def test_startup_logs_to_the_working_directory(root, start_app):
    app = start_app()
    app.wait_updates(2)
    log = root.host_path("/home/root/log.txt")
    first = wait_for(lambda: os.path.exists(log) and open(log).readline(), what="log.txt")
    assert first.startswith("Warning: STarting (src/main.cpp:")
    assert first.endswith(", int main(int, char**))\n")
    assert "Framebuffer initialized:" in open(log).read()


def test_missing_startup_picture_leaves_the_panel_white(root, start_app):
    root.remove("/usr/share/misc/starting.png")
    app = start_app()
    picture = app.wait_updates(2)[1]
    assert picture["waveform"] == 3 and picture["mode"] == 1
    assert root.snapshot().getextrema() == (255, 255)


def test_terminate_signal_keeps_its_default_action(root, start_app):
    app = start_app()
    app.wait_updates(2)
    app.process.send_signal(signal.SIGTERM)
    assert app.wait() == -signal.SIGTERM
    assert not any(line.startswith("counter:") for line in app.output())
    assert root.calls() == []
