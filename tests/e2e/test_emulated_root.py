"""The emulated device root: what a fresh root holds, and how its fake system tools behave."""

import os
import re
import stat
import subprocess
import time

import pytest

from emuroot import INPUT_EVENT, Root, code, make_root_script

# Every program the system starts, where the device has it.
TOOLS = {
    "systemctl": "/bin/systemctl", "ifconfig": "/sbin/ifconfig", "iwconfig": "/sbin/iwconfig",
    "iwlist": "/sbin/iwlist", "killall": "/usr/bin/killall", "wpa_supplicant": "/usr/sbin/wpa_supplicant",
    "udhcpc": "/sbin/udhcpc", "badblocks": "/sbin/badblocks", "cachebench": "/usr/bin/cachebench",
    "dmesg": "/bin/dmesg", "mount": "/bin/mount", "umount": "/bin/umount", "mkdir": "/bin/mkdir",
    "dd": "/bin/dd", "fw_setenv": "/usr/sbin/fw_setenv", "date": "/bin/date", "hwclock": "/sbin/hwclock",
    "timedatectl": "/usr/bin/timedatectl", "uname": "/bin/uname", "wacom_flash": "/usr/bin/wacom_flash",
    "reboot": "/sbin/reboot", "poweroff": "/sbin/poweroff",
}


def test_fresh_root_has_the_device_nodes(root):
    def mode(p):
        return os.lstat(root.host_path(p)).st_mode

    assert stat.S_ISREG(mode("dev/fb0")) and os.path.getsize(root.host_path("dev/fb0")) == 5316608
    assert root.read_bytes("dev/fb0")[:4096] == bytes(4096)
    for n in range(3):
        assert stat.S_ISFIFO(mode("dev/input/event%d" % n))
    assert os.readlink(root.host_path("dev/input/touchscreen0")) == "event0"
    assert stat.S_ISREG(mode("dev/rtc")) and root.read("dev/rtc") == ""
    for node in ("dev/mmcblk1boot1", "dev/mmcblk1", "dev/mmcblk1p3"):
        assert stat.S_ISREG(mode(node)) and os.path.getsize(root.host_path(node)) > 0
    assert root.read(".emulator/calls.log") == "" and root.read(".emulator/updates.log") == ""
    for d in ("tmp", "home/root", "var/lib/uboot", "mnt", "lib/modules"):
        assert os.path.isdir(root.host_path(d)), d
    assert os.path.isfile(root.host_path("usr/share/fonts/ttf/LiberationMono-Regular.ttf"))
    assert not root.exists("dev/sda1"), "no USB stick in a healthy device"
    assert "por=wdog" not in root.read("/proc/cmdline")


def desc(root, node):
    lines = {}
    for line in root.read(".emulator/input/%s.desc" % node).splitlines():
        key, _, value = line.partition("=")
        lines.setdefault(key, []).append(value)
    return lines


@pytest.mark.parametrize("node, name, keys, axes", [
    ("event0", "cyttsp5_mt", {"BTN_TOUCH"},
     {"ABS_MT_SLOT": (0, 9), "ABS_MT_POSITION_X": (0, 1403), "ABS_MT_POSITION_Y": (0, 1871),
      "ABS_MT_TRACKING_ID": None, "ABS_MT_PRESSURE": None, "ABS_MT_TOUCH_MAJOR": None}),
    ("event1", "Wacom I2C Digitizer", {"BTN_TOOL_PEN", "BTN_TOOL_RUBBER", "BTN_STYLUS", "BTN_TOUCH"},
     {"ABS_X": (0, 20966), "ABS_Y": (0, 15725), "ABS_PRESSURE": (0, 4095),
      "ABS_TILT_X": (-9000, 9000), "ABS_TILT_Y": (-9000, 9000)}),
    ("event2", "gpio-keys", {"KEY_POWER", "KEY_LEFT", "KEY_HOME", "KEY_RIGHT", "KEY_WAKEUP"}, {}),
])
def test_input_descriptions(root, node, name, keys, axes):
    d = desc(root, node)
    assert d["name"] == [name]
    assert len(d["id"][0].split()) == 4
    assert set(d["key"][0].split()) == keys
    assert {code(k) for k in keys} <= {code(k) for k in d["key"][0].split()}
    ev = set(d["ev"][0].split())
    assert {"EV_SYN", "EV_KEY"} <= ev and (("EV_ABS" in ev) == bool(axes))
    declared = {}
    for line in d.get("abs", []):
        fields = line.split()
        assert len(fields) == 6, line
        code(fields[0])
        declared[fields[0]] = (int(fields[1]), int(fields[2]))
    for axis, rng in axes.items():
        assert axis in declared
        if rng:
            assert declared[axis] == rng
    if node == "event0":
        assert d["prop"] == ["INPUT_PROP_DIRECT"]


