"""The device package made by cpack from the armhf build (scripts/build-device builds what it holds)."""
import configparser
import os
import re
import shutil
import subprocess

import pytest

BUILD = os.environ["NOTEVA_BUILD_DIR"]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMS = ["noteva-test", "touchplot", "pageflip"]
FONTS = ["Liberation%s-%s.ttf" % (family, style)
         for family in ("Mono", "Sans") for style in ("Regular", "Bold", "Italic", "BoldItalic")]
PICTURES = ["starting", "crashed", "poweroff", "batteryempty"] + ["page-%d" % n for n in range(5)]
DOC = "/usr/share/doc/noteva-test/"

# Every file of the package at its device path, with its mode; the fonts are links into fonts-liberation.
EXPECTED = {
    **{"/usr/bin/" + p: "-rwxr-xr-x" for p in PROGRAMS},
    **{"/usr/share/misc/%s.png" % p: "-rw-r--r--" for p in PICTURES},
    **{"/usr/share/fonts/ttf/" + f: "lrwxrwxrwx -> ../truetype/liberation/" + f for f in FONTS},
    "/system/etc/eksdk.ini": "-rw-r--r--",
    # Factory network credentials: readable by root only.
    "/etc/noteva-test/defaults.ini": "-rw-------",
    "/lib/systemd/system/noteva-test.service": "-rw-r--r--",
    "/lib/udev/rules.d/70-noteva-test.rules": "-rw-r--r--",
    "/usr/lib/tmpfiles.d/noteva-test.conf": "-rw-r--r--",
    DOC + "copyright": "-rw-r--r--",
    DOC + "changelog.gz": "-rw-r--r--",
    DOC + "copyright.fonts-liberation": "-rw-r--r--",
    DOC + "copyright.fonts-dejavu-core": "-rw-r--r--",
    DOC + "sdk-fonts.md": "-rw-r--r--",
    "/usr/share/lintian/overrides/noteva-test": "-rw-r--r--",
}
CONFFILES = ["/etc/noteva-test/defaults.ini", "/system/etc/eksdk.ini"]
MAINTAINER_SCRIPTS = ["postinst", "prerm", "postrm"]


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def cpack(out):
    run(os.environ["NOTEVA_CPACK"], "-G", "DEB", "-B", str(out), "--config",
        os.path.join(BUILD, "CPackConfig.cmake"), cwd=BUILD)
    debs = list(out.glob("*.deb"))
    ddebs = list(out.glob("*.ddeb"))
    assert len(debs) == 1 and len(ddebs) == 1, (debs, ddebs)
    return debs[0], ddebs[0]


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return cpack(tmp_path_factory.mktemp("package"))


@pytest.fixture(scope="module")
def package(packages):
    return packages[0]


@pytest.fixture(scope="module")
def debug_package(packages):
    return packages[1]


@pytest.fixture(scope="module")
def unpacked(package, tmp_path_factory):
    root = tmp_path_factory.mktemp("root")
    run("dpkg-deb", "-x", str(package), str(root))
    return root


def test_every_file_is_at_its_device_path_with_its_mode(package):
    files = {}
    for line in run("dpkg-deb", "-c", str(package)).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        assert owner == "root/root", line
        if not mode.startswith("d"):
            path, arrow, target = path.partition(" -> ")
            files[path[1:]] = mode + (arrow + target if arrow else "")
    assert files == EXPECTED


def test_control_has_the_conffiles_and_the_maintainer_scripts(package):
    info = run("dpkg-deb", "-I", str(package))
    listed = {name: star for star, name in re.findall(r"^\s+\d+ bytes,\s+\d+ lines\s+(\*?)\s+(\S+)", info, re.M)}
    # The scripts executable (the star), the list of conffiles not.
    assert {name: star for name, star in listed.items() if name != "md5sums"} == {
        "conffiles": "", "control": "", "postinst": "*", "prerm": "*", "postrm": "*"}, info
    control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", str(package)], check=True, capture_output=True).stdout
    listing = subprocess.run(["tar", "-xO", "./conffiles"], input=control, check=True, capture_output=True)
    assert listing.stdout.decode().splitlines() == CONFFILES


