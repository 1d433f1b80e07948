"""The test record as the line's tools read it: the lines on the device, the one JSON document served and
uploaded, and the schema in docs/ that every record must meet."""
import json
import os

import jsonschema

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCHEMA = os.path.join(REPO, "docs", "test-record.schema.json")
RECORD = "/home/root/.config/noteva/test-record.jsonl"


def schema():
    with open(SCHEMA) as f:
        return json.load(f)


def validate(document):
    """Raises when the document (a parsed array of lines) does not meet the schema."""
    jsonschema.validate(document, schema(), cls=jsonschema.Draft202012Validator,
                        format_checker=jsonschema.FormatChecker())
    return document


def lines(root):
    """The whole lines of the record file on the device, parsed; a torn end is left out."""
    if not root.exists(RECORD):
        return []
    text = root.read_bytes(RECORD).decode("utf-8")
    return [json.loads(line) for line in text.split("\n")[:-1]]


# The figures each test is judged on, by the test's name in the record, with the limits each carries (a list:
# the figures one verdict of the test may have). A test not named here is judged by the operator's eye alone
# and carries none. A Wi-Fi verdict without a link has no level to give; the memory verdict comes from the
# kernel's test at start or from the memory benchmark.
SIGNAL = {"signal strength": ()}
MEASURED = {
    "epd": [{"average display update time": ()}],
    "temperature": [{"SoC temperature lowest": ("low",), "SoC temperature highest": ("high",),
                     "battery temperature lowest": ("low",), "battery temperature highest": ("high",),
                     "EPD temperature": (), "EPD PMIC temperature": ()}],
    "battery standby": [{"average current": ("low", "high"), "peak current": (), "minimum current": ()}],
    "chargesource": [{"charge source": ()}],
    "disablecharger": [{"charger plugged in": (), "charging": ()}],
    "otg": [{"file copy to the USB disk": ()}],
    "core": [{"boot memory test": ()}],
    "wifi": [SIGNAL, {}],
    "wdog": [{"reset by watchdog": ()}],
    "vcom": [{"VCOM": ()}],
    "totalpower": [{"power usage": ()}],
    "lowpower": [{"standby power usage": ()}],
    "ddr": [{"boot memory test ran": (), "bad memory addresses": ("high",)}, {"cachebench exit code": ("low", "high")}],
    "emmc": [{"badblocks exit code": ("low", "high")}],
}


def check_measurements(record):
    """Every line carries the figures its test is judged on, each with its limits; the operator's verdict on
    the Wi-Fi page always has the level the page showed."""
    for line in record:
        got = {m["name"]: tuple(k for k in ("low", "high") if k in m) for m in line["measurements"]}
        assert got in MEASURED.get(line["test"], [{}]), line


def check_given(record, given):
    """Each verdict the operator gave on a page ("ok" or "failed") is the last verdict the record has from it."""
    for page, verdict in given.items():
        from_page = [line for line in record if line["page"] == page]
        assert from_page, (page, "no verdict in the record")
        assert from_page[-1]["verdict"] == ("pass" if verdict == "ok" else "fail"), (page, from_page[-1])


def seconds_between(earlier, later):
    from datetime import datetime
    parse = lambda text: datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f%z")  # noqa: E731
    return (parse(later) - parse(earlier)).total_seconds()


def check_durations(record, sequence):
    """Within each boot the pages of a sequence follow one another: the seconds of each page's last verdict add
    up to the time from the first page shown to the last verdict, within a second and 2 % (the step from a
    verdict to the next page, and the milliseconds of each figure). Returns the boots' (sum, span) pairs."""
    runs = {}
    for line in record:
        if line["sequence"] and line["sequence"]["name"] == sequence:
            runs.setdefault(line["boot"]["number"], []).append(line)
    assert runs, (sequence, "no verdict in the record")
    figures = []
    for boot, run in sorted(runs.items()):
        last = {}
        for line in run:
            last[line["page"]] = line
        total = sum(line["seconds"] for line in last.values())
        span = seconds_between(min(line["shown"] for line in run), max(line["judged"] for line in run))
        assert abs(total - span) <= 1 + 0.02 * span, (sequence, boot, total, span)
        figures.append((total, span))
    return figures
