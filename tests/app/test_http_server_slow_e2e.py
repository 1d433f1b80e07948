"""The log server on the USB network link, asked by real HTTP clients: curl byte for byte, a headless browser
running the page's script, and hostile clients (idle connections, oversized requests, a wrk burst).

The whole test process runs in a network namespace of its own (CTest starts it under `unshare -n`), where each
test makes "usb0" itself: a veth pair, the device's end 10.11.99.1, the PC's end 10.11.99.2."""
import html
import json
import os
import re
import select
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import wait_for
from e2e_device import SETTINGS_FILE, Device, open_from_maintenance, stored_list
from peers import DEVICE_ADDRESS, add_usb0, curl, ip, remove_usb0, split

CAPACITY = "/sys/class/power_supply/bq27441/capacity"
POWER_LOG = "/home/root/powerlog.csv"
TEMPLATE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "html", "index.tpl")
NO_ADDRESS_WARNING = "No IPv4 address on usb0"
BASE = "http://%s" % DEVICE_ADDRESS


def _interfaces():
    """The network interfaces of this process's namespace."""
    with open("/proc/net/dev") as f:
        return {line.split(":")[0].strip() for line in f.readlines()[2:]}


# Interfaces are made and removed here: only in a fresh namespace, never beside the host's own interfaces.
if not _interfaces() <= {"lo"}:
    pytest.skip("needs a network namespace of its own (run under unshare -n as root)", allow_module_level=True)


@pytest.fixture(autouse=True)
def loopback():
    ip("link", "set", "lo", "up")


@pytest.fixture
def usb0():
    add_usb0()
    yield
    remove_usb0()


def listeners_on_port_80():
    """Every address with a TCP socket listening on port 80 in this namespace, IPv4 and IPv6."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, port = local.split(":")
                if state == "0A" and int(port, 16) == 80:
                    found.append(address)
    return found


def connections_to_port_80():
    """The number of connected TCP sockets in this namespace whose peer is port 80: the clients' ends."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                remote, state = line.split()[2], line.split()[3]
                count += state == "01" and int(remote.split(":")[1], 16) == 80
    return count


def ipv4_hex(address):
    return "%08X" % int.from_bytes(socket.inet_aton(address), "little")


def serving():
    return listeners_on_port_80() == [ipv4_hex(DEVICE_ADDRESS)]


DATE = re.compile(rb"\r\nDate: [A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT")


def head_without_date(head):
    """The header block with its one Date header (checked for form) taken out."""
    assert len(DATE.findall(head)) == 1, head
    return DATE.sub(b"", head)


def expected_head(status, length, *headers):
    lines = [b"HTTP/1.1 " + status] + [name + b": " + value for name, value in headers]
    return b"\r\n".join(lines + [b"Content-Length: %d" % length])


def index_page(report, filename):
    """The page as the operator's PC must receive it: the template with escaped values, in ISO-8859-1."""
    with open(TEMPLATE, encoding="utf-8") as f:
        page = f.read()
    for name, value in (("logfile", report), ("logfilename", filename), ("serveraddress", DEVICE_ADDRESS)):
        page = page.replace("{%s}" % name, html.escape(value, quote=True).replace("&#x27;", "&#39;"))
    return page.encode("latin-1", "xmlcharrefreplace")


def start_device(root, start_app, **settings):
    text = "[General]\n" + "".join("%s=%s\n" % kv for kv in settings.items())
    root.write(SETTINGS_FILE, text)
    os.chmod(root.host_path(SETTINGS_FILE), 0o600)
    root.set_gauge(capacity=87)
    return Device(root, start_app)


def log_count(root, text):
    return root.read("/home/root/log.txt").count(text)


