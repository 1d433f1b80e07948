"""What a factory run leaves for the line to check, shared by the end-to-end tests of the sequences and of what goes
wrong on the line: the verdicts stored, the report and the test record as the PC on the USB link fetches them and
as the FTP server receives them, and no password written anywhere. Their tests run in a network namespace of
their own, with "usb0" made once per module and a root with a barcode scanner."""
import json
import re

import pytest

from e2e_device import stored_list
from emuroot import Root
from factory_flow import IDENTITY, OK_COLUMN, prepare_root, tap_button, upload, watchdog_cycle
from netpages import LOG, stored
from peers import FTP_PASSWORD, add_usb0, curl, own_namespace, remove_usb0, split
from record_checks import RECORD, check_durations, check_given, check_measurements, lines, validate

WIFI_PASSPHRASE = "QX2931QX2931"       # the emulated root's deployment default
REPORT_DIR = "/tmp/"


@pytest.fixture(scope="module", autouse=True)
def network():
    own_namespace()
    add_usb0()
    yield
    remove_usb0()


@pytest.fixture
def root(tmp_path):
    r = Root(tmp_path / "root", scanner=True)
    prepare_root(r)
    yield r
    # Whatever the run did, its test record meets the schema.
    validate(lines(r))
    r.close()


def report_name(root):
    """The report's file name for the Device SN stored now (the tests' serial numbers are safe as they stand)."""
    return "result-SN%s.txt" % (stored(root, "DeviceSN") or "")


def report_lines(report):
    """The report's lines as (label, value), the separator as None; every line ends with CR LF. Identity labels
    hold no colon; a verdict's label may (its result text), its value is "Pass" or "Fail"."""
    assert report.endswith("\r\n"), report
    lines = []
    for line in report[:-2].split("\r\n"):
        if not line:
            lines.append(None)
            continue
        match = re.match(r"^(.*): +(Pass|Fail)$" if None in lines else r"^([^:]*): +(.*)$", line)
        assert match, line
        lines.append(match.groups())
    return lines


def without_clock(report):
    return re.sub(r"^RTC time: +\d\d:\d\d:\d\d \d\d\.\d\d\.\d{4}\r$", "RTC time", report, flags=re.M)


def served_record():
    headers, body = split(curl("/record.json"))
    assert b"Content-Type: application/json" in headers, headers
    return validate(json.loads(body))


class Uploads:
    """The Wi-Fi page's watchdog cycle and upload, with what the PC read from the log server just before."""

    def __init__(self, folder):
        self.folder = folder
        self.done = []

    def wifi_page(self, device, shot):
        watchdog_cycle(device)
        root = device.root
        after_reboot = [line for line in lines(root) if line["boot"]["start"] == "watchdog reboot"]
        assert after_reboot and {line["test"] for line in after_reboot} >= {"ddr", "wdog"}, after_reboot
        # The page comes back in the sequence it was left in, at its place.
        back = [line for line in after_reboot if line["page"] == "wifi"]
        assert back and all(line["sequence"] and line["sequence"]["position"] >= 0 for line in back), back
        name = report_name(root)
        _, served = split(curl("/" + name))
        record_before = served_record()
        assert upload(device) == "Upload OK"
        uploaded = (self.folder / name).read_bytes()
        self.done.append((name, served, uploaded))
        # The upload sends the report file as written; the page served a moment before is the same report.
        assert uploaded == root.read_bytes(REPORT_DIR + name)
        assert without_clock(uploaded.decode()) == without_clock(served.decode())
        # The record beside it, as the PC read it a moment before; the upload's own verdict comes after it.
        record = validate(json.loads((self.folder / name.replace(".txt", ".json")).read_bytes()))
        assert record == record_before
        record_after = served_record()
        assert record_after[:len(record)] == record
        assert [line["test"] for line in record_after[len(record):]] == ["wifi"]
        tap_button(device, OK_COLUMN)
        return "ok"


def check_verdicts(root, given):
    ok, failed = stored_list(root, "oktests"), stored_list(root, "failedtests")
    assert not set(ok) & set(failed)
    for page, verdict in given.items():
        assert page in (ok if verdict == "ok" else failed), (page, verdict, ok, failed)
    assert "wdog" in ok
    return ok, failed


def check_report(root, ok, failed, identity):
    """The report as the PC fetches it at the end: the identity entered and every verdict, in the store's order."""
    name = report_name(root)
    _, report = split(curl("/" + name))
    lines = report_lines(report.decode())
    separator = lines.index(None)
    head = dict(lines[:separator])
    assert head["Model"] == "QX2931"
    for label, key in (("Device SN", "DeviceSN"), ("PCBA SN", "PcbaSN"), ("Battery ID", "BatteryID")):
        if key in identity:
            assert head[label] == IDENTITY[key], (label, head)
    assert head["EPD ID"] == IDENTITY["EpdID"]
    verdicts = [(label.split(", ")[0], value) for label, value in lines[separator + 1:-1]]
    assert verdicts == [(n, "Fail") for n in failed] + [(n, "Pass") for n in ok]
    assert lines[-1] == ("Test result", "Fail" if failed else "Pass")
    return report


def check_record(root, given, sequence=None):
    """The record as the PC fetches it at the end: every line the device holds, each verdict the operator gave
    with the figures and limits it was judged on, and a sequence's pages one after another."""
    record = served_record()
    assert record == lines(root)
    check_given(record, given)
    # The operator's verdict on the Wi-Fi page has the level the page showed.
    assert all(line["measurements"][0]["name"] == "signal strength" for line in record
               if line["page"] == "wifi" and line["test"] == "wifi" and line["result"].endswith(" dB"))
    check_measurements(record)
    if sequence:
        check_durations(record, sequence)
    limits = {m["name"]: (m.get("low"), m.get("high")) for line in record for m in line["measurements"]}
    for name, stored_limits in (("SoC temperature lowest", (19, None)), ("SoC temperature highest", (None, 25)),
                                ("average current", (100, 200))):
        if name in limits:
            assert limits[name] == stored_limits, (name, limits[name])
    return record


def check_no_password(root, device):
    texts = {"log.txt": root.read(LOG), "calls.log": root.read(".emulator/calls.log"), "record": root.read(RECORD)}
    if root.exists("/home/root/log.txt.old"):
        texts["log.txt.old"] = root.read("/home/root/log.txt.old")
    for i, run in enumerate(device.runs):
        texts["console of run %d" % i] = "\n".join(run.output())
    for where, text in texts.items():
        for secret in (FTP_PASSWORD, WIFI_PASSPHRASE):
            assert secret not in text, (secret, where)
