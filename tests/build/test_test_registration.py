"""Every test of this build as ctest lists it: those on the emulated device get the whole preload environment,
sanitizer options are added to the run's own (CI's), never put in their place, and the slow ones start first."""
import json
import os
import subprocess

import pytest

SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


@pytest.fixture(scope="module")
def tests():
    listing = subprocess.run([os.environ["NOTEVA_CTEST"], "--show-only=json-v1"], cwd=os.environ["NOTEVA_BUILD_DIR"],
                             check=True, capture_output=True, text=True).stdout
    found = {test["name"]: {p["name"]: p["value"] for p in test.get("properties", [])}
             for test in json.loads(listing)["tests"]}
    assert "build.test_registration" in found
    return found


def entries(properties, name):
    value = properties.get(name, [])
    return [value] if isinstance(value, str) else value


def test_no_test_replaces_the_sanitizer_options_of_the_run(tests):
    replaced = {name: entry for name, properties in tests.items() for entry in entries(properties, "ENVIRONMENT")
                if entry.split("=", 1)[0] in SANITIZER_OPTIONS}
    assert replaced == {}
    modified = {name: entry for name, properties in tests.items()
                for entry in entries(properties, "ENVIRONMENT_MODIFICATION")
                if entry.split("=", 1)[0] in SANITIZER_OPTIONS and not entry.split("=", 1)[1].startswith("string_append:")}
    assert modified == {}


def test_a_preloaded_test_has_the_whole_preload_environment(tests):
    preload = "LD_PRELOAD=" + os.path.join(os.environ["NOTEVA_BUILD_DIR"], "emulator", "ioctl", "libemulator_ioctl.so")
    preloaded = {name: properties for name, properties in tests.items()
                 if preload in entries(properties, "ENVIRONMENT")}
    assert len(preloaded) > 1
    missing = {}
    for name, properties in preloaded.items():
        if "NOTEVA_BUILD_DIR=" + os.environ["NOTEVA_BUILD_DIR"] not in entries(properties, "ENVIRONMENT"):
            missing[name] = "NOTEVA_BUILD_DIR"
        if not any(entry.startswith("ASAN_OPTIONS=string_append::verify_asan_link_order=0")
                   for entry in entries(properties, "ENVIRONMENT_MODIFICATION")):
            missing[name] = "ASAN_OPTIONS"
    assert missing == {}


def test_slow_tests_start_first(tests):
    slow = {name: properties.get("COST", 0) for name, properties in tests.items() if name.endswith("_slow")}
    others = max(properties.get("COST", 0) for name, properties in tests.items() if not name.endswith("_slow"))
    assert slow
    assert {name: cost for name, cost in slow.items() if cost <= others} == {}