def test_routes_byte_for_byte(root, start_app, usb0):
    # The operator's texts reach the report: here through a reading the temperature page records.
    root.set_temperatures(pmic="<b>41</b>&'")
    device = start_device(root, start_app, DeviceSN="A1", TempTestTime=1)
    wait_for(serving, what="the server on usb0", detail=device.app.describe)

    # A verdict recorded a moment before is in the report.
    open_from_maintenance(device, "temperature")
    wait_for(lambda: "temperature" in stored_list(root, "oktests") + stored_list(root, "failedtests"),
             what="the verdict", detail=lambda: root.read(SETTINGS_FILE))
    report_response = curl("/result-SNA1.txt")
    head, report = split(report_response)
    assert head_without_date(head) == expected_head(
        b"200 OK", len(report), (b"Content-Type", b"text/plain"),
        (b"Content-Disposition", b"attachment; filename='result-SNA1.txt'")), head
    text = report.decode("utf-8")
    assert re.search(r"^temperature, <b>41</b>&'\u00b0C: +(Pass|Fail)\r$", text, re.M), text
    assert re.search(r"^Device SN: +A1\r$", text, re.M), text

    # The page shows the same report; its clock line may have moved on by a second in between.
    def page_matches():
        head, page = split(curl("/"))
        _, report = split(curl("/result-SNA1.txt"))
        expected = index_page(report.decode("utf-8"), "result-SNA1.txt")
        return head, page, expected
    for _ in range(3):
        head, page, expected = page_matches()
        if page == expected:
            break
    assert page == expected
    assert b"&lt;b&gt;41&lt;/b&gt;&amp;&#39;\xb0C" in page
    assert b'<a href="/result-SNA1.txt">Download results file \'result-SNA1.txt\'.</a>' in page
    assert head_without_date(head) == expected_head(b"200 OK", len(page),
                                                    (b"Content-Type", b"text/html; charset=ISO-8859-1"))

    head, body = split(curl("/batteryCharge"))
    assert head_without_date(head) == expected_head(b"200 OK", len(body), (b"Content-Type", b"text/plain"))
    assert body == b"87"

    power_log_head = lambda length: expected_head(  # noqa: E731
        b"200 OK", length, (b"Content-Type", b"text/plain"),
        (b"Content-Disposition", b"attachment; filename='powerlog-A1.csv'"))
    head, body = split(curl("/powerlog.csv"))
    assert head_without_date(head) == power_log_head(len(body))
    # The poll goes on appending: what was sent is what the file held then.
    assert body.startswith(b"Timestamp,IsCharging,") and body.endswith(b"\n")
    assert root.read_bytes(POWER_LOG).startswith(body)

    root.remove(POWER_LOG)
    head, body = split(curl("/powerlog.csv"))
    assert (head_without_date(head), body) == (power_log_head(5), b"error")

    for path in ("/powerlog.CSV", "/Powerlog.csv", "/result-sna1.txt", "/batterycharge", "/index.html",
                 "/result-SNA1.txt/", "/../result-SNA1.txt"):
        head, body = split(curl(path, "--path-as-is"))
        assert (head_without_date(head), body) == (expected_head(b"404 Not Found", 0), b""), path
    assert device.app.process.poll() is None


def test_names_from_a_hostile_serial_number(root, start_app, usb0):
    device = start_device(root, start_app, DeviceSN="A1'<x>&")
    wait_for(serving, what="the server on usb0", detail=device.app.describe)
    _, page = split(curl("/"))
    assert b'<a href="/result-SNA1_27_3Cx_3E_26.txt">' in page
    assert re.search(rb"Device SN: +A1&#39;&lt;x&gt;&amp;\r\n", page), page
    head, body = split(curl("/result-SNA1_27_3Cx_3E_26.txt"))
    assert b"\r\nContent-Disposition: attachment; filename='result-SNA1_27_3Cx_3E_26.txt'\r\n" in head + b"\r\n"
    assert re.search(rb"Device SN: +A1'<x>&\r\n", body), body
    head, _ = split(curl("/powerlog.csv"))
    assert b"\r\nContent-Disposition: attachment; filename='powerlog-A1_27_3Cx_3E_26.csv'\r\n" in head + b"\r\n"


def test_waits_for_usb0_and_never_listens_elsewhere(root, start_app):
    device = start_device(root, start_app, DeviceSN="A1")
    # Past the first look for the address and one more.
    time.sleep(2.5)
    assert listeners_on_port_80() == []
    assert curl("/") == b""
    add_usb0()
    try:
        wait_for(serving, timeout=6, what="the server once usb0 has its address", detail=device.app.describe)
        head, body = split(curl("/batteryCharge"))
        assert head.startswith(b"HTTP/1.1 200 OK\r\n") and body == b"87"
        assert log_count(root, NO_ADDRESS_WARNING) == 1
    finally:
        remove_usb0()


BROWSER = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-proxy-server"]


def browser_dom(url, profile):
    """The page's DOM after its script has had a few seconds (of the browser's virtual time) to run."""
    result = subprocess.run(BROWSER + ["--user-data-dir=" + profile, "--virtual-time-budget=3500", "--dump-dom", url],
                            capture_output=True, timeout=60, env=dict(os.environ, HOME=profile))
    return result.stdout.decode("utf-8", "replace")


