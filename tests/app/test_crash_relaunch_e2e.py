"""Crash handling of noteva-test: a real fatal signal relaunches the program once; a second crash within the
grace period leaves the crash picture on the panel and ends it."""
import signal

import pytest

from conftest import wait_for
from pictures import shows

ENVIRONMENT = {
    "QMLSCENE_DEVICE": "epaper",
    "QT_QPA_PLATFORM": "epaper:enable_fonts",
    "QT_QPA_FONTDIR": "/usr/share/fonts/ttf/",
    "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS": "rotate=180",
    "QT_QPA_EVDEV_DEBUG": "true",
}


def crash_and_wait_relaunched(app, sig=signal.SIGSEGV):
    """Crashes the program and waits until the relaunched image has cleared the panel, shown its start-up
    picture and armed its handler again. Returns the relaunch's update requests."""
    requests_before = len(app.root.requests())
    updates_before = len(app.root.updates())
    app.crash(sig)
    wait_for(lambda: app.cmdline() == [app.path, "-havecrashed"], what="relaunch", detail=app.describe)
    app.wait_started(requests_before)
    return app.root.updates()[updates_before:]


@pytest.mark.parametrize("sig", [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT])
def test_first_crash_relaunches_with_only_the_marker_argument(root, start_app, sig):
    app = start_app()
    app.wait_started()
    relaunch = crash_and_wait_relaunched(app, sig)
    app.wait_output("counter: 0 sig: %d" % sig)
    app.wait_output("We have crashed, attempting to restart: %s..." % app.path)
    assert app.process.poll() is None, "the same process runs on"

    # The new image runs on the same emulated device, in the environment the first one set up.
    env = app.environ()
    assert env["NOTEVA_DEVICE_ROOT"] == root.path
    assert "libemulator_ioctl.so" in env["LD_PRELOAD"]
    assert {k: env.get(k) for k in ENVIRONMENT} == ENVIRONMENT
    # It starts from the beginning: markers count from 1 again.
    assert [(u["marker"], u["waveform"], u["mode"]) for u in relaunch[:2]] == [(1, 0, 1), (2, 3, 1)]


def test_second_crash_within_the_grace_period_shows_the_crash_picture(root, start_app):
    app = start_app()
    app.wait_started()
    crash_and_wait_relaunched(app)

    app.crash()
    assert app.wait() == 255
    out = app.output()
    assert out.count("counter: 0 sig: 11") == 1
    assert "counter: 1 sig: 11" in out
    assert out[-1] == "We have crashed too much, aborting..."
    crash = root.updates()[-1]
    assert {k: crash[k] for k in ("top", "left", "width", "height", "waveform", "mode")} == \
        dict(top=0, left=0, width=1404, height=1872, waveform=3, mode=1)
    assert shows(root, "/usr/share/misc/crashed.png")
    assert not [c for c in root.calls() if c[0] in ("/sbin/poweroff", "/sbin/reboot")], \
        "a crash neither powers off nor reboots"


@pytest.mark.parametrize("args, relaunches", [
    (["-havecrashed"], False),
    (["first", "-havecrashed", "last"], False),
    (["-HaveCrashed"], True),
    (["--havecrashed"], True),
])
def test_marker_argument_is_matched_exactly_anywhere(root, start_app, args, relaunches):
    app = start_app(*args)
    app.wait_started()
    if relaunches:
        crash_and_wait_relaunched(app)
    else:
        app.crash()
        assert app.wait() == 255
        app.wait_output("counter: 1 sig: 11")
