"""The factory's sequences end to end, each on a fresh emulated device, driven only by touches, a barcode scanner's
key stream, the keys and the emulated hardware, against real peers: the report goes to pyftpdlib, the clock page
asks chronyd, and the PC on the USB link fetches the report and the power log from the device's log server with
curl. CTest runs each case in a network namespace of its own (`unshare -n`)."""
import json
import re

import pytest

from conftest import wait_for
from e2e_panel import Reader
from emuroot import Root
from factory_flow import IDENTITY, OK_COLUMN, Flow, leave_clock_page, pass_not_good, pass_ok, prepare_root, tap_button, upload, \
    watchdog_cycle
from netpages import LOG, internet_times, stored
from peers import FTP_PASSWORD, add_usb0, curl, own_namespace, remove_usb0, split, start_chronyd, \
    start_ftp_server
from test_pages_e2e import stored_list
from test_record import RECORD, check_durations, check_given, check_measurements, lines, validate
from test_ui_e2e import FINISH, FRONT_BUTTONS, MAINTAIN_EXIT, SETTINGS, SHUTDOWN, Device, centre, \
    is_button

WIFI_PASSPHRASE = "QX2931QX2931"       # the emulated root's deployment default
REPORT_DIR = "/tmp/"
POWER_LOG = "/home/root/powerlog.csv"
# Per sequence: the pages the operator judges "Not good", and how the device leaves the line.
SEQUENCES = {
    "PCBA main board": ({"keys"}, "hand-over"),
    "PCBA key board": ({"chargesource"}, "shutdown"),
    "Device": ({"touchscreen"}, "hand-over"),
    "Critical parts": ({"digitizer"}, "shutdown"),
}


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


@pytest.fixture
def ftp_folder(tmp_path):
    ftp, folder = start_ftp_server(tmp_path / "ftp")
    ntp = start_chronyd(tmp_path)
    yield folder
    ftp.stop()
    ntp.stop()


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


def is_front(device):
    return is_button(device.panel(), FRONT_BUTTONS[0])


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


def check_power_log(root):
    before = root.read_bytes(POWER_LOG)
    _, served = split(curl("/powerlog.csv"))
    assert served.startswith(before) and root.read_bytes(POWER_LOG).startswith(served)
    assert served.startswith(b"Timestamp,IsCharging,")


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


def leave_the_line(device, ending):
    root = device.root
    if ending == "hand-over":
        device.tap(*centre(SETTINGS))
        assert device.tap_and_leave(*centre(FINISH)) == 0
        calls = root.calls()
        assert ["/bin/systemctl", "disable", "noteva-test"] in calls
    else:
        assert device.tap_and_leave(*centre(SHUTDOWN)) == 0
    assert root.calls()[-1] == ["/sbin/poweroff"]


# The sequences' names in the record.
RECORDED_AS = {"PCBA main board": "pcbaMain", "PCBA key board": "pcbaKeys", "Device": "device",
               "Critical parts": "critical"}


@pytest.mark.parametrize("title", list(SEQUENCES))
def test_sequence(title, root, start_app, ftp_folder):
    not_good, ending = SEQUENCES[title]
    device = Device(root, start_app)
    uploads = Uploads(ftp_folder)
    flow = Flow(device, lambda *shot: None, drivers={"wifi": uploads.wifi_page}, not_good=not_good)
    assert flow.sequence(title), flow.failed
    assert not flow.unknown
    pages = dict((t, p) for t, _, p in flow.lists["sequences"])[title]
    if "wifi" not in pages:
        # The report goes up from the maintenance list's Wi-Fi page.
        assert flow.maintenance(["wifi"], {"wifi": uploads.wifi_page}), flow.failed
    assert len(uploads.done) == 1

    identity = {"serialnumbers": ("DeviceSN", "PcbaSN", "BatteryID"), "serialnumbersotg": ("PcbaSN",)}
    entered = sum((identity.get(p, ()) for p in pages), ())
    for key in entered:
        assert stored(root, key) == IDENTITY[key]
    ok, failed = check_verdicts(root, dict(flow.given, wifi="ok"))
    assert set(flow.given) <= set(pages) | {"wifi"}
    assert not_good <= set(failed)
    check_report(root, ok, failed, entered)
    record = check_record(root, dict(flow.given, wifi="ok"), RECORDED_AS[title])
    # The self-judging pages are in the record too, with their figures.
    tests = {line["test"] for line in record if line["sequence"] and line["sequence"]["name"] == RECORDED_AS[title]}
    assert tests >= set(flow.given) - {"wifi"} | ({"battery standby"} if "battery" in pages else set()) | \
        ({"temperature"} if "temperature" in pages else set()), tests
    check_power_log(root)
    check_no_password(root, device)
    leave_the_line(device, ending)


def test_maintenance_list(root, start_app, ftp_folder):
    """Every page of the list opened and left, a test judged twice (the later verdict holds), the clock page's
    internet time from chronyd, and the upload."""
    device = Device(root, start_app)
    uploads = Uploads(ftp_folder)
    reader = Reader(root, 40)

    def clock_page(device, shot):
        def shows_a_received_time():
            panel = device.panel()
            return any(reader.find(panel, (60, 230, 1344, 345), "Internet time: " + t)
                       for t in internet_times(root)[-3:])
        wait_for(shows_a_received_time, 30, "the internet time from the server", device.app.describe)
        leave_clock_page(device, shot)

    flow = Flow(device, lambda *shot: None)
    assert flow.maintenance(drivers={"keys": pass_not_good, "core": pass_ok, "rtc": clock_page}), flow.failed
    given = dict(flow.given)
    assert flow.maintenance(["keys", "wifi"], {"keys": pass_ok, "wifi": uploads.wifi_page}), flow.failed
    given.update(flow.given)
    assert given == {"keys": "ok", "core": "ok", "wifi": "ok"}

    ok, failed = check_verdicts(root, given)
    check_report(root, ok, failed, ())
    record = check_record(root, given)
    # The later verdict on the keys page holds; the list's pages count as one sequence, each at its place.
    keys = [line for line in record if line["test"] == "keys"]
    assert [line["verdict"] for line in keys] == ["fail", "pass"]
    assert {line["sequence"]["name"] for line in keys} == {"maintain"}
    assert keys[0]["sequence"]["position"] == flow.lists["maintain"].index("keys")
    core = [line for line in record if line["test"] == "core"]
    assert core[-1]["measurements"] == [dict(name="boot memory test", value="OK", unit="")], core
    check_power_log(root)
    check_no_password(root, device)
    if not is_front(device):
        device.tap(*centre(MAINTAIN_EXIT))
    leave_the_line(device, "shutdown")
