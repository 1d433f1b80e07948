#!/usr/bin/env python3
"""Seeds of the ntp_reply fuzz target: steps of the client's exchange with the time server (see the target's
header): requests, datagrams answering them or not, the RTC moving on."""
import struct

from seedfiles import write_seeds

ERA = 2208988800  # seconds from 1900 to 1970
RTC = 1767225600  # 2026-01-01 00:00:00 UTC


def timestamp(seconds, fraction=0):
    return struct.pack(">II", (seconds + ERA) & 0xFFFFFFFF, fraction)


def reply(receive, transmit, first=0x24, stratum=10, originate=bytes(8), extra=b""):
    """A server's reply (version 4, mode 4 in `first`); the target sets the originate of an answering step."""
    header = bytes([first, stratum, 0, 0xE9]) + bytes(12) + timestamp(RTC - 60)
    return header + originate + receive + transmit + extra


def request(unix_ms, noise=0x12345):
    return b"\x00" + struct.pack(">qI", unix_ms, noise)


def answer(datagram):
    return b"\x01" + bytes([len(datagram)]) + datagram


def datagram(datagram):
    return b"\x02" + bytes([len(datagram)]) + datagram


def rtc(seconds):
    return b"\x03" + struct.pack(">H", seconds)


first = reply(timestamp(RTC - 1, 0x20000000), timestamp(RTC - 1, 0x80000000))
SEEDS = {
    "reply": request(RTC * 1000 - 1500) + answer(first),
    # Two answers to one request, then the next request and its answer a second later.
    "replayed": request(RTC * 1000) + answer(first) + answer(first) + rtc(1) + request(RTC * 1000 + 1000)
    + answer(reply(timestamp(RTC), timestamp(RTC + 2))),
    # A key identifier and digest after the 48 bytes.
    "reply-with-mac": request(RTC * 1000) + answer(reply(timestamp(RTC), timestamp(RTC + 2), extra=bytes(range(20)))),
    # Forged: no request behind it, client mode, unsynchronised, stratum 0 and 16, zero transmit time.
    "forged": request(RTC * 1000) + datagram(reply(timestamp(RTC), timestamp(RTC)))
    + answer(reply(timestamp(RTC), timestamp(RTC), first=0x23)) + answer(reply(timestamp(RTC), timestamp(RTC), first=0xE4))
    + answer(reply(timestamp(RTC), timestamp(RTC), stratum=0)) + answer(reply(timestamp(RTC), timestamp(RTC), stratum=16))
    + answer(reply(timestamp(RTC), bytes(8))) + answer(first),
    "short": request(RTC * 1000) + answer(first[:47]),
}


if __name__ == "__main__":
    write_seeds(SEEDS.items())
