#!/usr/bin/env python3
"""Seeds of the sdk_png fuzz target: small valid PNG files of every pixel layout a page may have, and a few the
SDK refuses, written with the standard library alone so that every byte is chosen here."""
import struct
import zlib

from seedfiles import write_seeds


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, bits, colour, rows, palette=None, interlace=0, extra=b""):
    """rows: the packed bytes of each row, without the filter byte; row y gets filter y % 5."""
    head = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bits, colour, 0, 0, interlace))
    if palette is not None:
        head += chunk(b"PLTE", bytes(c for entry in palette for c in entry))
    raw = b"".join(bytes([y % 5]) + row for y, row in enumerate(rows))
    return (b"\x89PNG\r\n\x1a\n" + head + extra + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def adam7_rows(width, height):
    """The rows of an interlaced 8-bit grey image, pass after pass (empty passes have none)."""
    rows = []
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        cols = len(range(x0, width, dx))
        if cols:
            rows += [bytes((x * 30 + y) % 256 for x in range(x0, width, dx)) for y in range(y0, height, dy)]
    return rows


def packed(width, bits, samples):
    """Samples of `bits` each, packed from the most significant end of each byte."""
    out, acc, n = [], 0, 0
    for s in samples:
        acc = (acc << bits) | s
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def seeds():
    w, h = 7, 5
    for bits in (1, 2, 4, 8):
        top = (1 << bits) - 1
        rows = [packed(w, bits, [(x * 3 + y) % (top + 1) for x in range(w)]) for y in range(h)]
        yield "grey%d.png" % bits, png(w, h, bits, 0, rows)
    yield "grey-alpha.png", png(w, h, 8, 4, [b"".join(bytes((x * 40, 255 - y)) for x in range(w))
                                             for y in range(h)])
    yield "rgb.png", png(w, h, 8, 2, [b"".join(bytes((x * 30, y * 50, 255 - x)) for x in range(w))
                                      for y in range(h)])
    yield "rgba.png", png(w, h, 8, 6, [b"".join(bytes((x * 30, y * 50, 128, 255)) for x in range(w))
                                       for y in range(h)])
    for bits, entries in ((1, 2), (2, 4), (4, 16), (4, 5), (8, 256)):
        palette = [((i * 53) % 256, (i * 101) % 256, (255 - i * 7) % 256) for i in range(entries)]
        rows = [packed(w, bits, [(x + y) % entries for x in range(w)]) for y in range(h)]
        yield "palette%d-%d.png" % (bits, entries), png(w, h, bits, 3, rows, palette)
    # Refused: 16 bits a sample, interlaced, a palette that does not fill its depth.
    yield "grey16.png", png(w, h, 16, 0, [bytes(2 * w) for _ in range(h)])
    yield "interlaced.png", png(w, h, 8, 0, adam7_rows(w, h), interlace=1)
    yield "palette8-255.png", png(w, h, 8, 3, [bytes(w) for _ in range(h)], [(i, i, i) for i in range(255)])
    # Ancillary chunks a page may carry.
    extra = (chunk(b"tEXt", b"Title\0page") + chunk(b"zTXt", b"Note\0\0" + zlib.compress(b"bench page")) +
             chunk(b"gAMA", struct.pack(">I", 45455)))
    yield "with-text.png", png(w, h, 8, 0, [bytes(range(w)) for _ in range(h)], extra=extra)
    # A page taller than it is wide, as the bench tools turn them.
    yield "portrait.png", png(3, 9, 8, 0, [bytes((y * 28,) * 3) for y in range(9)])


if __name__ == "__main__":
    write_seeds(seeds())
