#!/usr/bin/env python3
"""Seeds of the ntp_reply fuzz target: an RTC reading (4 bytes, big-endian seconds since 1970) followed by a
datagram as a time server sends it."""
import struct

from seedfiles import write_seeds

ERA = 2208988800  # seconds from 1900 to 1970
RTC = 1767225600  # 2026-01-01 00:00:00 UTC


def timestamp(seconds, fraction=0):
    return struct.pack(">II", (seconds + ERA) & 0xFFFFFFFF, fraction)


def reply(originate, receive, transmit, extra=b""):
    """A stratum 10 server's reply (version 4, mode 4) with the three timestamps the client reads."""
    header = bytes([0x24, 10, 0, 0xE9]) + bytes(12) + timestamp(RTC - 60)
    return header + originate + receive + transmit + extra


SEEDS = {
    "reply": struct.pack(">I", RTC) + reply(timestamp(RTC - 1, 0x10000000), timestamp(RTC - 1, 0x20000000),
                                            timestamp(RTC - 1, 0x80000000)),
    # A key identifier and digest after the 48 bytes.
    "reply-with-mac": struct.pack(">I", RTC + 1) + reply(timestamp(RTC), timestamp(RTC), timestamp(RTC + 2),
                                                         bytes(range(20))),
    "short": struct.pack(">I", RTC + 2) + reply(timestamp(RTC), timestamp(RTC), timestamp(RTC))[:47],
}


if __name__ == "__main__":
    write_seeds(SEEDS.items())
