"""The device package on a real Debian 12 armhf system booted under qemu-system-arm (armhfsystem.py), handled as
a release engineer would: installed with apt, its service started by systemd against an emulated device root,
a site's edit of its defaults, an upgrade to a later build, removal and purge. Prints how long each step took.

The later build is this tree's HEAD cloned with one more (empty) commit and built for the device beside the
test's first steps. Only a test-only drop-in makes the service use the emulated root and the ioctl library;
nothing of it is in the package."""
import glob
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import threading
import time


HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "app"))
sys.path.insert(0, HERE)

import armhfsystem  # noqa: E402
from e2e_panel import Reader  # noqa: E402
from emuroot import Root, ioctl_library, snapshot_program  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ["NOTEVA_BUILD_DIR"]
WORK = os.path.join(BUILD, "armsys")
DEVICE_ROOT = "/var/lib/noteva-device"
PRELOAD = "/usr/local/lib/noteva-emulator/libemulator_ioctl.so"
DEFAULTS = "/etc/noteva-test/defaults.ini"
SITE_EDIT = "; edited on site: kept across upgrades"
# On the device the settings store, which holds the results, and the log live in root's home.
STORE = "/home/root/.config/noteva/noteva-test-app.conf"
LOG = "/home/root/log.txt"
APT_INSTALL = ("DEBIAN_FRONTEND=noninteractive apt-get install -y -q "
               "-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold ")

# The service as a factory image runs it on this system: the emulated device root and the ioctl library. The
# system has no EPDC or input devices for the unit to wait on, so those waits are cut short.
SERVICE_DROP_IN = """[Service]
Environment=NOTEVA_DEVICE_ROOT=%s
Environment=LD_PRELOAD=%s
""" % (DEVICE_ROOT, PRELOAD)
DEVICE_WAIT_DROP_IN = "[Unit]\nJobRunningTimeoutSec=1s\n"
DEVICE_UNITS = ["dev-fb0.device"] + ["dev-input-event%d.device" % n for n in range(3)]

# Bounds of each step, in seconds (a first run makes the system and builds the later package).
TIMEOUTS = {"boot": 600, "install": 1200, "first page": 300, "upgrade": 900, "new page": 300, "remove": 600,
            "purge": 600}


class Steps:
    """Prints each step's time as it ends, and keeps them in FILE (scripts/build-device shows it after a run
    that passed, when ctest keeps the output to itself)."""

    def __init__(self, path):
        self.path = path
        self.times = []
        open(path, "w").close()

    def __call__(self, name, took):
        line = "armhf system: %-28s %7.1f s" % (name, took)
        self.times.append((name, took))
        print(line, flush=True)
        with open(self.path, "a") as f:
            f.write(line + "\n")

    def since(self, name, started):
        self(name, time.monotonic() - started)


def app_version(repo):
    """The front page's version text of a build of REPO's HEAD: "<short hash> (<Mon dd yyyy>)"."""
    return subprocess.run(["git", "-C", repo, "log", "-1", "--abbrev=7", "--format=%h (%cd)",
                           "--date=format:%b %d %Y"], check=True, capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C")).stdout.strip()


def carried_options():
    """The project's own cache options of the first build (the touch firmware, say), for the later one."""
    options = []
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"^((?:NOTEVA_[A-Z0-9_]+)|CMAKE_BUILD_TYPE):(BOOL|STRING|FILEPATH|PATH)=(.*)$", line)
            if m and not m.group(3).startswith((REPO + "/", BUILD + "/")):
                options.append("-D%s:%s=%s" % m.groups())
    return options


