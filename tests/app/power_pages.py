"""The operator's way to the power pages and what they record, shared by their end-to-end tests."""
import re
import struct

from e2e_device import MAINTAIN, SETTINGS_FILE, centre, maintain_line

# The verdict buttons of a test page, and the whole page above them.
NOT_GOOD = (100, 1622, 500, 1772)
OK = (502, 1622, 902, 1772)
EXIT = (904, 1622, 1304, 1772)
PAGE = (0, 0, 1404, 1610)


def open_from_maintenance_list(device, name, on_the_list=False):
    """Front page -> "Maintain" -> the page's line on the list (only the last step when on the list already)."""
    if not on_the_list:
        device.tap(*centre(MAINTAIN))
    device.tap(*maintain_line(name))


def _ini_bytes(text):
    """The bytes of a value the settings store escaped in its INI file."""
    out = bytearray()
    i = 0
    simple = {"a": 7, "b": 8, "f": 12, "n": 10, "r": 13, "t": 9, "v": 11, '"': 34, "'": 39, "?": 63, "\\": 92}
    while i < len(text):
        if text[i] != "\\":
            out.append(ord(text[i]))
            i += 1
            continue
        escape = re.match(r"x([0-9a-fA-F]+)|([0-7]{1,3})|(.)", text[i + 1:])
        if escape.group(1):
            out.append(int(escape.group(1), 16) & 0xFF)
        elif escape.group(2):
            out.append(int(escape.group(2), 8))
        else:
            out.append(simple[escape.group(3)])
        i += 1 + escape.end()
    return bytes(out)


def recorded(root):
    """(ok tests, failed tests, {test: result text}) as the application stored them."""
    lists = {"oktests": [], "failedtests": []}
    results = {}
    for line in root.read(SETTINGS_FILE).splitlines():
        key, _, value = line.partition("=")
        if key in lists and value and value != "@Invalid()":
            lists[key] = [v.strip() for v in value.split(",")]
        elif key == "testresults":
            value = value.strip('"')
            if value.startswith("@Variant("):
                results = _string_map(_ini_bytes(value[len("@Variant("):-1]))
    return lists["oktests"], lists["failedtests"], results


def _string_map(data):
    """A QStringMap inside a QVariant as the settings store streams it (type, type name, then the map: its count,
    then each key and value as UTF-16 strings)."""
    def string(at):
        (size,) = struct.unpack_from(">I", data, at)
        if size == 0xFFFFFFFF:
            return "", at + 4
        return data[at + 4:at + 4 + size].decode("utf-16-be"), at + 4 + size
    (name_size,) = struct.unpack_from(">I", data, 4)
    at = 8 + name_size
    (count,) = struct.unpack_from(">I", data, at)
    at += 4
    out = {}
    for _ in range(count):
        key, at = string(at)
        value, at = string(at)
        out[key] = value
    return out
