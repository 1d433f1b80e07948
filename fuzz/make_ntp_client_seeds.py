#!/usr/bin/env python3
"""Seeds of the ntp_client fuzz target (see its header): datagrams as the time server sends them, each a length
byte, a flags byte (1: the target puts the request's transmit time into the originate time) and the bytes."""
import struct

from seedfiles import write_seeds

ERA = 2208988800  # seconds from 1900 to 1970
NOW = 1767225600  # 2026-01-01 00:00:00 UTC


def timestamp(seconds, fraction=0):
    return struct.pack(">II", (seconds + ERA) & 0xFFFFFFFF, fraction)


def reply(first=0x24, stratum=10, transmit=timestamp(NOW, 0x80000000), extra=b""):
    """A server's reply (version 4, mode 4 in `first`), originate left for the target to fill."""
    return (bytes([first, stratum, 0, 0xE9]) + bytes(12) + timestamp(NOW - 60) + bytes(8) + timestamp(NOW)
            + transmit + extra)


def step(datagram, answering=True):
    return bytes([len(datagram), int(answering)]) + datagram


SEEDS = {
    "reply": step(reply()),
    # The answer twice, and forged ones before it: no request behind it, client mode, unsynchronised,
    # stratum 0 and 16, zero transmit time.
    "forged-then-real": step(reply(), answering=False) + step(reply(first=0x23)) + step(reply(first=0xE4))
    + step(reply(stratum=0)) + step(reply(stratum=16)) + step(reply(transmit=bytes(8))) + step(reply())
    + step(reply()),
    "with-mac": step(reply(extra=bytes(range(20)))),
    # A stream: more datagrams than the client reads in one turn.
    "stream": b"".join(step(reply(), answering=False) for _ in range(20)) + step(reply()),
    "short": step(reply()[:47]),
}


if __name__ == "__main__":
    write_seeds(SEEDS.items())
