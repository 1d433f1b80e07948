"""The README's markers and the programs it names, and the runner that docs.readme_slow runs its commands with:
a broken command must fail the run, and a block must not reach the host's /tmp or outlive its run."""
import os
import re
import shutil
import stat
import subprocess
import tempfile
import uuid

import pytest

from readme_blocks import README, TOP, BlockFailed, MarkerError, Workspace, build_dir, parse, readme_blocks


def test_every_shell_block_of_the_readme_is_marked():
    blocks = readme_blocks()
    unmarked = [b for b in blocks if b.language == "sh" and b.kind is None]
    assert not unmarked, "shell blocks without a runnable or not-runnable marker: %r" % unmarked
    assert [b for b in blocks if b.kind == "runnable"], "the README has no runnable block"


def test_the_readme_test_command_is_the_one_ci_runs():
    shown = [b for b in readme_blocks() if b.heading == "noteva" and b.text == "scripts/test\n"]
    assert len(shown) == 1
    with open(os.path.join(TOP, ".ci", "run")) as f:
        assert "scripts/test" in f.read().splitlines()


def test_programs_and_targets_the_readme_names_are_in_the_build():
    """The commands in tables and text are not run; their programs and targets must still exist."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    programs = set(re.findall(r"(?<![\w/$-])build/((?:bench|emulator|src|tools)/[\w./-]+)", text))
    targets = set(re.findall(r"--target ([\w-]+)", text))
    assert programs and targets
    missing = [p for p in sorted(programs) if not os.access(os.path.join(build_dir(), p), os.X_OK)]
    assert not missing, "named in the README, not in the build: %s" % missing
    listed = subprocess.run(["cmake", "--build", build_dir(), "--target", "help"], capture_output=True, text=True,
                            timeout=120, check=True).stdout
    known = {line.split()[1] for line in listed.splitlines() if line.startswith("... ")}
    assert targets <= known, "targets named in the README that the build lacks: %s" % sorted(targets - known)


@pytest.mark.parametrize("text, error", [
    ("<!-- runnable -->\n\ntext\n", "line 1: a marker with no block after it"),
    ("<!-- runnable -->\n", "line 1: a marker with no block after it"),
    ("<!-- runnable -->\n<!-- file a -->\n```\nx\n```\n", "line 1: a marker with no block after it"),
    ("<!-- runnable timeout=3 -->\n```sh\ntrue\n```\n", "line 1: unknown runnable option 'timeout=3'"),
    ("<!-- runnable seconds=soon -->\n```sh\ntrue\n```\n", "line 1: seconds takes whole seconds"),
    ("<!-- runnable display=1 -->\n```sh\ntrue\n```\n", "line 1: unknown runnable option 'display=1'"),
    ("<!-- runnable running=3 until=true -->\n```sh\ntrue\n```\n", "line 1: a block runs until its check"),
    ("<!-- not runnable -->\n```sh\ntrue\n```\n", "line 1: a block that does not run says why"),
    ("<!-- file a b -->\n```\nx\n```\n", "line 1: a file marker names one file"),
    ("<!-- file ../a -->\n```\nx\n```\n", "line 1: a file marker names a file of the working folder"),
    ("```sh\ntrue\n", "line 1: a code block that never closes"),
])
def test_marker_mistakes_are_reported(text, error):
    with pytest.raises(MarkerError, match=error):
        parse(text)


def test_markers_read():
    text = ("# Run\n\n<!-- runnable running=4 display check=\"test -s /tmp/x\" -->\n```sh\nprogram\n```\n"
            "<!-- a remark, no marker -->\n\n<!-- file keys.txt -->\n```text\nSYN\n```\n"
            "## Other\n<!-- not runnable: CI runs it -->\n\n```sh\nscripts/test\n```\n```\nplain\n```\n")
    blocks = parse(text)
    assert [(b.kind, b.line, b.heading, b.language) for b in blocks] == [
        ("runnable", 5, "Run", "sh"), ("file", 11, "Run", "text"), ("not runnable", 17, "Other", "sh"),
        (None, 20, "Other", "")]
    assert blocks[0].options == {"running": "4", "display": True, "check": "test -s /tmp/x"}
    assert blocks[0].text == "program\n"
    assert (blocks[1].name, blocks[1].text) == ("keys.txt", "SYN\n")
    assert blocks[2].reason == "CI runs it"


@pytest.fixture
def workspace():
    # Outside /tmp, which the private /tmp covers while a block runs.
    space = Workspace(os.path.join(build_dir(), "tests", "docs", "runner-" + uuid.uuid4().hex[:8]))
    yield space
    space.remove()


def block(text, marker="runnable"):
    return parse("<!-- %s -->\n```sh\n%s```\n" % (marker, text))[0]


@pytest.mark.parametrize("text, marker, failure", [
    ("true\n", "runnable", None),
    ("true\nfalse\ntrue\n", "runnable", "ended with status 1"),
    ("false | cat\n", "runnable", "ended with status 1"),
    ("no-such-command\n", "runnable", "ended with status 127"),
    ("sleep 30\n", "runnable seconds=1", "still running after 1 s"),
    ("sleep 30\n", "runnable running=1", None),
    ("true\n", "runnable running=2", "ended with status 0 before 2 s"),
    ("sleep 1\ntouch made.txt\nsleep 30\n", 'runnable until="test -e made.txt" seconds=20', None),
    ("sleep 1\n", 'runnable until="false" seconds=20', r"did not pass while it ran \(it ended with status 0\)"),
    ("sleep 30\n", 'runnable until="false" seconds=1', r"did not pass while it ran \(not within 1 s\)"),
    ("true\n", 'runnable check="false"', "its check 'false' failed"),
    ("echo made > made.txt\n", 'runnable check="grep -qx made made.txt"', None),
])
def test_block_outcomes(workspace, text, marker, failure):
    if failure is None:
        workspace.run(block(text, marker))
    else:
        with pytest.raises(BlockFailed, match=failure):
            workspace.run(block(text, marker))


def test_blocks_share_a_private_tmp_and_see_the_tree(workspace):
    name = "/tmp/readme-" + uuid.uuid4().hex
    workspace.run(block("touch %s\ntest -x emulator/make-root\ntest -d build/\n" % name))
    assert not os.path.exists(name)
    workspace.run(block("test -e %s\n" % name))
    workspace.run(parse("<!-- file input.txt -->\n```text\nEV_KEY KEY_LEFT 1\n```\n")[0])
    workspace.run(block("grep -qx 'EV_KEY KEY_LEFT 1' input.txt\n"))


def test_nothing_a_block_started_outlives_it(workspace):
    workspace.run(block("sleep 300 &\necho $! > sleeper.pid\n"))
    with open(os.path.join(workspace.work, "sleeper.pid")) as f:
        pid = int(f.read())
    assert not os.path.exists("/proc/%d" % pid) or open("/proc/%d/stat" % pid).read().split()[2] == "Z"


def test_a_tree_under_tmp_is_seen_by_a_runner_inside_a_block():
    """A checkout and its build under /tmp: the README's own test runs this runner inside a block, under the
    block's private /tmp, and its blocks must still reach the tree."""
    tree = tempfile.mkdtemp(prefix="readme-tree-", dir="/tmp")
    outer = None
    try:
        os.makedirs(os.path.join(tree, "tests", "docs"))
        shutil.copy(os.path.join(TOP, "tests", "docs", "readme_blocks.py"), os.path.join(tree, "tests", "docs"))
        os.makedirs(os.path.join(tree, "emulator"))
        make_root = os.path.join(tree, "emulator", "make-root")
        with open(make_root, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(make_root, stat.S_IRWXU)
        # Its build there too, where the inner runner makes its workspace.
        build = os.path.join(tree, "build")
        os.makedirs(os.path.join(build, "tests", "docs"))
        outer = Workspace(os.path.join(build_dir(), "tests", "docs", "runner-" + uuid.uuid4().hex[:8]), build=build,
                          top=tree)
        # As the README's test command runs it: the runner imported from the tree, its workspace in the build.
        outer.run(block(
            "/usr/bin/python3 - <<'EOF'\n"
            "import os, sys\n"
            "sys.path.insert(0, 'tests/docs')\n"
            "from readme_blocks import Workspace, build_dir, parse\n"
            "inner = Workspace(os.path.join(build_dir(), 'tests', 'docs', 'nested-' + str(os.getpid())))\n"
            "try:\n"
            "    inner.run(parse('<!-- runnable -->\\n```sh\\ntest -x emulator/make-root\\n```\\n')[0])\n"
            "finally:\n"
            "    inner.remove()\n"
            "EOF\n"))
    finally:
        if outer:
            outer.remove()
        shutil.rmtree(tree, ignore_errors=True)
