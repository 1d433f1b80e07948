"""scripts/emulate, the run command: the viewer when there is a display, snapshots with --headless. Slow: the
script checks the build first, which alone takes a while on a busy machine."""
import os
import subprocess

import pytest

from viewer_harness import BUILD, XDisplay

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.mark.parametrize("headless", [False, True])
def test_emulate_opens_the_viewer_when_there_is_a_display(tmp_path, headless):
    with XDisplay(1024, 768) as display:
        run = subprocess.Popen([os.path.join(TOP, "scripts", "emulate"), "--seconds", "8", "--root",
                                str(tmp_path / "root"), "--build-dir", BUILD] + (["--headless"] * headless),
                               env=display.env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = run.communicate(timeout=240)[0].decode()
    assert run.returncode == 0, output
    if headless:
        assert "viewer:" not in output
        assert os.listdir(tmp_path / "root" / ".emulator" / "snapshots")
        assert "emulate: noteva-test ended with status 0 (stopped after 8 s)" in output
    else:
        assert "viewer: program running since " in output
        assert "emulate: viewer closed" in output
