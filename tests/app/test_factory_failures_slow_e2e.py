"""What goes wrong on the line, end to end on a fresh emulated device against the real peers: a Wi-Fi network that
never comes up, an FTP server that refuses the login, a USB stick that loses what was written to it, a battery that
empties in the middle of a sequence and a crash in the middle of a page. Each run ends as an operator expects it
to, with every verdict recorded before kept. CTest runs the module in a network namespace of its own."""
import signal

import pytest

from conftest import wait_for
from e2e_device import FRONT_BUTTONS, Device, is_button, stored_list
from factory_checks import REPORT_DIR, Uploads, check_no_password, check_record, check_report, check_verdicts, \
    network, report_name, root  # noqa: F401  (the module's network and its scanner root)
from factory_flow import NOT_GOOD_COLUMN, Flow, pass_not_good, tap_button, upload, watchdog_cycle
from peers import FTP_PASSWORD, start_chronyd, start_ftp_server
from pictures import shows
from record_checks import lines


@pytest.fixture
def peers(tmp_path):
    """The time server, and an FTP server whose password the test chooses (the device's by default)."""
    started = [start_chronyd(tmp_path)]

    def ftp(password=FTP_PASSWORD):
        server, folder = start_ftp_server(tmp_path / "ftp", password=password)
        started.append(server)
        return folder
    yield ftp
    for server in started:
        server.stop()


def recorded(root):
    return stored_list(root, "oktests"), stored_list(root, "failedtests")


def failed_upload(root, start_app, answer):
    """The watchdog cycle and an upload from the maintenance list's Wi-Fi page that ends with `answer`; the
    operator then judges the page "Not good". The report stays on the device and the PC can still fetch it."""
    device = Device(root, start_app)
    flow = Flow(device, lambda *shot: None)

    def wifi(device, shot):
        watchdog_cycle(device)
        assert upload(device) == answer
        tap_button(device, NOT_GOOD_COLUMN)
        return "failed"
    assert flow.maintenance(["wifi"], {"wifi": wifi}), flow.failed
    ok, failed = check_verdicts(root, {"wifi": "failed"})
    check_report(root, ok, failed, ())
    check_record(root, {"wifi": "failed"})
    assert root.exists(REPORT_DIR + report_name(root))
    check_no_password(root, device)
    return device


def test_wifi_network_that_never_comes_up(root, start_app, peers):
    folder = peers()
    root.set_wifi_network(None)
    root.set_wifi(associated=False)
    failed_upload(root, start_app, "FAILED: Unable to establish connection")
    assert list(folder.iterdir()) == []


def test_ftp_server_that_refuses_the_login(root, start_app, peers):
    folder = peers(password="not the device's")
    device = failed_upload(root, start_app, "Failed to upload:")
    assert list(folder.iterdir()) == []
    assert "Failed to upload:" in root.read("/home/root/log.txt")
    assert device.app.process.poll() is None


def test_usb_stick_that_loses_its_data(root, start_app, peers):
    """The key-board sequence with a stick that gives back at unmount what it held before: the page says the copy
    failed and records it, the operator agrees, and the sequence goes on to its end."""
    peers()
    device = Device(root, start_app)

    def otg(device, shot):
        root.insert_usb_stick("sda1", kind="loses-writes")
        wait_for(lambda: "otg" in recorded(root)[1], 30, "the USB host test's own verdict", device.app.describe)
        return pass_not_good(device, shot)
    flow = Flow(device, lambda *shot: None, drivers={"otg": otg})
    assert flow.sequence("PCBA key board"), flow.failed
    ok, failed = recorded(root)
    assert "otg" in failed and "otg" not in ok
    assert {"chargesource", "disablecharger", "keys"} <= set(ok)
    # The page's own verdict on the copy, then the operator's.
    otg = [(line["verdict"], line["measurements"]) for line in lines(root) if line["test"] == "otg"]
    copy = [dict(name="file copy to the USB disk", value=False, unit="")]
    assert otg == [("fail", copy), ("fail", copy)], otg


def test_battery_that_empties_mid_sequence(root, start_app, peers):
    """The battery runs down to 3 % while the key-board sequence waits on its keys page: the device says its battery
    is empty and powers off. Charged again, it starts with every verdict given before, and the PC's report shows
    them."""
    peers()
    device = Device(root, start_app)

    def keys(device, shot):
        root.set_charger(None)
        root.set_battery(3, charging=False)
        assert device.app.wait(60) == 0
        raise AssertionError("powered off")
    flow = Flow(device, lambda *shot: None, drivers={"keys": keys})
    assert not flow.sequence("PCBA key board")
    assert flow.failed == [("keys", "PCBA key board", "powered off")]
    assert shows(root, "/usr/share/misc/batteryempty.png")
    assert root.calls()[-1] == ["/sbin/poweroff"]
    ok, failed = recorded(root)
    assert {"chargesource", "disablecharger", "otg"} <= set(ok + failed)
    assert "keys" not in ok + failed

    before = lines(root)
    assert {line["test"] for line in before} >= {"chargesource", "disablecharger", "otg"}

    root.set_charger("USB")
    root.set_battery(80, charging=True)
    device.restart()
    check_report(root, ok, failed, ())
    # Charged again, the next start appends after every line the power-off left.
    wait_for(lambda: len(lines(root)) > len(before), what="the next start's line")
    assert lines(root)[:len(before)] == before
    assert lines(root)[-1]["boot"]["number"] == before[-1]["boot"]["number"] + 1


def test_crash_in_the_middle_of_a_page(root, start_app, peers):
    """A fault signal while the keys page waits: the program starts again on its own, on the front page, with the
    verdicts given before kept; the operator runs the sequence again to its end and uploads the report."""
    folder = peers()
    device = Device(root, start_app)

    def keys(device, shot):
        requests_before = len(root.requests())
        device.app.crash(signal.SIGSEGV)
        wait_for(lambda: device.app.cmdline() == [device.app.path, "-havecrashed"], what="the relaunch",
                 detail=device.app.describe)
        device.app.wait_started(requests_before)
        raise AssertionError("crashed on purpose")
    flow = Flow(device, lambda *shot: None, drivers={"keys": keys})
    assert not flow.sequence("PCBA key board")
    assert flow.failed == [("keys", "PCBA key board", "crashed on purpose")]
    assert is_button(device.panel(), FRONT_BUTTONS[0])
    ok, failed = recorded(root)
    assert {"chargesource", "disablecharger", "otg"} <= set(ok + failed)
    assert "keys" not in ok + failed

    flow = Flow(device, lambda *shot: None)
    assert flow.sequence("PCBA key board"), flow.failed
    assert "keys" in recorded(root)[0]

    uploads = Uploads(folder)
    assert flow.maintenance(["wifi"], {"wifi": uploads.wifi_page}), flow.failed
    assert [name for name, _, _ in uploads.done] == [report_name(root)]
    ok, failed = check_verdicts(root, {"keys": "ok", "wifi": "ok"})
    check_report(root, ok, failed, ())
    record = check_record(root, {"keys": "ok", "wifi": "ok"}, "pcbaKeys")
    relaunched = {line["boot"]["number"] for line in record if line["boot"]["start"] == "crash relaunch"}
    assert [line["boot"]["number"] for line in record if line["test"] == "keys"] == sorted(relaunched)
