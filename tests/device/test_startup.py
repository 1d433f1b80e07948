"""noteva-test built for the device, started under qemu-arm on an emulated root: it shows its start-up picture
and draws its first page with what it loads only at run time there (QML modules, image format plugins)."""
import os
import shlex
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))

from emuroot import Root, ioctl_library  # noqa: E402

# A part missing at run time shows only as one of these lines in the log.
RUNTIME_FAULTS = ("Unsupported image format", "is not installed", "Cannot load library")


def descendants(pid):
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            return cmdline.read().decode(errors="replace")
    except OSError:
        return ""


def test_starts_and_draws_its_first_page(tmp_path):
    root = Root(tmp_path / "root")
    env = root.program_env(preload=False)
    home = env["HOME"]
    # The preload goes to the armhf program only, not to qemu-arm itself. The emulator command runs it in a
    # PID namespace of its own.
    app = subprocess.Popen(shlex.split(os.environ["NOTEVA_EMULATOR"]) +
                           ["-E", "LD_PRELOAD=" + ioctl_library(), os.environ["NOTEVA_APP"]],
                           cwd=home, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 240
        while len(root.updates()) < 3 and app.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        program = [pid for pid in [app.pid] + descendants(app.pid)
                   if command_line(pid).split("\0")[0].endswith("qemu-arm")
                   and os.environ["NOTEVA_APP"] in command_line(pid)]
        # A signal the program sends to a process id it got wrong reaches only its own namespace.
        assert program and all(os.readlink("/proc/%d/ns/pid" % pid) != os.readlink("/proc/self/ns/pid")
                               for pid in program), program
    finally:
        app.terminate()
        app.wait(timeout=30)

    updates = root.updates()
    log = root.read("/home/root/log.txt")
    assert len(updates) >= 3, log
    # Cleared with Initialize, the start-up picture as a full Grayscale update, then the first page as a
    # partial Grayscale update of the whole screen.
    whole = {"top": 0, "left": 0, "width": 1404, "height": 1872}
    shape = [({k: u[k] for k in whole}, u["waveform"], u["mode"]) for u in updates[:3]]
    assert shape == [(whole, 0, 1), (whole, 3, 1), (whole, 3, 0)], log
    assert [line for line in log.splitlines() if any(f in line for f in RUNTIME_FAULTS)] == []
