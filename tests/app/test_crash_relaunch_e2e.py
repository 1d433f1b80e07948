"""Crash handling of noteva-test: a real fatal signal relaunches the program once; a second crash within the
grace period leaves the crash picture on the panel and ends it."""
import ctypes
import os
import signal

import pytest

from conftest import wait_for
from e2e_device import crash_and_wait_relaunched
from pictures import shows

ENVIRONMENT = {
    "QMLSCENE_DEVICE": "epaper",
    "QT_QPA_PLATFORM": "epaper:enable_fonts",
    "QT_QPA_FONTDIR": "/usr/share/fonts/ttf/",
    "QT_QPA_EVDEV_TOUCHSCREEN_PARAMETERS": "rotate=180",
    "QT_QPA_EVDEV_DEBUG": "true",
}


CRASH_SIGNALS = (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT)
libc = ctypes.CDLL(None, use_errno=True)


def threads(app):
    """{thread id: (name, blocked signals)} of the running image."""
    result = {}
    for tid in os.listdir("/proc/%d/task" % app.pid):
        base = "/proc/%d/task/%s/" % (app.pid, tid)
        try:
            with open(base + "comm") as f:
                name = f.read().strip()
            with open(base + "status") as f:
                mask = int(next(l for l in f if l.startswith("SigBlk:")).split()[1], 16)
        except FileNotFoundError:  # a pool thread that has just ended
            continue
        result[int(tid)] = (name, {s for s in CRASH_SIGNALS if mask & (1 << (s - 1))})
    return result


def thread_of(app, name):
    return wait_for(lambda: next((tid for tid, (n, _) in threads(app).items() if n == name), None),
                    what="the thread " + name, detail=app.describe)


def fault_on_thread(app, tid, sig=signal.SIGSEGV):
    """Sends `sig` to one thread alone, as a fault on that thread raises it."""
    if libc.tgkill(app.pid, tid, sig) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")


@pytest.mark.parametrize("sig", CRASH_SIGNALS)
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
    # The handler ran with its signal blocked; no thread of the new image inherits that.
    assert {tid: t for tid, t in threads(app).items() if t[1]} == {}


# The touch screen's reader starts with the application object, before the handler is installed; the
# digitizer's after it.
@pytest.mark.parametrize("thread", ["QEvdevTouchScre", "Digitizer"])
def test_faults_on_reader_threads_reach_the_handler_after_a_relaunch(root, start_app, thread):
    app = start_app()
    app.wait_started()
    requests_before = len(root.requests())
    fault_on_thread(app, thread_of(app, thread))
    wait_for(lambda: app.cmdline() == [app.path, "-havecrashed"], what="relaunch", detail=app.describe)
    app.wait_started(requests_before)

    # Within the grace period: the crash picture, and the end.
    fault_on_thread(app, thread_of(app, thread))
    assert app.wait() == 255
    out = app.output()
    assert out.count("counter: 0 sig: 11") == 1 and "counter: 1 sig: 11" in out
    assert out[-1] == "We have crashed too much, aborting..."
    assert shows(root, "/usr/share/misc/crashed.png")


def test_relaunch_keeps_the_crashed_runs_log(root, start_app):
    log = root.host_path("/home/root/log.txt")
    with open(log + ".old", "w") as f:
        f.write("an older run\n")
    app = start_app()
    app.wait_started()
    with open(log, "rb") as f:
        crashed_run = f.read()
    assert crashed_run.startswith(b"Warning: STarting (")
    crash_and_wait_relaunched(app)

    # Moved aside as a big log would be; the relaunch writes a new one.
    with open(log + ".old", "rb") as f:
        assert f.read().startswith(crashed_run)
    with open(log, "rb") as f:
        assert f.read().startswith(b"Warning: STarting (")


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