def git(*args):
    return run("git", "-C", SOURCE, *args, env=dict(os.environ, LC_ALL="C")).strip()


def is_checkout():
    return subprocess.run(["git", "-C", SOURCE, "rev-parse", "--show-toplevel"], capture_output=True,
                          text=True).stdout.strip() == os.path.realpath(SOURCE)


@pytest.mark.skipif(not is_checkout(), reason="the tree is not a git checkout")
def test_version_is_the_commits_and_the_front_page_shows_it(package, unpacked):
    commit = git("rev-parse", "--short=7", "HEAD")
    count = git("rev-list", "--count", "HEAD")
    version = run("dpkg-deb", "-f", str(package), "Version").strip()
    assert version == "0.1.0+%s.g%s" % (count, commit)
    assert os.path.basename(str(package)) == "noteva-test_%s_armhf.deb" % version
    app_version = git("log", "-1", "--abbrev=7", "--format=%h (%cd)", "--date=format:%b %d %Y")
    assert (app_version + "\0").encode() in (unpacked / "usr/bin/noteva-test").read_bytes()


@pytest.mark.skipif(not is_checkout(), reason="the tree is not a git checkout")
def test_a_later_commit_is_a_later_package_version(package, tmp_path):
    # The device build configured on a clone one commit on (configuring is where the version is made).
    clone = tmp_path / "clone"
    run("git", "clone", "-q", "--shared", "--no-checkout", SOURCE, str(clone))
    run("git", "-C", str(clone), "checkout", "-q", git("rev-parse", "HEAD"))
    identity = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org",
                    GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org")
    run("git", "-C", str(clone), "commit", "-q", "--allow-empty", "-m", "later", env=identity)
    later_build = tmp_path / "build"
    run("cmake", "-S", str(clone), "-B", str(later_build), "-DNOTEVA_WITHOUT_TOUCH_FIRMWARE=ON",
        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(str(clone), "cmake", "toolchain-armhf.cmake"))
    config = (later_build / "CPackConfig.cmake").read_text()
    later = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', config).group(1)
    version = run("dpkg-deb", "-f", str(package), "Version").strip()
    later_commit = run("git", "-C", str(clone), "rev-parse", "--short=7", "HEAD").strip()
    assert later.endswith(".g" + later_commit) and later != version
    assert subprocess.run(["dpkg", "--compare-versions", later, "gt", version]).returncode == 0


def test_description_says_whether_the_touch_firmware_is_in(package):
    cache = open(os.path.join(BUILD, "CMakeCache.txt")).read()
    firmware = re.search(r"^NOTEVA_TOUCH_FIRMWARE:FILEPATH=(.*)$", cache, re.M).group(1)
    description = run("dpkg-deb", "-f", str(package), "Description")
    lacks = "This build lacks the touch controller's firmware" in description
    assert lacks == (not firmware), description


def test_lintian_finds_no_error_and_no_warning(package, debug_package, tmp_path):
    # lintian takes a debug package by the usual name only.
    debug = tmp_path / os.path.basename(str(debug_package)).replace(".ddeb", ".deb")
    shutil.copy(str(debug_package), str(debug))
    for deb in (package, debug):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", str(deb)],
                                capture_output=True, text=True)
        hints = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        assert (result.returncode, hints) == (0, []), result.stdout + result.stderr


def test_making_the_package_again_gives_the_same_bytes(packages, tmp_path):
    # A second cpack run, later, into another folder: every time stamp and the order of the files are the
    # commit's, not the run's.
    again = cpack(tmp_path)
    for first, second in zip(packages, again):
        assert subprocess.run(["cmp", str(first), str(second)]).returncode == 0, first


def build_id(path):
    notes = run("readelf", "-n", str(path))
    return re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)


