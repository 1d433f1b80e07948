"""The host's end of QEMU's guest agent (qemu-guest-agent in the guest, on a virtio-serial port): runs commands
in the emulated system and reads their output, with no network between the two."""
import base64
import json
import socket
import time


class AgentError(Exception):
    pass


class GuestAgent:
    def __init__(self, socket_path):
        self.socket_path = socket_path
        self.sock = None
        self.buffer = b""
        self.next_id = int(time.time()) & 0xFFFFFF

    def connect(self, deadline, alive=lambda: True):
        """Waits until the agent answers (it starts late in the guest's boot) or the deadline passes."""
        while time.monotonic() < deadline:
            if not alive():
                raise AgentError("the emulated machine ended before its agent answered")
            try:
                if self.sock is None:
                    self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self.sock.connect(self.socket_path)
                self._sync(min(deadline, time.monotonic() + 5))
                return
            except (OSError, AgentError, TimeoutError):
                time.sleep(1)
        raise AgentError("no answer from the guest agent in time")

    def _sync(self, deadline):
        # Requests sent before the agent ran may be answered late: the 0xFF the agent puts before this answer
        # marks where the stream can be trusted again.
        self.next_id += 1
        sync_id = self.next_id
        self._send({"execute": "guest-sync-delimited", "arguments": {"id": sync_id}})
        while True:
            cut = self.buffer.find(b"\xff")
            if cut >= 0:
                self.buffer = self.buffer[cut + 1:]
                break
            self._receive(deadline)
        while True:
            reply = self._reply(deadline)
            if reply.get("return") == sync_id:
                return

    def _send(self, message):
        self.sock.sendall(json.dumps(message).encode() + b"\n")

    def _receive(self, deadline):
        self.sock.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            data = self.sock.recv(1 << 20)
        except socket.timeout:
            raise TimeoutError("guest agent did not answer")
        if not data:
            raise AgentError("guest agent connection closed")
        self.buffer += data

    def _reply(self, deadline):
        decoder = json.JSONDecoder()
        while True:
            # A late answer to an earlier sync brings its own 0xFF.
            text = self.buffer.lstrip(b" \t\r\n\xff").decode("utf-8", "replace")
            if text:
                try:
                    reply, end = decoder.raw_decode(text)
                    self.buffer = text[end:].encode()
                    return reply
                except ValueError:
                    pass
            if time.monotonic() > deadline:
                raise TimeoutError("guest agent did not answer")
            self._receive(deadline)

    def call(self, command, timeout=30, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self._send(message)
        reply = self._reply(time.monotonic() + timeout)
        if "error" in reply:
            raise AgentError("%s: %s" % (command, reply["error"].get("desc", reply["error"])))
        return reply.get("return")

    def run(self, script, timeout, check=True, stdin=b""):
        """Runs a shell script in the guest as root; its status, standard output and error (as text)."""
        code, out, err = self.run_bytes(script, timeout, check, stdin)
        return code, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def run_bytes(self, script, timeout, check=True, stdin=b""):
        args = {"path": "/bin/sh", "arg": ["-c", script], "capture-output": True}
        if stdin:
            args["input-data"] = base64.b64encode(stdin).decode()
        pid = self.call("guest-exec", **args)["pid"]
        deadline = time.monotonic() + timeout
        while True:
            status = self.call("guest-exec-status", pid=pid)
            if status["exited"]:
                break
            if time.monotonic() > deadline:
                self.call("guest-exec", path="/bin/kill", arg=["-KILL", str(pid)])
                raise TimeoutError("guest command ran over %d s: %s" % (timeout, script))
            time.sleep(0.2)
        out = base64.b64decode(status.get("out-data", ""))
        err = base64.b64decode(status.get("err-data", ""))
        code = status.get("exitcode", -status.get("signal", 1))
        if check and code != 0:
            text = (out + err).decode("utf-8", "replace")
            raise AgentError("guest command failed (%s): %s\n%s" % (code, script, text))
        return code, out, err

    def output(self, script, timeout=60):
        return self.run(script, timeout)[1]

    def read_bytes(self, script, timeout=120):
        return self.run_bytes(script, timeout)[1]

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None
