"""The panel viewer running noteva-test on an emulated root, on a virtual display: the window shows the
program's pages, a person's clicks and keys operate it, and the viewer tells what became of the program."""
import os
import signal
import sys

import pytest
from PIL import ImageChops

from viewer_harness import Viewer, XDisplay, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from conftest import app_path, root, wait_quiet  # noqa: E402,F401  (the root fixture)
from emuroot import build_dir  # noqa: E402
from pictures import shows  # noqa: E402
from test_ui_e2e import FINISH_ONLY, SETTINGS, centre, is_button  # noqa: E402

PORTRAIT = (1404, 1872)


def program_command(root):
    """noteva-test as scripts/emulate runs it: from the device's home, the emulator's library preloaded."""
    env = root.program_env()
    settings = {key: value for key, value in env.items() if os.environ.get(key) != value}
    return ["env", "-C", env["HOME"]] + ["%s=%s" % item for item in settings.items()] + [app_path()]


def started_runs(root):
    """How many runs of the program have shown the start-up picture (its wait for marker 2) and a frame."""
    requests = root.requests()
    starts = [i for i, (kind, fields) in enumerate(requests) if (kind, fields.get("marker")) == ("wait", 2)]
    return sum(1 for i in starts if any(kind == "update" for kind, _ in requests[i + 1:]))


@pytest.fixture
def run_viewer(root):
    """run_viewer(width, height, *options): a display of that size, and the viewer running the program on it."""
    opened = []

    def run(width, height, *options):
        display = XDisplay(width, height).__enter__()
        viewer = Viewer(display, root.path, *options, command=program_command(root))
        opened.append((display, viewer))
        wait_for(lambda: started_runs(root) >= 1, what="the program's first frame")
        wait_quiet(root)
        return viewer

    yield run
    for display, viewer in opened:
        viewer.close()
        display.__exit__()


def test_the_window_shows_the_front_page_as_the_panel_shows_it(root, run_viewer):
    viewer = run_viewer(1600, 2200, "--scale", "1", "--no-flash")
    viewer.wait_line("viewer: program running since ")
    expected = root.snapshot()
    assert expected.size == PORTRAIT and is_button(expected, SETTINGS)

    viewer.wait_panel(lambda shown: shown.size == expected.size and not ImageChops.difference(shown, expected).getbbox(),
                      "the window to show the front page")


def test_a_click_on_settings_in_a_fitted_window_opens_the_settings_page(root, run_viewer):
    viewer = run_viewer(1280, 1024, "--no-flash")
    _, box = viewer.wait_panel()
    assert box[3] - box[1] < 1024 and (box[2] - box[0]) / PORTRAIT[0] == pytest.approx(
        (box[3] - box[1]) / PORTRAIT[1], abs=0.002)
    assert is_button(root.snapshot(), SETTINGS) and not is_button(root.snapshot(), FINISH_ONLY)

    viewer.click(*Viewer.on_screen(box, *centre(SETTINGS), PORTRAIT))
    wait_for(lambda: is_button(root.snapshot(), FINISH_ONLY), what="the settings page on the panel")


def test_wakeup_key_ends_the_program_the_viewer_says_so_and_f5_starts_it_again(root, run_viewer):
    viewer = run_viewer(1024, 768, "--no-flash")
    viewer.key("w")
    viewer.wait_line("viewer: program exited with status 0 at ")
    assert root.calls()[-1] == ["/sbin/poweroff"]
    assert shows(root, "/usr/share/misc/poweroff.png")

    seen = len(viewer.lines)
    viewer.key("F5")
    viewer.wait_line("viewer: program running since ", after=seen)
    # A whole second start of the program, its network and clock set-up included: slow on a sanitizer build.
    wait_for(lambda: started_runs(root) == 2, timeout=180, what="the second run's first frame")


def test_crashes_show_as_relaunched_then_as_ended(root, run_viewer):
    viewer = run_viewer(1024, 768, "--no-flash")
    program = viewer.pid_of_program()
    os.kill(program, signal.SIGSEGV)
    viewer.wait_line("viewer: program crashed (SIGSEGV) and relaunched at ")
    # The relaunch is the same process; a second crash in its first seconds ends it with status 255.
    wait_for(lambda: started_runs(root) == 2, what="the relaunch's first frame")
    wait_quiet(root)
    assert viewer.pid_of_program() == program
    os.kill(program, signal.SIGABRT)
    viewer.wait_line("viewer: program crashed again (SIGABRT) and exited with status 255 at ")