class LaterBuild(threading.Thread):
    """This tree's HEAD with one more commit, built for the device and packaged."""

    def __init__(self, work):
        super().__init__(daemon=True)
        self.work = work
        self.deb = self.version = self.error = None
        self.took = 0.0

    def run(self):
        started = time.monotonic()
        try:
            source, build = os.path.join(self.work, "source"), os.path.join(self.work, "build")
            log = open(os.path.join(self.work, "build.log"), "w")

            def step(*command, timeout=1800, cwd=None):
                subprocess.run(command, check=True, timeout=timeout, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
            step("git", "clone", "-q", "--shared", REPO, source)
            step("git", "-C", source, "-c", "user.name=noteva test", "-c", "user.email=test@noteva.invalid",
                 "commit", "-q", "--allow-empty", "-m", "A later build for the upgrade test")
            step("cmake", "-S", source, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=%s/cmake/toolchain-armhf.cmake" % source,
                 *carried_options())
            step("cmake", "--build", build, "-j", str(min(4, len(os.sched_getaffinity(0)))), "--target", "device",
                 timeout=3600)
            step(os.environ.get("NOTEVA_CPACK", "cpack"), "-G", "DEB", cwd=build)
            debs = glob.glob(os.path.join(build, "noteva-test_*_armhf.deb"))
            assert len(debs) == 1, debs
            self.deb, self.version = debs[0], app_version(source)
        except Exception as e:  # reported where the upgrade needs the package
            self.error = e
        self.took = time.monotonic() - started


class HostApt:
    """apt on this machine working for the guest: this machine's Debian sources (read now), armhf only, the
    guest's dpkg status. It fetches the package lists and the archives a local package needs; the guest's own
    apt then resolves and installs from the same lists with no network. Lists and archives are kept in DIR."""

    def __init__(self, top):
        self.top = top
        self.sources, _mirror = armhfsystem.debian_sources()
        parts = os.path.join(top, "sources.list.d")
        for d in ("sources.list.d", "apt.conf.d", "preferences.d", "state/lists/partial",
                  "cache/archives/partial", "dpkg", "log"):
            os.makedirs(os.path.join(top, d), exist_ok=True)
        for name in os.listdir(parts):
            os.remove(os.path.join(parts, name))
        for name, text in self.sources.items():
            with open(os.path.join(parts, name), "w") as f:
                f.write(text)
        self.conf = os.path.join(top, "apt.conf")
        with open(self.conf, "w") as f:
            f.write("""Dir::Etc::Parts "{t}/apt.conf.d";
Dir::Etc::PreferencesParts "{t}/preferences.d";
Dir::Etc::Preferences "{t}/preferences";
Dir::Etc::SourceList "{t}/sources.list";
Dir::Etc::SourceParts "{t}/sources.list.d";
Dir::State "{t}/state";
Dir::State::status "{t}/dpkg/status";
Dir::Cache "{t}/cache";
Dir::Log "{t}/log";
APT::Architecture "armhf";
APT::Architectures {{ "armhf"; }};
Acquire::Languages "none";
APT::Sandbox::User "root";
""".format(t=top))
        open(os.path.join(top, "sources.list"), "w").close()

    def apt(self, *args, timeout):
        env = dict(os.environ, APT_CONFIG=self.conf, DEBIAN_FRONTEND="noninteractive")
        return subprocess.run(["apt-get", "-q", *args], check=True, timeout=timeout, env=env, capture_output=True,
                              text=True).stdout

    def fetch(self, deb, status, timeout):
        with open(os.path.join(self.top, "dpkg/status"), "wb") as f:
            f.write(status)
        self.apt("update", timeout=timeout)
        self.apt("install", "-y", "--download-only", deb, timeout=timeout)


def apt_install(agent, host_apt, deb, guest_deb, timeout):
    """Installs a package file with the guest's apt; what it needs comes from this machine's sources."""
    host_apt.fetch(deb, agent.read_bytes("cat /var/lib/dpkg/status"), timeout)
    # The guest's apt names the archives it lacks: only those go over.
    agent.run("""set -e
find /mnt/apt/state/lists -maxdepth 1 -type f ! -name lock -exec cp {} /var/lib/apt/lists/ \\;
apt-get install -qq --print-uris %s | grep -v "^'file:" | cut -d' ' -f2 | while read -r name; do
    cp "/mnt/apt/cache/archives/$name" /var/cache/apt/archives/
done""" % guest_deb, timeout)
    agent.run(APT_INSTALL + guest_deb, timeout)


def panel_text(machine_agent, out_dir, name):
    """What the panel of the guest's device root shows (its top lines read back by OCR), and the picture."""
    data = machine_agent.read_bytes("tar -C %s --ignore-failed-read -cf - .emulator/panel.gray .emulator/fb.state "
                                    ".emulator/updates.log" % DEVICE_ROOT)
    copy = os.path.join(out_dir, name)
    shutil.rmtree(copy, ignore_errors=True)
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        tar.extractall(copy)
    picture = os.path.join(out_dir, name + ".png")
    subprocess.run([snapshot_program(), copy, picture], check=True, timeout=60)
    from PIL import Image
    with Image.open(picture) as image:
        # The version line is the second of the two lines at the page's top left.
        band = image.crop((0, 0, image.width, 110))
        band = band.resize((band.width * 2, band.height * 2))
        band_path = os.path.join(out_dir, name + "-top.png")
        band.save(band_path)
    text = subprocess.run(["tesseract", band_path, "-", "--psm", "6"], check=True, timeout=120,
                          capture_output=True, text=True).stdout
    return text, picture


def shows(text, words):
    """Whether the OCR text holds WORDS, spaces aside."""
    return words.replace(" ", "") in text.replace(" ", "").replace("\n", "")


def shows_version(root, picture, version):
    """Whether the front page's version line is exactly VERSION, read glyph by glyph in the application's font
    (OCR reads a hash's letters too loosely to tell two builds apart: "7eb611c" came back as "7eb611ic")."""
    from PIL import Image
    with Image.open(picture) as image:
        panel = image.convert("L")
    return Reader(root, 30).find(panel, (0, 0, 1404, 120), "Nimbus One Testing Application version " + version)


def front_page(agent, out_dir, name, timeout, root=None, version=None):
    """Waits until the panel shows the front page (with VERSION as its version text, if given); its text."""
    deadline = time.monotonic() + timeout
    while True:
        text, picture = panel_text(agent, out_dir, name)
        if shows(text, "Testing Application version") and (version is None or shows_version(root, picture, version)):
            return text
        if time.monotonic() > deadline:
            raise AssertionError("the front page%s is not on the panel within %d s: %r, see %s"
                                 % (" of " + version if version else "", timeout, text, picture))
        time.sleep(3)


def update_count(agent):
    return int(agent.output("cat %s/.emulator/updates.log 2>/dev/null | wc -l" % DEVICE_ROOT).strip() or 0)


def wait_for(condition, timeout, what, interval=2):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s: not within %d s" % (what, timeout))
        time.sleep(interval)


def service(agent, *properties):
    out = agent.output("systemctl show noteva-test -p " + ",".join(properties))
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def noteva_processes(agent):
    """The programs of running processes that are noteva-test (a removed one shows as "(deleted)")."""
    return agent.output("for p in /proc/[0-9]*; do readlink $p/exe; done 2>/dev/null | grep noteva-test || true")


def test_install_upgrade_remove_purge_on_an_armhf_system():
    first_deb = glob.glob(os.path.join(BUILD, "noteva-test_*_armhf.deb"))
    assert len(first_deb) == 1, "build the package first (scripts/build-device): %s" % first_deb
    first_deb = first_deb[0]
    run_dir = os.path.join(WORK, "run")
    shutil.rmtree(run_dir, ignore_errors=True)
    xfer = os.path.join(run_dir, "xfer")
    os.makedirs(os.path.join(run_dir, "later"))
    os.makedirs(xfer)
    steps = Steps(os.path.join(WORK, "step-times.txt"))

    begun = time.monotonic()
    later = LaterBuild(os.path.join(run_dir, "later"))
    later.start()

    started = time.monotonic()
    system = armhfsystem.make_system(WORK, log=lambda line: print("armhf system: " + line, flush=True))
    steps.since("system (made or cached)", started)

    # What the guest gets on its share: the package, the emulated device root made here, the preload library
    # for armhf and the test's drop-ins.
    root = Root(os.path.join(run_dir, "root"))
    with tarfile.open(os.path.join(xfer, "root.tar"), "w") as tar:
        tar.add(root.path, arcname=".")
    shutil.copy(ioctl_library(), os.path.join(xfer, "libemulator_ioctl.so"))
    shutil.copy(first_deb, os.path.join(xfer, "first.deb"))
    with open(os.path.join(xfer, "service.conf"), "w") as f:
        f.write(SERVICE_DROP_IN)
    with open(os.path.join(xfer, "device-wait.conf"), "w") as f:
        f.write(DEVICE_WAIT_DROP_IN)
    apt_dir = os.path.join(WORK, "apt")
    host_apt = HostApt(apt_dir)
    os.makedirs(os.path.join(xfer, "sources"))
    for name, text in host_apt.sources.items():
        with open(os.path.join(xfer, "sources", name), "w") as f:
            f.write(text)
    # The later package goes in over the same share once it is built.
    os.makedirs(os.path.join(xfer, "later"))

    started = time.monotonic()
    machine = armhfsystem.Machine(system, run_dir, {"xfer": xfer, "apt": apt_dir})
    with machine:
        agent = machine.start(TIMEOUTS["boot"])
        steps.since("boot to the agent", started)
        assert agent.output("uname -m").strip().startswith("armv7"), "not an armhf machine"

        # Install: apt resolves the package's dependencies from this machine's sources.
        started = time.monotonic()
        agent.run("""set -e
rm -f /etc/apt/sources.list
cp /mnt/xfer/sources/* /etc/apt/sources.list.d/
mkdir -p %(root)s && tar -C %(root)s -xf /mnt/xfer/root.tar
install -D -m 644 /mnt/xfer/libemulator_ioctl.so %(preload)s
install -D -m 644 /mnt/xfer/service.conf /etc/systemd/system/noteva-test.service.d/emulated-device.conf
for unit in %(devices)s; do
    install -D -m 644 /mnt/xfer/device-wait.conf /etc/systemd/system/$unit.d/no-device-here.conf
done
""" % {"root": DEVICE_ROOT, "preload": PRELOAD, "devices": " ".join(DEVICE_UNITS)}, 600)
        apt_install(agent, host_apt, first_deb, "/mnt/xfer/first.deb", TIMEOUTS["install"])
        assert agent.output("dpkg-query -W -f '${Status}' noteva-test") == "install ok installed"
        steps.since("install with apt", started)

        # The factory image enables the service; systemd starts it.
        started = time.monotonic()
        agent.run("systemctl enable --now noteva-test", 300)
        front_page(agent, run_dir, "first-page", TIMEOUTS["first page"])
        journal = agent.output("journalctl -u noteva-test -o cat --no-pager")
        log = agent.output("cat %s" % LOG)
        # The program's own lines are in the journal, beside what it writes to its log ("Level: message
        # (file:line, function)" there).
        messages = [m.group(1) for m in re.finditer(r"^[A-Z][a-z]+: (.+) \([^()]*:\d+, .*\)$", log, re.M)]
        assert messages and all(message in journal for message in messages[:3]), (journal, log)
        steps.since("start, first page, journal", started)

        # A site edits the defaults; the later build's package is installed.
        agent.run("echo '%s' >> %s" % (SITE_EDIT, DEFAULTS), 60)
        old_pid = service(agent, "MainPID")["MainPID"]
        before = update_count(agent)
        started = time.monotonic()
        later.join(timeout=3600)
        steps("later build (beside those)", later.took)
        assert later.error is None, "the later build failed: %r (see %s/build.log)" % (later.error, later.work)
        shutil.copy(later.deb, os.path.join(xfer, "later", "later.deb"))
        apt_install(agent, host_apt, later.deb, "/mnt/xfer/later/later.deb", TIMEOUTS["upgrade"])
        steps.since("upgrade with apt", started)
        versions = [subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True, capture_output=True, text=True)
                    .stdout.strip() for deb in (first_deb, later.deb)]
        assert versions[0] != versions[1], "both builds are version %s: apt cannot tell them apart" % versions[0]
        assert agent.output("dpkg-query -W -f '${Version}' noteva-test") == versions[1]
        assert SITE_EDIT in agent.output("cat " + DEFAULTS)

        started = time.monotonic()
        state = service(agent, "MainPID", "ActiveState")
        assert state["ActiveState"] == "active" and state["MainPID"] not in ("0", old_pid), state
        assert noteva_processes(agent).split() == ["/usr/bin/noteva-test"]
        wait_for(lambda: update_count(agent) >= before + 3, TIMEOUTS["new page"], "the new program's first page")
        front_page(agent, run_dir, "after-upgrade", TIMEOUTS["new page"], root, later.version)
        steps.since("new program's front page", started)

        # Removal stops and disables the service.
        started = time.monotonic()
        agent.run("DEBIAN_FRONTEND=noninteractive apt-get remove -y -q noteva-test", TIMEOUTS["remove"])
        assert noteva_processes(agent) == ""
        assert agent.output("ls /etc/systemd/system/*.wants/ | grep noteva-test || true") == ""
        steps.since("remove", started)

        # Purge leaves the operator's settings store, with the results, and the log.
        store = "[General]\nDeviceSN=SN0000000001\noktests=Display, Keys\nfailedtests=\n"
        agent.run("mkdir -p %s && cat > %s" % (os.path.dirname(STORE), STORE), 60, stdin=store.encode())
        kept = agent.output("cat %s %s/home/root/.config/noteva/noteva-test-app.conf 2>/dev/null | md5sum; "
                            "ls %s" % (LOG, DEVICE_ROOT, LOG))
        started = time.monotonic()
        # dpkg: once removed the package is apt's no more (only dpkg keeps its configuration files).
        agent.run("dpkg --purge noteva-test", TIMEOUTS["purge"])
        status = agent.output("dpkg-query -W -f '${Status}' noteva-test 2>/dev/null || true")
        assert status in ("", "unknown ok not-installed"), status
        assert agent.output("cat " + STORE) == store
        assert agent.output("cat %s %s/home/root/.config/noteva/noteva-test-app.conf 2>/dev/null | md5sum; "
                            "ls %s" % (LOG, DEVICE_ROOT, LOG)) == kept
        steps.since("purge", started)
    steps("all (later build beside)", time.monotonic() - begun)
