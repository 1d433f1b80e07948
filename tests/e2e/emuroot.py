"""An emulated device root for end-to-end tests.

    root = Root(tmp_path / "root")        # a fresh device made by emulator/make-root
    root.set_battery(3, charging=False)
    proc = subprocess.Popen([app], env=root.env())
    with root.input("dev/input/event0") as touch:
        touch.tap(700, 900)
    assert root.updates()[-1]["waveform"] == 1
    assert ["/sbin/poweroff"] in root.calls()

Device paths ("/sys/class/...", "dev/fb0") are given as on the device; they are looked up inside the root.
The build directory comes from NOTEVA_BUILD_DIR (default <repo>/build), make-root from NOTEVA_MAKE_ROOT.
"""

import os
import re
import struct
import subprocess
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INPUT_CODES_H = "/usr/include/linux/input-event-codes.h"
INPUT_EVENT = struct.Struct("llHHi")

# Where a program given by bare name is searched on the device, in order.
PROGRAM_DIRS = ("usr/sbin", "usr/bin", "sbin", "bin")

# The touch screen's range (its event0.desc in the root template): 0..TOUCH_MAX_X by 0..TOUCH_MAX_Y.
TOUCH_MAX_X, TOUCH_MAX_Y = 1403, 1871


def build_dir():
    return os.environ.get("NOTEVA_BUILD_DIR") or os.path.join(REPO, "build")


def panel_to_touch(x, y):
    """The touch screen's coordinates of screen position (x, y): the touch screen is mounted upside down."""
    return TOUCH_MAX_X - x, TOUCH_MAX_Y - y


def make_root_script():
    return os.environ.get("NOTEVA_MAKE_ROOT") or os.path.join(REPO, "emulator", "make-root")


def ioctl_library():
    return os.path.join(build_dir(), "emulator", "ioctl", "libemulator_ioctl.so")


