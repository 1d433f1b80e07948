#!/usr/bin/python3
"""Writes the key-name table of ekinput: the KEY_* names of linux/input-event-codes.h by code.

usage: make_key_names.py HEADER OUT.c
"""
import re
import sys

SIZE = 768  # codes below KEY_MAX + 1


def main(header, out):
    names = [None] * SIZE
    define = re.compile(r"^#define\s+(KEY_[A-Z0-9_]+)\s+(0x[0-9a-fA-F]+|\d+)\b")
    with open(header) as f:
        for line in f:
            m = define.match(line)
            if not m or m.group(1) in ("KEY_MAX", "KEY_CNT"):
                continue
            code = int(m.group(2), 0)
            # Aliases are written with names, not numbers, so the first number for a code is its name.
            if 0 <= code < SIZE and names[code] is None:
                names[code] = m.group(1)
    with open(out, "w") as f:
        f.write("/* Made by make_key_names.py from %s. */\n" % header)
        f.write("const char *const ekinput_key_names[%d] = {\n" % SIZE)
        for code, name in enumerate(names):
            if name:
                f.write('    [%d] = "%s",\n' % (code, name))
        f.write("};\nconst unsigned ekinput_n_key_names = %d;\n" % SIZE)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
