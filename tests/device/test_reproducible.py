"""The device build made a second time from the same commit, by scripts/build-device in a folder of its own and
without a compiler cache: the package and its -dbgsym package are the same bytes as this build's."""
import glob
import os
import re
import subprocess

BUILD = os.environ["NOTEVA_BUILD_DIR"]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def packages(folder):
    return sorted(glob.glob(os.path.join(folder, "noteva-test_*_armhf.deb")) +
                  glob.glob(os.path.join(folder, "noteva-test-dbgsym_*_armhf.ddeb")))


def test_a_second_build_of_the_commit_gives_the_same_packages(tmp_path):
    ours = packages(BUILD)
    assert len(ours) == 2, "scripts/build-device makes the packages this test compares: %s" % ours
    cache = open(os.path.join(BUILD, "CMakeCache.txt")).read()
    firmware = re.search(r"^NOTEVA_TOUCH_FIRMWARE:FILEPATH=(.*)$", cache, re.M).group(1)
    choice = ["--touch-firmware", firmware] if firmware else ["--without-touch-firmware"]
    again = tmp_path / "build"
    env = dict(os.environ, CCACHE_DISABLE="1")
    for name in ("CMAKE_C_COMPILER_LAUNCHER", "CMAKE_CXX_COMPILER_LAUNCHER", "NOTEVA_BUILD_DIR"):
        env.pop(name, None)
    result = subprocess.run([os.path.join(SOURCE, "scripts", "build-device"), "--build-dir", str(again)] + choice,
                            env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    theirs = packages(str(again))
    assert [os.path.basename(p) for p in theirs] == [os.path.basename(p) for p in ours]
    for first, second in zip(ours, theirs):
        assert subprocess.run(["cmp", first, second]).returncode == 0, os.path.basename(first)