def test_barcode_scanner_on_request(root, tmp_path):
    assert not root.exists("dev/input/event3"), "a fresh root has only the device's own input devices"
    scanner_root = Root(tmp_path / "scanner", scanner=True)
    try:
        assert stat.S_ISFIFO(os.lstat(scanner_root.host_path("dev/input/event3")).st_mode)
        d = desc(scanner_root, "event3")
        keys = set(d["key"][0].split())
        assert {"KEY_0", "KEY_9", "KEY_A", "KEY_Z", "KEY_MINUS", "KEY_DOT", "KEY_LEFTSHIFT", "KEY_ENTER"} <= keys
        assert set(d["ev"][0].split()) == {"EV_SYN", "EV_KEY"}

        # What a scan sends: each character's key, held shift around upper case, Enter at the end.
        reader = os.open(scanner_root.host_path("dev/input/event3"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            scanner_root.input("dev/input/event3").type("aB-\n", hold=0)
            data = os.read(reader, 4096)
        finally:
            os.close(reader)
        keys_sent = [(c, v) for _, _, t, c, v in INPUT_EVENT.iter_unpack(data) if t == code("EV_KEY")]
        assert keys_sent == [(code("KEY_A"), 1), (code("KEY_A"), 0), (code("KEY_LEFTSHIFT"), 1), (code("KEY_B"), 1),
                             (code("KEY_B"), 0), (code("KEY_LEFTSHIFT"), 0), (code("KEY_MINUS"), 1),
                             (code("KEY_MINUS"), 0), (code("KEY_ENTER"), 1), (code("KEY_ENTER"), 0)]
    finally:
        scanner_root.close()


def test_healthy_attributes_parse_as_the_system_reads_them(root):
    battery = "/sys/class/power_supply/bq27441-0/"
    assert 80 <= int(root.read(battery + "capacity")) <= 90
    assert 3850 < int(root.read(battery + "voltage_now")) // 1000 <= 4000
    assert 0 < int(root.read(battery + "charge_now")) <= int(root.read(battery + "charge_full"))
    # The same gauge under its other names.
    for alias in ("/sys/class/power_supply/bq27441/",
                  "/sys/bus/i2c/drivers/bq27xxx-battery/0-0055/power_supply/bq27441-0/"):
        assert root.read(alias + "capacity") == root.read(battery + "capacity")
        assert root.read(alias + "temp") == root.read(battery + "temp")
    for reg in ("FullAvailableCap", "FullChargeCapFiltered", "FullChargeCapUnfiltered", "MaxLoadCurrent",
                "RemainingCapFiltered", "RemainingCapUnfiltered", "RemainingCapacity", "StandbyCurrent",
                "StateOfChargeUnfiltered", "StateOfHealth", "StateOfHealthStatus", "DeltaVoltage"):
        int(root.read("/sys/kernel/debug/bq27441/" + reg))
    assert root.read("/sys/class/power_supply/imx_usb_charger/online").strip() == "1"
    assert root.read("/sys/class/power_supply/imx_usb_charger/type").strip() == "USB"
    assert root.read("/sys/class/gpio/gpio97/value").strip() == "1"  # charging
    assert int(root.read("/sys/bus/i2c/drivers/max17135/0-0048/max17135-pmic/vcom")) < 0
    int(root.read("/sys/bus/i2c/drivers/max17135/0-0048/max17135-sns/temp2_input"))
    int(root.read("/sys/devices/virtual/thermal/thermal_zone0/temp"))
    for word in ("CFG0", "CFG1"):
        assert re.fullmatch(r"0x[0-9a-f]{8}\n", root.read("/sys/fsl_otp/HW_OCOTP_" + word))
    ic_ver = root.read("/sys/bus/i2c/devices/2-0024/ic_ver").split("\n")
    assert len(ic_ver) >= 4 and all(int(ic_ver[i].split()[-1], 0) >= 0 for i in (0, 1, 3))
    assert root.read("/sys/bus/i2c/devices/1-0009/input/input0/id/version").strip()
    assert root.read("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor").strip()
    for s in (0, 1):
        assert root.read("/sys/devices/system/cpu/cpu0/cpuidle/state%d/disable" % s).strip() == "0"
    assert root.read("/sys/block/mmcblk1boot1/force_ro").strip() == "1"


def wireless_level(root):
    """The signal level as the system scans it: " wlan0: %*u %*f %d. ..." """
    for line in root.read("/proc/net/wireless").splitlines():
        m = re.match(r" wlan0: \d+ +[0-9.]+ +(-?\d+)\. +-?\d+( +\d+){6}$", line)
        if m:
            return int(m.group(1))
    return None


def test_wifi_link_is_associated_and_follows_the_supplicant(root):
    assert wireless_level(root) == -52
    assert re.search(r'ESSID:"QX2931"', root.run("/sbin/iwconfig", "wlan0").stdout)
    assert re.search(r"inet addr:(\d+\.\d+\.\d+\.\d+) ", root.run("/sbin/ifconfig", "wlan0").stdout)

    root.run("/sbin/ifconfig", "wlan0", "down")
    assert 'ESSID:"' not in root.run("/sbin/iwconfig", "wlan0").stdout
    assert "inet addr" not in root.run("/sbin/ifconfig", "wlan0").stdout
    assert wireless_level(root) == 0

    root.run("/sbin/ifconfig", "wlan0", "up")
    root.write("/tmp/wifisettings", 'network={\n    ssid="QX2931"\n    psk="QX2931QX2931"\n}')
    env = root.env(preload=False)
    supplicant = subprocess.Popen([root.program("/usr/sbin/wpa_supplicant"), "-Dnl80211", "-iwlan0",
                                   "-c/tmp/wifisettings"], env=env, stdout=subprocess.PIPE, text=True)
    dhcp = subprocess.Popen([root.program("/sbin/udhcpc"), "-f", "-i", "wlan0"], env=env,
                            stdout=subprocess.PIPE, text=True)
    try:
        deadline = time.time() + 10
        while "inet addr:192.168.1.57 " not in root.run("/sbin/ifconfig", "wlan0").stdout:
            assert time.time() < deadline, "no DHCP lease"
            time.sleep(0.1)
        assert 'ESSID:"QX2931"' in root.run("/sbin/iwconfig", "wlan0").stdout
        assert wireless_level(root) == -52
        assert supplicant.poll() is None and dhcp.poll() is None, "daemons stay in the foreground"

        assert root.run("/usr/bin/killall", "wpa_supplicant").returncode == 0
        assert supplicant.wait(timeout=5) != 0
        assert "CTRL-EVENT-CONNECTED" in supplicant.stdout.read()
        assert 'ESSID:"' not in root.run("/sbin/iwconfig", "wlan0").stdout
        assert root.run("/usr/bin/killall", "wpa_supplicant").returncode == 1
    finally:
        for p in (supplicant, dhcp):
            p.terminate()
            p.wait(timeout=5)


def test_supplicant_with_wrong_pass_phrase_does_not_associate(root):
    root.set_wifi(associated=False)
    root.write("/tmp/wifisettings", 'network={\n    ssid="QX2931"\n    psk="wrong pass"\n}')
    p = subprocess.Popen([root.program("wpa_supplicant"), "-Dnl80211", "-iwlan0", "-c/tmp/wifisettings"],
                         env=root.env(preload=False), stdout=subprocess.PIPE, text=True)
    try:
        said = [p.stdout.readline() for _ in range(4)]
        assert said[-1].endswith("reason=WRONG_KEY\n"), said
        assert 'ESSID:"' not in root.run("/sbin/iwconfig", "wlan0").stdout
    finally:
        p.terminate()
        p.wait(timeout=30)


def test_wifi_fixture_describes_the_link_and_the_network_in_range(root):
    root.set_wifi(associated=False)
    assert "ESSID:off/any" in root.run("/sbin/iwconfig", "wlan0").stdout
    assert "inet addr" not in root.run("/sbin/ifconfig", "wlan0").stdout
    assert wireless_level(root) == 0

    root.set_wifi(associated=True, signal=-70)
    wireless = root.run("/sbin/iwconfig", "wlan0").stdout
    assert 'ESSID:"QX2931"' in wireless and "Signal level=-70 dBm" in wireless
    assert "inet addr:192.168.1.57 " in root.run("/sbin/ifconfig", "wlan0").stdout
    assert wireless_level(root) == -70
    assert root.wifi_state()["essid"] == "QX2931"

    # No network in range: the supplicant looks on until one comes into range, and joins it then.
    root.set_wifi(associated=False)
    root.set_wifi_network(None)
    root.write("/tmp/wifisettings", 'network={\n    ssid="Lab 7"\n    key_mgmt=NONE\n}')
    supplicant = subprocess.Popen([root.program("wpa_supplicant"), "-Dnl80211", "-iwlan0", "-c/tmp/wifisettings"],
                                  env=root.env(preload=False), stdout=subprocess.PIPE, text=True)
    try:
        assert supplicant.stdout.readline() == "Successfully initialized wpa_supplicant\n"
        assert supplicant.stdout.readline() == "wlan0: CTRL-EVENT-NETWORK-NOT-FOUND\n"
        assert root.wifi_state()["associated"] == "0"
        root.set_wifi_network("Lab 7")
        assert "CTRL-EVENT-CONNECTED" in "".join(supplicant.stdout.readline() for _ in range(3))
        assert 'ESSID:"Lab 7"' in root.run("/sbin/iwconfig", "wlan0").stdout
    finally:
        supplicant.terminate()
        supplicant.wait(timeout=30)
    assert "ESSID:off/any" in root.run("/sbin/iwconfig", "wlan0").stdout


def test_the_system_network_services_hold_the_link_of_a_fresh_root(root):
    root.run("systemctl", "stop", "dhcpcd")
    assert "inet addr" not in root.run("/sbin/ifconfig", "wlan0").stdout
    assert 'ESSID:"QX2931"' in root.run("/sbin/iwconfig", "wlan0").stdout
    root.run("systemctl", "stop", "wpa_supplicant@wlan0")
    assert "ESSID:off/any" in root.run("/sbin/iwconfig", "wlan0").stdout
    assert wireless_level(root) == 0


def test_every_tool_is_where_the_device_has_it_and_records_its_device_path(root):
    for name, device_path in TOOLS.items():
        # Bare names resolve inside the root only, to the same program as the device path.
        assert root.program(name) == root.host_path(device_path), name
        assert root.program(name).startswith(root.path + os.sep)
    assert root.program("ls") is None, "host programs are never found by bare name"

    root.run("/sbin/poweroff")
    root.run("/sbin/reboot")
    root.run("fw_setenv", "mmcargs", "setenv bootargs console=${console},${baudrate} por=${por};")
    root.run("wacom_flash", "/lib/firmware/W9013_0734.hex", "0", "i2c-1")
    root.run("systemctl", "stop", "wpa_supplicant@wlan0")
    assert root.calls() == [
        ["/sbin/poweroff"],
        ["/sbin/reboot"],
        ["/usr/sbin/fw_setenv", "mmcargs", "setenv bootargs console=${console},${baudrate} por=${por};"],
        ["/usr/bin/wacom_flash", "/lib/firmware/W9013_0734.hex", "0", "i2c-1"],
        ["/bin/systemctl", "stop", "wpa_supplicant@wlan0"],
    ]
    assert root.read(".emulator/fw_env") == \
        "mmcargs=setenv bootargs console=${console},${baudrate} por=${por};\n"
    assert root.run("systemctl", "is-active", "wpa_supplicant@wlan0").stdout == "inactive\n"


def test_tool_found_from_its_own_location_without_a_root_variable(root):
    env = {k: v for k, v in os.environ.items() if k != "NOTEVA_DEVICE_ROOT"}
    out = subprocess.run([root.host_path("/bin/uname"), "-sr"], env=env, capture_output=True, text=True)
    assert out.returncode == 0 and out.stdout.startswith("Linux ")
    assert root.calls() == [["/bin/uname", "-sr"]]


def test_dd_and_mkdir_write_only_inside_the_root(root):
    assert not os.path.exists("/var/lib/uboot/uboot.env.noteva-test")
    root.remove("/var/lib/uboot/uboot.env")
    r = root.run("dd", "if=/dev/zero", "of=/var/lib/uboot/uboot.env", "count=1024")
    assert r.returncode == 0, r.stderr
    assert root.read_bytes("/var/lib/uboot/uboot.env") == bytes(1024 * 512)
    r = root.run("dd", "if=/dev/zero", "of=/var/lib/uboot/uboot.env.noteva-test", "bs=4", "count=2")
    assert root.read_bytes("/var/lib/uboot/uboot.env.noteva-test") == bytes(8)
    assert not os.path.exists("/var/lib/uboot/uboot.env.noteva-test")

    assert root.run("mkdir", "-p", "/mnt/mmcblk1p3/a/b").returncode == 0
    assert os.path.isdir(root.host_path("/mnt/mmcblk1p3/a/b"))
    # A path climbing out of the root is refused.
    outside = os.path.join(os.path.dirname(root.path), "escaped")
    assert root.run("mkdir", "-p", "/../escaped").returncode != 0
    assert root.run("dd", "if=/dev/zero", "of=/../escaped", "count=1").returncode != 0
    assert not os.path.exists(outside)


def test_mount_shows_the_root_partition_until_umount(root):
    assert root.run("mkdir", "-p", "/mnt/mmcblk1p3").returncode == 0
    assert root.run("mount", "/dev/mmcblk1p3", "/mnt/mmcblk1p3").returncode == 0
    boot = os.listdir(root.host_path("/mnt/mmcblk1p3/boot"))
    assert any(f.startswith("zImage") for f in boot) and any(f.endswith(".dtb") for f in boot)
    modules = root.host_path("/mnt/mmcblk1p3/lib/modules")
    assert any(files for _, _, files in os.walk(modules))
    assert "/dev/mmcblk1p3 /mnt/mmcblk1p3 " in root.run("mount").stdout
    assert root.run("mount", "/dev/mmcblk1p3", "/mnt/mmcblk1p3").returncode != 0, "already mounted"

    assert root.run("umount", "/mnt/mmcblk1p3").returncode == 0
    assert os.listdir(root.host_path("/mnt/mmcblk1p3")) == []
    assert root.run("umount", "/mnt/mmcblk1p3").returncode != 0, "not mounted any more"
    assert root.run("mount", "/dev/mmcblk1p3", "/mnt/nowhere").returncode != 0
    assert root.run("mount", "/dev/sda1", "/mnt").returncode != 0, "no USB stick"


def test_usb_stick_keeps_what_was_written_across_mounts(root):
    root.insert_usb_stick("sda1")
    assert stat.S_ISFIFO(os.lstat(root.host_path("/dev/sda1")).st_mode), "a special file, as device nodes are"
    assert root.run("mount", "/dev/sda1", "/mnt", "-t", "ext4").returncode != 0, "a vfat stick"
    assert root.run("mount", "/dev/sda1", "/mnt").returncode == 0
    root.write("/mnt/testfile", "{1234}")
    assert root.run("umount", "/dev/sda1").returncode == 0
    assert not root.exists("/mnt/testfile")
    assert root.usb_stick_file("sda1", "testfile") == "{1234}\n"
    assert root.run("mount", "/dev/sda1", "/mnt", "-t", "vfat").returncode == 0
    assert root.read("/mnt/testfile") == "{1234}\n"


@pytest.mark.parametrize("kind, automatic, as_vfat", [
    ("mounts-only-as-vfat", False, True),
    ("refuses-to-mount", False, False),
])
def test_usb_sticks_that_do_not_mount_automatically(root, kind, automatic, as_vfat):
    root.insert_usb_stick("sdb1", kind)
    assert (root.run("mount", "/dev/sdb1", "/mnt").returncode == 0) == automatic
    assert (root.run("mount", "/dev/sdb1", "/mnt", "-t", "vfat").returncode == 0) == as_vfat
    assert root.exists("/mnt/.") and (root.run("umount", "/dev/sdb1").returncode == 0) == as_vfat


def test_usb_stick_that_loses_writes_gives_back_what_it_held(root):
    root.insert_usb_stick("sda1", "loses-writes", files={"testfile": "old"})
    assert root.run("mount", "/dev/sda1", "/mnt").returncode == 0
    root.write("/mnt/testfile", "new")
    root.write("/mnt/other", "new")
    assert root.read("/mnt/testfile") == "new\n"
    assert root.run("umount", "/mnt").returncode == 0
    assert root.usb_stick_file("sda1", "testfile") == "old\n"
    assert root.usb_stick_file("sda1", "other") is None


def test_timedatectl_reports_the_ntp_state_last_set(root):
    assert "Network time on: yes" in root.run("/usr/bin/timedatectl", "status").stdout
    for value, shown in (("false", "no"), ("true", "yes")):
        assert root.run("/usr/bin/timedatectl", "set-ntp", value).returncode == 0
        assert "Network time on: %s\n" % shown in root.run("/usr/bin/timedatectl", "status").stdout


def test_date_and_hwclock_move_the_emulated_clocks(root):
    assert root.run("/bin/date", "-s", "2031.02.03-04:05:06").returncode == 0
    assert root.run("/bin/date", "+%Y.%m.%d-%H:%M").stdout.strip() == "2031.02.03-04:05"
    assert not root.exists(".emulator/rtc.offset")
    assert root.run("/sbin/hwclock", "-w").returncode == 0
    assert root.read(".emulator/rtc.offset") == root.read(".emulator/system.offset")
    assert root.run("/bin/date", "-s", "not a date").returncode != 0


def test_long_running_tools_report_progress_and_succeed(root):
    r = root.run("/sbin/badblocks", "-s", "-v", "/dev/mmcblk1", "-o", "/tmp/badblocks.log")
    assert r.returncode == 0 and "0 bad blocks found" in r.stderr
    assert root.exists("/tmp/badblocks.log")
    # Each progress line is followed by as many backspaces as it has characters.
    progress = re.findall(r"([ \d]{2}\d\.\d\d% done, [^\x08]*)(\x08+)", r.stderr)
    assert [p[0].split("%")[0].strip() for p in progress][:3] == ["0.00", "12.50", "25.00"]
    assert progress[-1][0].startswith("100.00% done") and all(len(t) == len(b) for t, b in progress)
    r = root.run("/usr/bin/cachebench", "-rwbsp", "-x1", "-m24", "-d5", "-e2")
    assert r.returncode == 0
    tests = re.findall(r"^\t\t(.*) Cache Test$", r.stdout, re.M)
    assert tests == ["Read", "Write", "Read/Modify/Write", "Memset", "Memcpy"]
    rows = re.findall(r"^(\d+)\t\t[\d.]+\t\t[\d.]+\t\t[\d.]+$", r.stdout, re.M)
    assert rows[:4] == ["256", "384", "512", "768"] and rows[-1] == str(1 << 24) and len(rows) == 5 * 33
    root.fail_tool("badblocks", 1)
    assert root.run("/sbin/badblocks", "/dev/mmcblk1").returncode == 1
    assert root.calls()[-1] == ["/sbin/badblocks", "/dev/mmcblk1"]


def test_scan_and_benchmark_end_as_the_root_asks(root):
    root.set_bad_blocks_result(1, bad_blocks=[17, 4711])
    r = root.run("/sbin/badblocks", "-s", "-v", "/dev/mmcblk1", "-o", "/tmp/badblocks.log")
    assert r.returncode == 1 and "Pass completed, 2 bad blocks found. (2/0/0 errors)" in r.stderr
    assert root.read("/tmp/badblocks.log") == "17\n4711\n"
    root.set_cache_bench_result(2)
    assert root.run("/usr/bin/cachebench", "-r").returncode == 2


@pytest.mark.parametrize("tool, args, shows", [
    ("/sbin/badblocks", ["-s", "/dev/mmcblk1"], "50.00% done"),
    ("/usr/bin/cachebench", ["-rw"], "Read Cache Test"),
])
def test_held_tools_wait_midway_until_terminated(root, tool, args, shows):
    root.hold_tool(os.path.basename(tool))
    proc = subprocess.Popen([root.program(tool)] + args, env=root.env(preload=False),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        seen = b""
        deadline = time.monotonic() + 30
        while shows.encode() not in seen and time.monotonic() < deadline:
            seen += os.read(proc.stdout.fileno(), 4096)
        assert shows.encode() in seen
        time.sleep(0.3)
        assert proc.poll() is None, "still held"
        proc.terminate()
        assert proc.wait(timeout=10) != 0
        assert "Write Cache Test" not in (seen + proc.stdout.read()).decode()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()


@pytest.mark.parametrize("result, lines", [
    ("passed", ["early_memtest: # of tests: 4"]),
    ("failed", ["early_memtest: # of tests: 4", "bad mem addr 0x8f3c2000 - 0x8f3c2008 reserved"]),
    ("not-run", []),
])
def test_kernel_log_shows_the_boot_time_memory_test(root, result, lines):
    if result != "passed":
        root.set_boot_memory_test(result)
    log = root.run("/bin/dmesg").stdout
    assert "Machine model: Nimbus One" in log and "EPDC driver initialised" in log
    assert [l for l in lines if l in log] == lines
    assert ("early_memtest" in log) == bool(lines) and ("bad mem addr" in log) == (result == "failed")


def test_input_feeder_writes_protocol_b_records(root):
    reader = os.open(root.host_path("dev/input/event0"), os.O_RDONLY | os.O_NONBLOCK)
    try:
        with root.input("dev/input/event0") as touch:
            touch.tap(100, 200, hold=0)
        data = os.read(reader, 64 * INPUT_EVENT.size)
    finally:
        os.close(reader)
    events = [INPUT_EVENT.unpack_from(data, i)[2:] for i in range(0, len(data), INPUT_EVENT.size)]
    assert INPUT_EVENT.size == 24 and len(data) % 24 == 0
    EV_ABS, EV_KEY = code("EV_ABS"), code("EV_KEY")
    down = events[:events.index((0, 0, 0)) + 1]
    assert (EV_ABS, code("ABS_MT_POSITION_X"), 100) in down and (EV_ABS, code("ABS_MT_POSITION_Y"), 200) in down
    assert (EV_KEY, code("BTN_TOUCH"), 1) in down
    assert down[0] == (EV_ABS, code("ABS_MT_SLOT"), 0) and down[1][:2] == (EV_ABS, code("ABS_MT_TRACKING_ID"))
    up = events[len(down):]
    assert (EV_ABS, code("ABS_MT_TRACKING_ID"), -1) in up and (EV_KEY, code("BTN_TOUCH"), 0) in up
    assert up[-1] == (0, 0, 0)


def test_records_and_controls_use_the_emulator_formats(root, tmp_path):
    with open(root.host_path(".emulator/updates.log"), "w") as f:
        f.write("top=0 left=0 width=1404 height=1872 waveform=0 mode=1 marker=1 temp=4096 flags=0 dither=0 "
                "quant=0 alt_addr=0 alt_width=0 alt_height=0 alt_top=0 alt_left=0 alt_rwidth=0 alt_rheight=0\n"
                "wait marker=1 collision_test=0\nset_temperature temp=24\n")
    assert root.updates() == [dict(top=0, left=0, width=1404, height=1872, waveform=0, mode=1, marker=1,
                                   temp=4096, flags=0, dither=0, quant=0, alt_addr=0, alt_width=0,
                                   alt_height=0, alt_top=0, alt_left=0, alt_rwidth=0, alt_rheight=0)]
    assert [kind for kind, _ in root.requests()] == ["update", "wait", "set_temperature"]
    assert root.requests()[1][1] == {"marker": 1, "collision_test": 0}

    root.inject_fault("dev/fb0", "FBIOPUT_VSCREENINFO", "EIO")
    root.inject_fault("/dev/fb0", "MXCFB_SEND_UPDATE", "EAGAIN", count=2)
    assert root.read(".emulator/faults") == \
        "dev/fb0 FBIOPUT_VSCREENINFO EIO\ndev/fb0 MXCFB_SEND_UPDATE EAGAIN 2\n"
    root.set_duration(2, 300)
    root.set_duration(1, 50)
    root.set_duration(2, 400)
    assert root.read(".emulator/durations") == "1 50\n2 400\n"

    env = root.env(base={"ASAN_OPTIONS": "detect_leaks=1"})
    assert env["NOTEVA_DEVICE_ROOT"] == root.path
    assert env["LD_PRELOAD"].endswith("/emulator/ioctl/libemulator_ioctl.so")
    assert env["ASAN_OPTIONS"] == "detect_leaks=1:verify_asan_link_order=0"

    # Nothing was sent to the fresh panel yet: it is white while framebuffer memory is all zero.
    panel, memory = root.snapshot(), root.snapshot(framebuffer=True)
    assert panel.size == memory.size == (1872, 1404) and panel.mode == "L"
    assert panel.getextrema() == (255, 255) and memory.getextrema() == (0, 0)

    root.set_battery(3, charging=False)
    assert root.read("/sys/class/power_supply/bq27441-0/capacity") == "3\n"
    assert root.read("/sys/class/gpio/gpio97/value") == "0\n"
    assert int(root.read("/sys/class/power_supply/bq27441-0/current_now")) < 0
    root.set_charger(None)
    assert root.read("/sys/class/power_supply/imx_usb_charger/online") == "0\n"
    root.set_wifi(signal=-61)
    assert wireless_level(root) == -61
    assert "Signal level=-61 dBm" in root.run("/sbin/iwconfig", "wlan0").stdout


def test_make_root_refuses_a_used_folder_and_takes_the_build_pictures(tmp_path, monkeypatch):
    used = tmp_path / "used"
    used.mkdir()
    (used / "keep").write_text("x")
    assert subprocess.run([make_root_script(), str(used)], capture_output=True).returncode != 0
    assert os.listdir(used) == ["keep"]

    build = tmp_path / "build"
    (build / "images" / "misc").mkdir(parents=True)
    (build / "images" / "misc" / "starting.png").write_bytes(b"\x89PNG")
    monkeypatch.setenv("NOTEVA_BUILD_DIR", str(build))
    r = Root(tmp_path / "pictures")
    assert r.read_bytes("/usr/share/misc/starting.png") == b"\x89PNG"


# Asks the preloaded ioctl library what the input devices of a root say about themselves.
DESCRIBE = r'''
import fcntl, os, struct, sys
def ioc(nr, size):
    return (2 << 30) | (size << 16) | (ord("E") << 8) | nr
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
name = fcntl.ioctl(fd, ioc(0x06, 255), bytes(255)).split(b"\0")[0].decode()
keys = fcntl.ioctl(fd, ioc(0x20 + 1, 96), bytes(96))
pressed = [k for k in range(768) if keys[k // 8] >> (k % 8) & 1]
axes = {}
for a in map(int, sys.argv[2:]):
    axes[a] = struct.unpack("6i", fcntl.ioctl(fd, ioc(0x40 + a, 24), bytes(24)))[1:3]
print(repr((name, pressed, axes)))
'''


@pytest.mark.parametrize("node, name, key, axis, rng", [
    ("event0", "cyttsp5_mt", "BTN_TOUCH", "ABS_MT_POSITION_Y", (0, 1871)),
    ("event1", "Wacom I2C Digitizer", "BTN_TOOL_PEN", "ABS_TILT_X", (-9000, 9000)),
    ("event2", "gpio-keys", "KEY_WAKEUP", None, None),
])
def test_ioctl_library_reads_the_input_descriptions(root, node, name, key, axis, rng):
    lib = root.env()["LD_PRELOAD"].split(":")[0]
    assert os.path.exists(lib), "ioctl library not built in " + os.path.dirname(lib)
    args = [str(code(axis))] if axis else []
    with root.input("dev/input/" + node):
        out = subprocess.run(["/usr/bin/python3", "-c", DESCRIBE, root.host_path("dev/input/" + node)] + args,
                             env=root.env(), capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    got_name, pressed, axes = eval(out.stdout)
    assert got_name == name and code(key) in pressed
    if axis:
        assert axes[code(axis)] == rng
