"""After the relaunch grace period of 10 s a crash relaunches the program again (slow: waits 15 s)."""
import time

from e2e_device import crash_and_wait_relaunched


def test_crash_after_the_grace_period_relaunches_again(root, start_app):
    app = start_app("-havecrashed")
    app.wait_started()
    time.sleep(15)
    crash_and_wait_relaunched(app)
    app.wait_output("counter: 0 sig: 11")
    assert app.process.poll() is None