@pytest.mark.parametrize("program", PROGRAMS)
def test_programs_are_hardened_and_their_debug_symbols_are_in_the_dbgsym_package(
        unpacked, debug_package, tmp_path, program):
    path = str(unpacked / "usr/bin" / program)
    assert "Type:                              DYN" in run("readelf", "-h", path)  # position-independent
    assert "GNU_RELRO" in run("readelf", "-lW", path)
    dynamic = run("readelf", "-dW", path)
    assert re.search(r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\).*\bNOW\b", dynamic), dynamic
    symbols = run("readelf", "--dyn-syms", "-W", path)
    assert "__stack_chk_fail" in symbols
    assert re.search(r"__\w+_chk@", symbols), "no fortified libc call"
    # Stripped in the package; the debug file named by its build id carries the symbols and lines.
    sections = run("readelf", "-SW", path)
    assert ".debug_info" not in sections and ".symtab" not in sections
    debug_root = tmp_path / "debug"
    run("dpkg-deb", "-x", str(debug_package), str(debug_root))
    identity = build_id(path)
    debug_file = debug_root / "usr/lib/debug/.build-id" / identity[:2] / (identity[2:] + ".debug")
    assert build_id(debug_file) == identity
    assert ".debug_info" in run("readelf", "-SW", str(debug_file))


def test_debug_package_belongs_to_the_package(package, debug_package):
    fields = {k: run("dpkg-deb", "-f", str(debug_package), k).strip() for k in ("Package", "Depends", "Section")}
    version = run("dpkg-deb", "-f", str(package), "Version").strip()
    assert fields == {"Package": "noteva-test-dbgsym", "Depends": "noteva-test (= %s)" % version,
                      "Section": "debug"}


def test_every_package_named_in_the_relations_exists_for_the_device(package):
    # A misspelt or foreign package name would make apt refuse the package on the device.
    names = set()
    for field in ("Depends", "Recommends"):
        for alternatives in run("dpkg-deb", "-f", str(package), field).split(","):
            for name in alternatives.split("|"):
                names.add(name.split("(")[0].strip())
    assert "libubootenv-tool" in names and "wireless-tools" in names
    missing = [n for n in sorted(names)
               if subprocess.run(["apt-cache", "show", "--no-all-versions", n + ":armhf"],
                                 capture_output=True).returncode != 0]
    assert missing == []


def test_package_is_for_the_device(package):
    assert run("dpkg-deb", "-f", str(package), "Architecture").strip() == "armhf"


@pytest.mark.parametrize("program", PROGRAMS)
def test_programs_are_32_bit_arm_hard_float(unpacked, program):
    path = str(unpacked / "usr/bin" / program)
    description = run("file", "-b", path)
    assert description.startswith("ELF 32-bit LSB"), description
    assert "ARM, EABI5" in description, description
    # The hard-float ABI: its loader, and the flag in the ELF header.
    assert "interpreter /lib/ld-linux-armhf.so.3" in description, description
    assert "hard-float ABI" in run("readelf", "-h", path)


def test_systemd_accepts_the_service_unit(unpacked):
    # The unit is checked as installed, against systemd's own units (targets it is ordered with).
    shutil.copytree("/usr/lib/systemd/system", unpacked / "usr/lib/systemd/system", symlinks=True)
    result = subprocess.run(["systemd-analyze", "verify", "--root=" + str(unpacked), "noteva-test.service"],
                            capture_output=True, text=True)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")


# What each maintainer script asks of systemd and udev for each of dpkg's calls, on a running system (systemd
# and udev up) and in a chroot (neither): never an enable or a start, which are the device image's choice.
UNIT = "noteva-test.service"
RELOAD = ["systemctl --system daemon-reload"]
UDEV_RELOAD = ["udevadm control --reload-rules"]
INSTALLED = ["systemd-tmpfiles --create noteva-test.conf", "deb-systemd-helper update-state " + UNIT]
CONFIGURED = INSTALLED + RELOAD + UDEV_RELOAD + [
    "udevadm trigger --action=change --subsystem-match=graphics --subsystem-match=input"]
