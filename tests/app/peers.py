"""The real peers a device meets, for tests that run in a network namespace of their own (CTest starts them under
`unshare -n`): the factory's FTP server (pyftpdlib) and time server (chronyd) on the namespace's loopback at the
addresses the emulated root's deployment defaults name, and the PC at the other end of the USB link ("usb0", a
veth pair made here), asked with curl."""
import os
import socket
import subprocess

import pytest

from conftest import REPO

FTP_SERVER = os.path.join(REPO, "tests", "backend", "ftpserver.py")
# The settings' default user and the deployment defaults' password, and the folder the settings name.
FTP_USER, FTP_PASSWORD = "CIBU-noteva", "Vortel#58q"
FTP_FOLDER = "E-BOOK Test log"
DEVICE_ADDRESS = "10.11.99.1"
PC_ADDRESS = "10.11.99.2"


def own_namespace():
    """Interfaces are made and servers bound here only when nothing but a loopback exists: a namespace of the
    test's own, never beside the host's interfaces."""
    if [name for _, name in socket.if_nameindex()] != ["lo"]:
        pytest.fail("needs a network namespace of its own: run under unshare -n as root")
    ip("link", "set", "lo", "up")


def ip(*args):
    subprocess.run(["ip", *args], check=True)


def add_usb0():
    ip("link", "add", "usb0", "type", "veth", "peer", "name", "host0")
    ip("addr", "add", DEVICE_ADDRESS + "/24", "dev", "usb0")
    ip("addr", "add", PC_ADDRESS + "/24", "dev", "host0")
    ip("link", "set", "usb0", "up")
    ip("link", "set", "host0", "up")


def remove_usb0():
    subprocess.run(["ip", "link", "del", "usb0"], stderr=subprocess.DEVNULL)


def curl(path, *options):
    """The whole response from the device's log server as curl received it: status line, headers, blank line,
    body."""
    result = subprocess.run(["curl", "-s", "-i", "--raw", "--noproxy", "*", "--max-time", "10", *options,
                             "http://%s%s" % (DEVICE_ADDRESS, path)], capture_output=True, timeout=20)
    return result.stdout


def split(response):
    head, _, body = response.partition(b"\r\n\r\n")
    return head, body


class Server:
    """A server program that runs until stopped."""

    def __init__(self, argv, **kwargs):
        self.process = subprocess.Popen(argv, **kwargs)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_ftp_server(top, user=FTP_USER, password=FTP_PASSWORD, port=21):
    """pyftpdlib on 127.0.0.1 serving `top`, with the factory's upload folder in it: (server, that folder)."""
    folder = top / FTP_FOLDER
    folder.mkdir(parents=True)
    server = Server(["/usr/bin/python3", FTP_SERVER, str(top), user, password, "--port", str(port)],
                    stdout=subprocess.PIPE, text=True)
    line = server.process.stdout.readline().strip()
    if line != "port %d" % port:
        server.stop()
        pytest.fail("the FTP server did not start: %r" % line)
    return server, folder


def start_chronyd(folder):
    """chronyd serving its own clock on 127.0.0.1:123, never touching the host's clock (-x), no control socket;
    returns once it answers a request."""
    config = folder / "chrony.conf"
    config.write_text("local stratum 10\nallow 127.0.0.1\nport 123\ncmdport 0\nbindcmdaddress /\n"
                      "pidfile %s/chronyd.pid\n" % folder)
    with open(folder / "chronyd.log", "w") as err:
        server = Server(["/usr/sbin/chronyd", "-x", "-d", "-u", "root", "-f", str(config)], stderr=err)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.settimeout(0.1)
        for _ in range(50):
            probe.sendto(b"\x23" + bytes(47), ("127.0.0.1", 123))
            try:
                if len(probe.recv(100)) == 48:
                    return server
            except (socket.timeout, ConnectionRefusedError):
                pass
    server.stop()
    pytest.fail("chronyd does not answer: " + (folder / "chronyd.log").read_text())
