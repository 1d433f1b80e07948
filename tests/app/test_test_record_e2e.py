"""The test record of the real program: a power cut between a line's write and its sync, a torn line after it,
and the boots that follow; a crash relaunch is a boot of its own kind. Every record here meets the schema."""
import os

import pytest

from conftest import wait_for
from e2e_device import crash_and_wait_relaunched
from record_checks import RECORD, lines, validate


def boots(root):
    return [(line["test"], line["boot"]["number"], line["boot"]["start"]) for line in lines(root)]


def test_power_cut_between_write_and_sync(root, start_app, monkeypatch):
    # The first sync of the record (the start's memory verdict) kills the program, as pulling the battery there
    # would; the line was written whole before it.
    monkeypatch.setenv("LD_PRELOAD", os.environ["NOTEVA_KILLATSYNC"])
    monkeypatch.setenv("KILL_AT_SYNC_OF", ".jsonl")
    cut = start_app()
    assert cut.wait() == -9
    assert boots(root) == [("ddr", 1, "power on")]
    monkeypatch.delenv("LD_PRELOAD")
    monkeypatch.delenv("KILL_AT_SYNC_OF")

    # A power cut in the middle of the next write leaves the start of a line.
    whole = root.read_bytes(RECORD)
    with open(root.host_path(RECORD), "ab") as f:
        f.write(b'{"boot":{"number":2,"start":"power on"},"judged":"2027-01-0')
    assert boots(root) == [("ddr", 1, "power on")]

    app = start_app()
    app.wait_started()
    wait_for(lambda: len(lines(root)) == 2, what="the next start's line")
    assert boots(root) == [("ddr", 1, "power on"), ("ddr", 2, "power on")]
    after = root.read_bytes(RECORD)
    assert after.startswith(whole) and after.count(b"\n") == 2
    assert "a torn last line of 59 bytes is cut off" in root.read("/home/root/log.txt")
    validate(lines(root))


def test_crash_relaunch_is_a_boot_of_its_own(root, start_app):
    app = start_app()
    app.wait_started()
    crash_and_wait_relaunched(app)
    wait_for(lambda: len(lines(root)) == 2, what="the relaunch's line")
    assert boots(root) == [("ddr", 1, "power on"), ("ddr", 2, "crash relaunch")]
    record = validate(lines(root))
    assert record[0]["version"] == record[1]["version"] != "unknown"
    assert record[0]["page"] is None and record[0]["sequence"] is None
