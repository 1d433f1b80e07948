#!/usr/bin/env python3
"""Seeds of the sdk_input fuzz target in its layout (see sdk_input_fuzz.cpp): a touch screen, a pen, a mouse
and a keypad, each with a few samples."""
import struct

from seedfiles import write_seeds

EV_SYN, EV_KEY, EV_REL, EV_ABS, EV_MSC = 0, 1, 2, 3, 4
SYN_REPORT, SYN_CONFIG, SYN_MT_REPORT = 0, 1, 2
ABS_X, ABS_Y, ABS_PRESSURE = 0, 1, 24
REL_X, REL_Y, REL_WHEEL = 0, 1, 8
BTN_0, BTN_TOUCH, BTN_TOOL_RUBBER = 0x100, 0x14A, 0x141
KEY_ESC, KEY_POWER = 1, 116


def device(types, axes, events, relative=False, angle=0, log=False):
    head = struct.pack("<BhI", int(relative) | int(log) << 1, angle, sum(1 << t for t in types))
    for low, high in axes:
        head += struct.pack("<ii", low, high)
    return head + b"".join(struct.pack("<HHi", *e) for e in events)


def sample(x, y, *rest):
    return [(EV_ABS, ABS_X, x), (EV_ABS, ABS_Y, y)] + list(rest) + [(EV_SYN, SYN_REPORT, 0)]


SEEDS = {
    "touch": device([EV_SYN, EV_KEY, EV_ABS], [(0, 1872), (0, 1404), (0, 255)],
                    sample(500, 600, (EV_KEY, BTN_TOUCH, 1), (EV_ABS, ABS_PRESSURE, 80)) +
                    sample(502, 601) + [(EV_KEY, BTN_TOUCH, 0), (EV_SYN, SYN_REPORT, 0)]),
    "touch-rotated": device([EV_SYN, EV_KEY, EV_ABS], [(0, 1000), (0, 2000), (0, 0)],
                            sample(100, 200, (EV_KEY, BTN_TOUCH, 1)) + [(EV_SYN, SYN_MT_REPORT, 0)] +
                            sample(-1, 300), angle=90),
    "pen": device([EV_SYN, EV_KEY, EV_ABS, EV_MSC], [(0, 20966), (0, 15725), (0, 4095)],
                  sample(10000, 8000, (EV_KEY, BTN_TOOL_RUBBER, 1), (EV_KEY, BTN_0, 1), (EV_MSC, 4, 7)) +
                  [(EV_ABS, 40, 3), (EV_SYN, SYN_CONFIG, 0), (EV_SYN, 9, 0)], angle=-90, log=True),
    "mouse": device([EV_SYN, EV_KEY, EV_REL], [(0, 100), (0, 0), (0, 0)],
                    [(EV_REL, REL_X, 41), (EV_REL, REL_Y, 7), (EV_SYN, SYN_REPORT, 0),
                     (EV_REL, REL_X, 90), (EV_REL, REL_WHEEL, 2), (EV_KEY, BTN_0, 1), (EV_SYN, SYN_REPORT, 0),
                     (EV_REL, REL_Y, -500), (EV_SYN, SYN_REPORT, 0)], relative=True, angle=180),
    "keys": device([EV_SYN, EV_KEY, EV_MSC], [(0, 0), (0, 0), (0, 0)],
                   [(EV_MSC, 4, 1), (EV_KEY, KEY_POWER, 1), (EV_SYN, SYN_REPORT, 0),
                    (EV_KEY, KEY_POWER, 0), (EV_KEY, KEY_ESC, 1), (EV_SYN, SYN_REPORT, 0), (5, 0, 1)], angle=270),
}


if __name__ == "__main__":
    write_seeds(SEEDS.items())
