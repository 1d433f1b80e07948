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
