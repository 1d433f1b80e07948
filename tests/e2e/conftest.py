import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emuroot import Root  # noqa: E402


@pytest.fixture
def root(tmp_path):
    """A fresh emulated device root, its input feeders closed afterwards."""
    r = Root(tmp_path / "root")
    yield r
    r.close()
