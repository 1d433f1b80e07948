"""The device package made by cpack from the armhf build (scripts/build-device builds what it holds)."""
import os
import shutil
import subprocess

import pytest

BUILD = os.environ["NOTEVA_BUILD_DIR"]
PROGRAMS = ["noteva-test", "touchplot", "pageflip"]
FONTS = ["Liberation%s-%s.ttf" % (family, style)
         for family in ("Mono", "Sans") for style in ("Regular", "Bold", "Italic", "BoldItalic")]
PICTURES = ["starting", "crashed", "poweroff", "batteryempty"] + ["page-%d" % n for n in range(5)]

# Every file of the package at its device path, with its mode.
EXPECTED = {
    **{"/usr/bin/" + p: "-rwxr-xr-x" for p in PROGRAMS},
    **{"/usr/share/misc/%s.png" % p: "-rw-r--r--" for p in PICTURES},
    **{"/usr/share/fonts/ttf/" + f: "-rw-r--r--" for f in FONTS},
    "/system/etc/eksdk.ini": "-rw-r--r--",
    # Factory network credentials: readable by root only.
    "/etc/noteva-test/defaults.ini": "-rw-------",
    "/lib/systemd/system/noteva-test.service": "-rw-r--r--",
    "/lib/udev/rules.d/70-noteva-test.rules": "-rw-r--r--",
    "/usr/share/doc/noteva-test/copyright.fonts-liberation": "-rw-r--r--",
    "/usr/share/doc/noteva-test/copyright.fonts-dejavu-core": "-rw-r--r--",
    "/usr/share/doc/noteva-test/sdk-fonts.md": "-rw-r--r--",
}


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    out = tmp_path_factory.mktemp("package")
    run(os.environ["NOTEVA_CPACK"], "-G", "DEB", "-B", str(out), "--config",
        os.path.join(BUILD, "CPackConfig.cmake"), cwd=BUILD)
    debs = list(out.glob("*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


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
            files[path[1:]] = mode
    assert files == EXPECTED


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