class BrowserPage:
    """A page kept open in the headless browser, asked for its DOM through the DevTools protocol on a pipe
    (the browser reads commands on its descriptor 3 and answers on 4, one JSON message per NUL)."""

    def __init__(self, url, profile):
        to_browser, self._commands = os.pipe()
        self._replies, from_browser = os.pipe()

        # The shell puts the pipe ends where the browser expects them.
        redirect = 'exec "$@" 3<&%d 4>&%d %d<&- %d>&-' % (to_browser, from_browser, to_browser, from_browser)
        self.process = subprocess.Popen(
            ["bash", "-c", redirect, "bash"] + BROWSER
            + ["--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
            pass_fds=(to_browser, from_browser), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, HOME=profile))
        os.close(to_browser)
        os.close(from_browser)
        self._id = 0
        self._buffer = b""
        target = self._call("Target.createTarget", {"url": url})["targetId"]
        self._session = self._call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def _call(self, method, params, session=None, timeout=20.0):
        self._id += 1
        message = {"id": self._id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self._buffer:
                raw, self._buffer = self._buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self._id:
                    assert "error" not in reply, reply
                    return reply["result"]
            ready, _, _ = select.select([self._replies], [], [], max(0.0, deadline - time.monotonic()))
            assert ready, "the browser did not answer " + method
            chunk = os.read(self._replies, 65536)
            assert chunk, "the browser went away"
            self._buffer += chunk

    def dom(self):
        result = self._call("Runtime.evaluate", {"expression": "document.documentElement.outerHTML",
                                                 "returnByValue": True}, self._session)
        return result["result"].get("value", "")

    def close(self):
        os.close(self._commands)
        os.close(self._replies)
        self.process.kill()
        self.process.wait()


def test_browser_shows_the_battery_charge(root, start_app, usb0, tmp_path):
    device = start_device(root, start_app, DeviceSN="A1")
    wait_for(serving, what="the server on usb0", detail=device.app.describe)
    dom = browser_dom(BASE + "/", str(tmp_path / "dump"))
    assert '<span id="batteryCharge">Battery Charge: 87</span>' in dom, dom
    assert '<a href="/result-SNA1.txt">' in dom

    # The same page, left open, follows the battery.
    page = BrowserPage(BASE + "/", str(tmp_path / "open"))
    try:
        wait_for(lambda: '<span id="batteryCharge">Battery Charge: 87</span>' in page.dom(), timeout=15,
                 what="the charge on the open page", detail=page.dom)
        root.set_gauge(capacity=42)
        wait_for(lambda: '<span id="batteryCharge">Battery Charge: 42</span>' in page.dom(), timeout=5,
                 what="the new charge on the open page", detail=page.dom)
    finally:
        page.close()


def normal_request_answers(timeout=5.0):
    """Whether a plain request gets the battery charge within `timeout` seconds."""
    start = time.monotonic()
    _, body = split(curl("/batteryCharge", "--max-time", str(timeout)))
    return body == b"87" and time.monotonic() - start < timeout


SETTINGS_BUTTON = (451, 1697)
SETTINGS_EXIT = (1154, 1747)


def draws_after_tap(device, x, y, timeout=3.0):
    """Whether a tap at screen position (x, y) reaches the panel within `timeout` seconds."""
    before = len(device.root.updates())
    device.touch_at(x, y)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if len(device.root.updates()) > before:
            return True
        time.sleep(0.02)
    return False


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def raw_request(data):
    """Sends `data` as it is and returns what came back before the server closed (or 5 s passed)."""
    with socket.create_connection((DEVICE_ADDRESS, 80), timeout=5) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # the server may refuse before it has read everything
        reply = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        except OSError:
            pass
        return reply


ATTACKER_ADDRESS = "10.11.99.3"
# The log server's time for a request's header.
HEADER_SECONDS = 10


def closed_by_server(s):
    """Whether the server has closed (or reset) the connection; it is never read otherwise."""
    try:
        s.setblocking(False)
        s.recv(65536, socket.MSG_PEEK)
        return True  # the end of the stream, or what the server said as it gave up
    except BlockingIOError:
        return False
    except OSError:
        return True


def test_hostile_clients_do_not_stop_the_server_or_the_ui(root, start_app, usb0):
    device = start_device(root, start_app, DeviceSN="A1")
    wait_for(serving, what="the server on usb0", detail=device.app.describe)

    # Slowloris from a second PC address: hundreds of connections that never finish their headers. That client
    # gets at most half the slots, and its connections are closed once their header time is over.
    ip("addr", "add", ATTACKER_ADDRESS + "/24", "dev", "host0")
    idle = []
    try:
        for _ in range(400):
            s = socket.create_connection((DEVICE_ADDRESS, 80), timeout=5, source_address=(ATTACKER_ADDRESS, 0))
            try:
                s.sendall(b"GET / HTTP/1.1\r\nHost: " + DEVICE_ADDRESS.encode() + b"\r\nX-a: ")
            except OSError:
                pass  # turned away at once: that client has its share
            idle.append(s)
        assert normal_request_answers()
        assert draws_after_tap(device, *SETTINGS_BUTTON)
        device.app.wait_quiet()
        # A header byte every second does not keep a connection past its header time.
        deadline = time.monotonic() + HEADER_SECONDS + 5
        while time.monotonic() < deadline and not all(closed_by_server(s) for s in idle[:20]):
            for s in idle[:20]:
                try:
                    s.send(b"a")
                except OSError:
                    pass
            time.sleep(1)
        assert all(closed_by_server(s) for s in idle[:20])
    finally:
        for s in idle:
            s.close()

    # Oversized header block, oversized URL, and a large body: refused or dropped, never kept.
    resident = resident_kib(device.app.pid)
    big_header = raw_request(b"GET /batteryCharge HTTP/1.1\r\nHost: d\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n")
    assert big_header.startswith((b"HTTP/1.1 431 ", b"HTTP/1.1 413 ")), big_header[:80]
    big_url = raw_request(b"GET /" + b"b" * 100000 + b" HTTP/1.1\r\nHost: d\r\n\r\n")
    assert big_url.startswith(b"HTTP/1.1 414 "), big_url[:80]
    with tempfile.NamedTemporaryFile() as body:
        body.write(b"x" * (64 << 20))
        body.flush()
        reply = curl("/batteryCharge", "--data-binary", "@" + body.name, "--max-time", "10")
    # Past curl's "100 Continue", the answer as to any other request.
    assert b"\r\n\r\nHTTP/1.1 200 OK\r\n" in reply and reply.endswith(b"\r\n\r\n87"), reply[:200]
    assert resident_kib(device.app.pid) - resident < 8 << 10
    assert normal_request_answers()

    # A burst, bounded in time, with taps during it.
    burst = subprocess.Popen(["wrk", "-t", "2", "-c", "100", "-d", "3s", BASE + "/result-SNA1.txt"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for(lambda: connections_to_port_80() >= 10, what="the burst's connections", detail=device.app.describe)
        assert normal_request_answers()
        assert draws_after_tap(device, *SETTINGS_EXIT)
    finally:
        out, _ = burst.communicate(timeout=20)
    assert re.search(rb"Requests/sec:\s+[0-9.]+", out), out
    assert normal_request_answers()
    assert device.app.process.poll() is None


def test_asking_again_and_again_leaves_the_log_bounded(root, start_app, usb0):
    """What a client can make the device log by asking (here, with the fuel gauge's capacity file missing) is
    written once and then counted: a burst of requests adds a few lines, never a line per request."""
    device = start_device(root, start_app)
    wait_for(serving, what="the server on usb0", detail=device.app.describe)
    root.set_gauge(capacity=None)
    _, page = split(curl("/"))
    assert b"<pre style=" in page
    time.sleep(1)
    before = len(root.read_bytes("/home/root/log.txt"))
    counts = {}
    for path in ("/", "/batteryCharge", "/result-SN.txt", "/powerlog.csv"):
        out = subprocess.run(["wrk", "-t", "2", "-c", "20", "-d", "3s", BASE + path], capture_output=True,
                             text=True, timeout=60).stdout
        counts[path] = int(re.search(r"(\d+) requests in", out).group(1))
    log = root.read_bytes("/home/root/log.txt")
    grown = log[before:]
    assert counts["/batteryCharge"] >= 100, counts
    # The gauge's warning once, then a count at the 10th, 100th, ... request.
    unreadable = b'Unable to open file for reading: "%s"' % CAPACITY.encode()
    # (wrk's count leaves out the requests in flight at its end.)
    assert 2 <= grown.count(unreadable) <= len(str(counts["/batteryCharge"])) + 1, \
        grown.decode("utf-8", "replace")[-2000:]
    assert b"10 times so far; repeats are counted, not written" in grown
    # Settings without a default warned once in the run, not per page.
    assert log.count(b'No default value set for "DeviceSN"') == 1
    assert len(grown) < 16 * 1024, (counts, grown.decode("utf-8", "replace")[-2000:])
    assert device.app.process.poll() is None
