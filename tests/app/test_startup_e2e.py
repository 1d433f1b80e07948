"""Start-up of noteva-test on an emulated device: environment, log, start-up picture."""
import os
import signal

from conftest import wait_for
from pictures import shows

FULL = dict(top=0, left=0, width=1404, height=1872)
GRAYSCALE = 3


def start_showing_startup_picture(root, start_app):
    """Starts the application and returns once its start-up picture is on the panel.

    The window's first frame soon covers the picture; a slow Grayscale waveform keeps the program waiting for
    the picture's update long enough to look at the panel first."""
    root.set_duration(GRAYSCALE, 4000)
    app = start_app()
    wait_for(lambda: ("wait", 2) in [(kind, f.get("marker")) for kind, f in root.requests()],
             what="the start-up picture's wait")
    return app


def test_startup_picture_is_sent_after_clearing_the_panel(root, start_app):
    start_showing_startup_picture(root, start_app)
    assert shows(root, "/usr/share/misc/starting.png")

    clear, picture = root.updates()[:2]
    assert clear == dict(FULL, waveform=0, mode=1, marker=1, temp=4096, flags=0, dither=0, quant=0, alt_addr=0,
                         alt_width=0, alt_height=0, alt_top=0, alt_left=0, alt_rwidth=0, alt_rheight=0)
    assert {k: picture[k] for k in ("top", "left", "width", "height", "waveform", "mode", "marker", "temp")} == \
        dict(FULL, waveform=GRAYSCALE, mode=1, marker=2, temp=4096)
    # Both are waited for before going on.
    waits = [fields["marker"] for kind, fields in root.requests() if kind == "wait"]
    assert waits == [1, 2]


def test_missing_startup_picture_leaves_the_panel_white(root, start_app):
    root.remove("/usr/share/misc/starting.png")
    start_showing_startup_picture(root, start_app)
    picture = root.updates()[1]
    assert picture["waveform"] == GRAYSCALE and picture["mode"] == 1
    assert root.snapshot().getextrema() == (255, 255)


def test_main_window_follows_the_startup_picture(root, start_app):
    app = start_app()
    app.wait_started()
    frames = root.updates()[2:]
    assert frames, "the window's first frame reaches the panel"
    assert frames[0]["marker"] == 3


def test_startup_logs_to_the_working_directory(root, start_app):
    app = start_app()
    app.wait_started()
    log = root.host_path("/home/root/log.txt")
    first = wait_for(lambda: os.path.exists(log) and open(log).readline(), what="log.txt")
    assert first.startswith("Warning: STarting (src/app/main.cpp:")
    assert first.endswith(", int main(int, char**))\n")
    assert "Framebuffer initialized:" in open(log).read()


def test_terminate_signal_keeps_its_default_action(root, start_app):
    app = start_app()
    app.wait_started()
    app.process.send_signal(signal.SIGTERM)
    assert app.wait() == -signal.SIGTERM
    assert not any(line.startswith("counter:") for line in app.output())
    assert not [c for c in root.calls() if c[0] in ("/sbin/poweroff", "/sbin/reboot")]


def test_start_puts_power_saving_back_after_a_busy_phase(root, start_app):
    # As the battery page's busy phase leaves the device when a signal or crash ends the program in it.
    root.write("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "performance\n")
    for state in (0, 1):
        root.write("/sys/devices/system/cpu/cpu0/cpuidle/state%d/disable" % state, "1\n")
    root.write("/sys/class/gpio/gpio91/value", "1")
    app = start_app()
    app.wait_started()
    assert root.read("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor") == "conservative\n"
    assert [root.read("/sys/devices/system/cpu/cpu0/cpuidle/state%d/disable" % s) for s in (0, 1)] == ["0\n"] * 2
    assert root.read("/sys/class/gpio/gpio91/value").strip() == "0"