LIFECYCLE = [
    ("postinst", ["configure", ""], True, CONFIGURED),
    ("postinst", ["configure", "0.1.0+1.g0000000"], True, CONFIGURED + ["deb-systemd-invoke try-restart " + UNIT]),
    ("postinst", ["configure", "0.1.0+1.g0000000"], False, INSTALLED),
    ("prerm", ["remove"], True, ["deb-systemd-invoke stop " + UNIT]),
    ("prerm", ["remove"], False, []),
    ("prerm", ["upgrade", "0.1.0+9.g0000000"], True, []),
    ("postrm", ["remove"], True, ["deb-systemd-helper disable " + UNIT] + RELOAD + UDEV_RELOAD),
    ("postrm", ["remove"], False, ["deb-systemd-helper disable " + UNIT]),
    ("postrm", ["purge"], True, ["deb-systemd-helper purge " + UNIT]),
    ("postrm", ["upgrade", "0.1.0+9.g0000000"], True, []),
]
TOOLS = ["deb-systemd-helper", "deb-systemd-invoke", "systemctl", "udevadm", "systemd-tmpfiles"]


@pytest.fixture(scope="module")
def control(package, tmp_path_factory):
    folder = tmp_path_factory.mktemp("control")
    run("dpkg-deb", "-e", str(package), str(folder))
    return folder


@pytest.mark.parametrize("script,args,running,calls", LIFECYCLE,
                         ids=["%s %s%s" % (c[0], " ".join(c[1]), "" if c[2] else " in a chroot") for c in LIFECYCLE])
def test_maintainer_scripts_follow_the_service_through_its_lifecycle(control, tmp_path, script, args, running,
                                                                     calls):
    # Each tool a fake that records its call; /run a private one (a mount namespace of the test's own) that
    # says whether systemd and udev run.
    tools = tmp_path / "bin"
    tools.mkdir()
    log = tmp_path / "calls.log"
    for tool in TOOLS:
        (tools / tool).write_text('#!/bin/sh\necho "%s $*" >> %s\n' % (tool, log))
        (tools / tool).chmod(0o755)
    running_dirs = "mkdir -p /run/systemd/system /run/udev && " if running else ""
    result = subprocess.run(
        ["unshare", "--mount", "sh", "-c",
         'mount -t tmpfs none /run && %sPATH="$0:$PATH" exec "$@"' % running_dirs, str(tools),
         str(control / script)] + args, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert (log.read_text().splitlines() if log.exists() else []) == calls


def test_unit_is_hardened_only_where_the_program_can_work(unpacked):
    unit = configparser.ConfigParser(strict=False, interpolation=None)
    unit.optionxform = str
    unit.read(str(unpacked / "lib/systemd/system/noteva-test.service"))
    service = unit["Service"]
    switched_on = ("NoNewPrivileges", "LockPersonality", "RestrictRealtime", "RestrictSUIDSGID", "RestrictNamespaces")
    assert {key: service.get(key) for key in switched_on} == {key: "yes" for key in switched_on}
    assert service.get("SystemCallArchitectures") == "native"
    dropped = service.get("CapabilityBoundingSet", "")
    assert dropped.startswith("~") and set(dropped[1:].split()) >= {
        "CAP_AUDIT_CONTROL", "CAP_AUDIT_READ", "CAP_AUDIT_WRITE", "CAP_MAC_ADMIN", "CAP_MAC_OVERRIDE",
        "CAP_LEASE", "CAP_BPF", "CAP_LINUX_IMMUTABLE"}
    # The hand-over writes /boot, /lib and the boot loader's files, the clock page the system clock, the
    # tests sysfs and the devices; the report goes to the shared /tmp; QML's JIT writes code.
    forbidden = [key for key in service if key.startswith("ProtectKernel") or key in (
        "ProtectSystem", "ProtectClock", "PrivateDevices", "PrivateTmp", "MemoryDenyWriteExecute", "UMask")]
    assert forbidden == []
