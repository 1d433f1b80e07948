"""The factory's sequences end to end, each on a fresh emulated device, driven only by touches, a barcode scanner's
key stream, the keys and the emulated hardware, against real peers: the report goes to pyftpdlib, the clock page
asks chronyd, and the PC on the USB link fetches the report and the power log from the device's log server with
curl. CTest runs each case in a network namespace of its own (`unshare -n`)."""
import pytest

from conftest import wait_for
from e2e_device import FINISH, FRONT_BUTTONS, MAINTAIN_EXIT, SETTINGS, SHUTDOWN, Device, centre, is_button
from e2e_panel import Reader
from factory_checks import Uploads, check_no_password, check_record, check_report, check_verdicts, \
    network, root  # noqa: F401  (the module's network and its scanner root)
from factory_flow import IDENTITY, Flow, leave_clock_page, pass_not_good, pass_ok
from netpages import internet_times, stored
from peers import curl, split, start_chronyd, start_ftp_server

POWER_LOG = "/home/root/powerlog.csv"
# Per sequence: the pages the operator judges "Not good", and how the device leaves the line.
SEQUENCES = {
    "PCBA main board": ({"keys"}, "hand-over"),
    "PCBA key board": ({"chargesource"}, "shutdown"),
    "Device": ({"touchscreen"}, "hand-over"),
    "Critical parts": ({"digitizer"}, "shutdown"),
}


@pytest.fixture
def ftp_folder(tmp_path):
    ftp, folder = start_ftp_server(tmp_path / "ftp")
    ntp = start_chronyd(tmp_path)
    yield folder
    ftp.stop()
    ntp.stop()


def is_front(device):
    return is_button(device.panel(), FRONT_BUTTONS[0])


def check_power_log(root):
    before = root.read_bytes(POWER_LOG)
    _, served = split(curl("/powerlog.csv"))
    assert served.startswith(before) and root.read_bytes(POWER_LOG).startswith(served)
    assert served.startswith(b"Timestamp,IsCharging,")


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
