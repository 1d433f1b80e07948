"""Every runnable command of the README, in README order, on the build under test (see readme_blocks for the
markers). Slow: the blocks start the programs, the viewer and scripts/emulate as a newcomer would."""
import os
import sys

import pytest

from readme_blocks import Workspace, build_dir, readme_blocks

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "emulator"))
from viewer_harness import XDisplay  # noqa: E402

BLOCKS = [b for b in readme_blocks() if b.kind in ("runnable", "file")]


@pytest.fixture(scope="module")
def workspace(request):
    # Outside /tmp, which the private /tmp covers while a block runs; kept after a failure for a look.
    space = Workspace(os.path.join(build_dir(), "tests", "docs", "readme-run"))
    failed_before = request.session.testsfailed
    with XDisplay(1280, 1024) as display:
        space.display = display.name
        yield space
    if request.session.testsfailed == failed_before:
        space.remove()


@pytest.mark.parametrize("block", BLOCKS, ids=[b.id for b in BLOCKS])
def test_readme_block(workspace, block):
    workspace.run(block)