def root_env(root, preload=True, base=None):
    """Environment for running a program on the device root at path `root`: the root named, and the ioctl
    library preloaded (`preload` True: this build's; a path: that library; False: none) before any preload
    already there, the sanitizer told it comes first."""
    env = dict(os.environ if base is None else base)
    env["NOTEVA_DEVICE_ROOT"] = os.path.abspath(str(root))
    if preload:
        lib = ioctl_library() if preload is True else str(preload)
        env["LD_PRELOAD"] = lib + (":" + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
        asan = env.get("ASAN_OPTIONS")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


def program_env(root, preload=True, base=None):
    """root_env(), and the device's home as the program's: HOME, its configuration folder and a runtime
    folder in the device's /tmp. noteva-test runs from that home (cwd=HOME), as on the device."""
    env = root_env(root, preload, base)
    home = os.path.join(env["NOTEVA_DEVICE_ROOT"], "home", "root")
    runtime = os.path.join(env["NOTEVA_DEVICE_ROOT"], "tmp", "xdg-runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=runtime)
    return env


def snapshot_program():
    """The panel snapshot program: NOTEVA_SNAPSHOT, else emulator/snapshot of this tree."""
    return os.environ.get("NOTEVA_SNAPSHOT") or os.path.join(REPO, "emulator", "snapshot")


_codes = None


def input_codes():
    """Every name of linux/input-event-codes.h ("EV_KEY", "BTN_TOUCH", ...) with its number."""
    global _codes
    if _codes is None:
        define = re.compile(r"^#define\s+([A-Z][A-Z0-9_]*)\s+(\S+)")
        codes = {}
        with open(INPUT_CODES_H) as header:
            for line in header:
                m = define.match(line)
                if not m:
                    continue
                name, value = m.groups()
                if value in codes:
                    codes[name] = codes[value]
                else:
                    try:
                        codes[name] = int(value, 0)
                    except ValueError:
                        pass
        _codes = codes
    return _codes


def code(name_or_number):
    if isinstance(name_or_number, int):
        return name_or_number
    return input_codes()[name_or_number]


class InputFeeder:
    """Keeps an input FIFO open for writing (the device exists while it is open) and writes event records."""

    def __init__(self, fifo):
        # Read-write so that opening does not wait for a reader.
        self.fd = os.open(fifo, os.O_RDWR)
        self._tracking_id = 0

    def send(self, type, code_, value):
        now = time.time()
        sec = int(now)
        os.write(self.fd, INPUT_EVENT.pack(sec, int((now - sec) * 1e6), code(type), code(code_), value))

    def syn(self):
        self.send("EV_SYN", "SYN_REPORT", 0)

    def touch_down(self, x, y, slot=0):
        """Finger down at (x, y) on the touch screen (multi-touch protocol B)."""
        self._tracking_id += 1
        self.send("EV_ABS", "ABS_MT_SLOT", slot)
        self.send("EV_ABS", "ABS_MT_TRACKING_ID", self._tracking_id)
        self.send("EV_ABS", "ABS_MT_POSITION_X", x)
        self.send("EV_ABS", "ABS_MT_POSITION_Y", y)
        self.send("EV_ABS", "ABS_MT_PRESSURE", 60)
        self.send("EV_ABS", "ABS_MT_TOUCH_MAJOR", 8)
        self.send("EV_KEY", "BTN_TOUCH", 1)
        self.syn()

    def touch_up(self, slot=0):
        self.send("EV_ABS", "ABS_MT_SLOT", slot)
        self.send("EV_ABS", "ABS_MT_TRACKING_ID", -1)
        self.send("EV_KEY", "BTN_TOUCH", 0)
        self.syn()

    def tap(self, x, y, hold=0.05):
        self.touch_down(x, y)
        time.sleep(hold)
        self.touch_up()

    def key(self, key_code, hold=0.05):
        """Press and release a key ("KEY_POWER" or a number)."""
        self.send("EV_KEY", key_code, 1)
        self.syn()
        time.sleep(hold)
        self.send("EV_KEY", key_code, 0)
        self.syn()

    def type(self, text, hold=0.005):
        """Types `text` as a keyboard (or a barcode scanner) does: letters, digits, "-", "." and spaces, upper
        case with the left shift held. "\n" is Enter."""
        for char in text:
            key = {"-": "KEY_MINUS", ".": "KEY_DOT", " ": "KEY_SPACE", "\n": "KEY_ENTER"}.get(char)
            if key is None:
                key = "KEY_" + char.upper()
            if char.isupper():
                self.send("EV_KEY", "KEY_LEFTSHIFT", 1)
                self.syn()
            self.key(key, hold)
            if char.isupper():
                self.send("EV_KEY", "KEY_LEFTSHIFT", 0)
                self.syn()

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class _Process:
    """A helper program of the emulated device running beside the test; close() ends it."""

    def __init__(self, argv):
        self.process = subprocess.Popen(argv)

    def wait(self, timeout=None):
        return self.process.wait(timeout)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


def _options(values):
    """Keyword arguments as a command's options: charge_full=1 gives --charge-full 1, current=None
    --unreadable current."""
    args = []
    for key, value in values.items():
        name = key.replace("_", "-")
        args += ["--unreadable", name] if value is None else ["--" + name, str(value)]
    return args


def _parse_words(words):
    fields = {}
    for word in words:
        key, _, value = word.partition("=")
        try:
            fields[key] = int(value, 0)
        except ValueError:
            fields[key] = value
    return fields


class Root:
    """A fresh emulated device root in `path` (which must not exist yet or be empty); with scanner=True a USB
    barcode scanner (a keyboard) is plugged in as dev/input/event3."""

    def __init__(self, path=None, scanner=False):
        if path is None:
            self._tmp = tempfile.TemporaryDirectory(prefix="noteva-root-")
            path = self._tmp.name
        self.path = os.path.abspath(str(path))
        subprocess.run([make_root_script()] + (["--scanner"] if scanner else []) + [self.path], check=True)
        self._feeders = []

    # --- files -----------------------------------------------------------------------------------------
    def host_path(self, device_path):
        """The file inside the root that stands for `device_path`."""
        rel = os.path.normpath("/" + str(device_path)).lstrip("/")
        return os.path.join(self.path, rel)

    def read(self, device_path):
        with open(self.host_path(device_path)) as f:
            return f.read()

    def read_bytes(self, device_path):
        with open(self.host_path(device_path), "rb") as f:
            return f.read()

    def write(self, device_path, text):
        """Writes an attribute or file; a value without a trailing line feed gets one, as sysfs shows it."""
        path = self.host_path(device_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = text if isinstance(text, bytes) else str(text)
        if isinstance(data, str) and not data.endswith("\n"):
            data += "\n"
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    def exists(self, device_path):
        return os.path.lexists(self.host_path(device_path))

    def remove(self, device_path):
        os.remove(self.host_path(device_path))

    def program(self, name):
        """Where the device finds a program: absolute paths are mapped, bare names are searched only in the
        root's usr/sbin, usr/bin, sbin and bin. None when the device has no such program."""
        if name.startswith("/"):
            path = self.host_path(name)
            return path if os.access(path, os.X_OK) else None
        for d in PROGRAM_DIRS:
            path = os.path.join(self.path, d, name)
            if os.path.isfile(path) and os.access(path, os.X_OK):
                return path
        return None

    def run(self, program, *args, **kwargs):
        """Runs a device program (path or bare name) on this root, as the application would."""
        exe = self.program(program)
        if exe is None:
            raise FileNotFoundError(program)
        kwargs.setdefault("capture_output", True)
        kwargs.setdefault("text", True)
        kwargs.setdefault("timeout", 60)
        return subprocess.run([exe, *args], env=self.env(preload=False), **kwargs)

    # --- environment -------------------------------------------------------------------------------------
    def env(self, preload=True, base=None):
        """Environment for running a program on this root, with the ioctl library preloaded."""
        return root_env(self.path, preload, base)

    def program_env(self, preload=True, base=None):
        """Environment of noteva-test on this root, as on the device (see program_env())."""
        return program_env(self.path, preload, base)

    # --- the device's state --------------------------------------------------------------------------------
    def set_battery(self, capacity, charging=True, voltage_mv=None, current_ma=None, charge_mah=None):
        """Fuel gauge and charging-status line. Current is positive while charging, negative otherwise."""
        if current_ma is None:
            current_ma = 245 if charging else -180
        if charge_mah is None:
            charge_mah = round(2985 * capacity / 100)
        options = {"capacity": capacity, "status": "Charging" if charging else "Discharging",
                   "current": int(current_ma * 1000), "charge": int(charge_mah * 1000)}
        if voltage_mv is not None:
            options["voltage"] = int(voltage_mv * 1000)
        self.set_gauge(**options)
        self.set_charging_line(charging)

    def set_gauge(self, **attributes):
        """Fuel-gauge attributes as the driver prints them (.emulator/set-battery): capacity, status, voltage
        (µV), current (µA), charge, charge_full (µAh); None: the attribute is gone."""
        self.emulate("set-battery", *_options(attributes))

    def set_charging_line(self, charging):
        """The charging status line, high while the charger charges."""
        self.emulate("set-charger", "--charging", "yes" if charging else "no")

    def set_temperatures(self, **sensors):
        """What the sensors read, as their drivers print them (.emulator/set-temperature): cpu (m°C), panel and
        pmic (°C), battery (0.1 °C)."""
        self.emulate("set-temperature", *_options(sensors))

    def set_vcom(self, microvolts):
        """The VCOM the display power controller holds (µV, negative)."""
        self.emulate("set-vcom", str(microvolts))

    def play_battery_current(self, steps):
        """Plays the fuel gauge's current over time from now: steps are (seconds, mA) in time order, mA negative
        while discharging. Runs emulator/battery-current in the background until its last step or close()."""
        args = ["%g=%d" % (seconds, round(ma * 1000)) for seconds, ma in steps]
        player = _Process([os.path.join(REPO, "emulator", "battery-current"), self.path, *args])
        self._feeders.append(player)
        return player

    CHARGER_KINDS = {"USB": "usb", "USB_DCP": "adapter", "USB_CDP": "charging-port", "USB_ACA": "accessory",
                     None: "none"}

    def set_charger(self, type="USB"):
        """USB charger of the given type ("USB", "USB_DCP", "USB_CDP", "USB_ACA"), or None for unplugged."""
        self.emulate("set-charger", self.CHARGER_KINDS[type])

    def set_wifi(self, **state):
        """The link of wlan0 now. associated=True: joined to the network in range, with its name and leased
        address; associated=False: no network, no address. signal: the level in dBm. Any other key of the Wi-Fi
        state (up, essid, ipv4, mode, ...) as given; None empties it."""
        if "associated" in state:
            wifi = self.wifi_state()
            state.setdefault("essid", wifi.get("network", "") if state["associated"] else "")
            state.setdefault("ipv4", wifi.get("lease", "") if state["associated"] else "")
        self._set_wifi_state(state)

    def set_wifi_network(self, essid, psk=""):
        """The network in range that wpa_supplicant joins when its configuration names it with this pass phrase
        (empty: an open network). essid None: nothing in range, the link never comes up."""
        self._set_wifi_state({"network": essid, "psk": psk})

    def wifi_state(self):
        """The Wi-Fi state as the fake tools keep it (.emulator/wifi), as a dict of texts."""
        with open(self.host_path(".emulator/wifi")) as f:
            return dict(line.rstrip("\n").partition("=")[::2] for line in f if "=" in line)

    def _set_wifi_state(self, state):
        values = []
        for key, value in state.items():
            if isinstance(value, bool):
                value = int(value)
            values.append("%s=%s" % (key, "" if value is None else value))
        self.emulate("set-wifi", *values)

    def emulate(self, command, *args):
        """Runs one of the emulator's commands (.emulator/set-wifi, set-battery, ...; see their --help)."""
        subprocess.run([self.host_path(".emulator/" + command), *map(str, args)], check=True)

    # --- storage and memory ------------------------------------------------------------------------------
    USB_STICKS = ("mounts", "mounts-only-as-vfat", "refuses-to-mount", "loses-writes")

    def insert_usb_stick(self, name="sda1", kind="mounts", files=None):
        """A USB stick at /dev/NAME whose medium holds `files` (name -> text). `kind` is one of USB_STICKS:
        "loses-writes" gives back at umount what it held at mount."""
        if kind not in self.USB_STICKS:
            raise ValueError(kind)
        args = [name, "plugged", kind]
        for fname, text in (files or {}).items():
            args += ["--file", "%s=%s" % (fname, text.rstrip("\n"))]
        self.emulate("set-usb-stick", *args)

    def usb_stick_file(self, name, fname):
        """A file on the stick itself, mounted or not; None when missing."""
        path = self.host_path(".emulator/media/%s/%s" % (name, fname))
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def set_bad_blocks_result(self, status, bad_blocks=()):
        """The eMMC scan reports `bad_blocks` (block numbers) and then ends with `status`."""
        self.emulate("set-memory-test", "--bad-blocks", ",".join("%d" % b for b in bad_blocks),
                     "--badblocks", status)

    def set_cache_bench_result(self, status):
        self.emulate("set-memory-test", "--cachebench", status)

    def hold_tool(self, name):
        """badblocks or cachebench stops midway and waits there until terminated."""
        self.emulate("set-memory-test", "--hold", name)

    def set_boot_memory_test(self, result):
        """What the kernel's boot-time memory test showed: "passed", "failed" or "not-run"."""
        if result not in ("passed", "failed", "not-run"):
            raise ValueError(result)
        self.emulate("set-memory-test", "--boot", result)

    # --- records -----------------------------------------------------------------------------------------
    def calls(self):
        """Runs of the fake system tools: one argv list per run, argv[0] the device path."""
        with open(self.host_path(".emulator/calls.log")) as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def requests(self):
        """Every EPDC request as (kind, fields): kind "update" for an update, else the request's first word."""
        result = []
        self.wait_for_driver()
        with open(self.host_path(".emulator/updates.log")) as f:
            for line in f:
                words = line.split()
                if not words:
                    continue
                if words[0].startswith("top="):
                    result.append(("update", _parse_words(words)))
                else:
                    result.append((words[0], _parse_words(words[1:])))
        return result

    def wait_for_driver(self):
        """Until every update sent so far is on the panel and in the log: the emulated driver works on a thread
        of its own and holds the panel file's lock while it has updates queued."""
        import fcntl
        try:
            with open(self.host_path(".emulator/panel.gray"), "rb") as f:
                fcntl.flock(f, fcntl.LOCK_SH)
        except FileNotFoundError:
            pass

    def updates(self):
        """The update requests (MXCFB_SEND_UPDATE) as dicts of their fields."""
        return [fields for kind, fields in self.requests() if kind == "update"]

    # --- emulator controls -------------------------------------------------------------------------------
    def inject_fault(self, node, request, errno_name, count=None):
        """Makes REQUEST on NODE (root-relative, e.g. "dev/fb0") fail with errno_name (COUNT times)."""
        line = "%s %s %s%s\n" % (node.lstrip("/"), request, errno_name, "" if count is None else " %d" % count)
        with open(self.host_path(".emulator/faults"), "a") as f:
            f.write(line)

    def clear_faults(self):
        path = self.host_path(".emulator/faults")
        if os.path.exists(path):
            os.remove(path)

    def set_duration(self, waveform, ms):
        """A wait for an update with this waveform returns only after `ms` milliseconds."""
        path = self.host_path(".emulator/durations")
        lines = []
        if os.path.exists(path):
            with open(path) as f:
                lines = [l for l in f if l.split() and l.split()[0] != str(waveform)]
        lines.append("%d %d\n" % (waveform, ms))
        with open(path, "w") as f:
            f.writelines(lines)

    def set_rtc_offset(self, seconds):
        self.emulate("set-rtc", "--offset", int(seconds))

    def fail_tool(self, name, status=1):
        """Makes the fake tool NAME record its call and exit with `status`."""
        self.write(".emulator/tool-exit/" + name, status)

    def snapshot(self, framebuffer=False):
        """The panel (or with framebuffer=True the framebuffer memory) as an 8-bit gray PIL image."""
        from PIL import Image
        fd, out = tempfile.mkstemp(suffix=".png")
        os.close(fd)
        try:
            cmd = [snapshot_program(), self.path, out] + (["--framebuffer"] if framebuffer else [])
            subprocess.run(cmd, check=True, env=self.env(preload=False))
            with Image.open(out) as img:
                img.load()
                return img.copy()
        finally:
            os.remove(out)

    def panel_now(self):
        """What the panel shows, as snapshot() gives it, read at once from the library's panel image under its
        lock: quick enough for a test that must look before the next update arrives."""
        import fcntl
        from PIL import Image
        size = (1872, 1404)
        with open(self.host_path(".emulator/panel.gray"), "rb") as f:
            fcntl.flock(f, fcntl.LOCK_SH)
            data = f.read(size[0] * size[1])
        # A panel image shorter than the panel is white beyond its end, as the library reads it.
        return Image.frombytes("L", size, data.ljust(size[0] * size[1], b"\xff"))

    def input(self, node):
        """A feeder for an input FIFO such as "dev/input/event0"; it keeps the device present until closed."""
        feeder = InputFeeder(self.host_path(node))
        self._feeders.append(feeder)
        return feeder

    def close(self):
        for feeder in self._feeders:
            feeder.close()
        self._feeders = []


if __name__ == "__main__":
    # For shell scripts: `emuroot.py program-env ROOT [LIBRARY]` prints the variables program_env() sets or
    # changes, NUL-separated, as `env` takes them.
    import sys
    if len(sys.argv) not in (3, 4) or sys.argv[1] != "program-env":
        sys.exit("usage: emuroot.py program-env ROOT [LIBRARY]")
    changed = program_env(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else True).items()
    sys.stdout.write("".join("%s=%s\0" % kv for kv in changed if os.environ.get(kv[0]) != kv[1]))
