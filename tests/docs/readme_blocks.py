"""The README's shell blocks, run as a newcomer runs them.

A fenced block is marked by an HTML comment on the line before it (blank lines aside), which a forge does not
show:

    <!-- runnable -->                ends by itself with status 0, within 120 s
    <!-- runnable seconds=300 -->    ... within 300 s
    <!-- runnable running=8 -->      a program that runs until closed: still running after 8 s, then stopped
    <!-- runnable until="CMD" -->    a program that runs until closed: CMD passes while it still runs (tried
                                     every half second, within `seconds`), then it is stopped
    <!-- runnable display -->        with a virtual X display (DISPLAY set)
    <!-- runnable check="CMD" -->    afterwards CMD must succeed: what the block should have left behind
    <!-- file NAME -->               the block is the file NAME, written before the blocks after it run
    <!-- not runnable: WHY -->       shown only; WHY says what runs it instead

Every `sh` block carries one of them, so that no command goes untested by oversight. Blocks run in README order
with `bash -e` from a working folder that looks like the tree's top (its folders linked, `build` the build
under test), with a private HOME and a private /tmp (a mount namespace), so "/tmp/root" in the README is the
run's own and nothing of the host's changes.
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(TOP, "README.md")
DEFAULT_SECONDS = 120
# What a block's programs may take to end once stopped.
STOP_GRACE = 10

MARKER = re.compile(r"^<!--\s*(.*?)\s*-->$")
FENCE = re.compile(r"^```\s*(\S*)\s*$")


class Block:
    def __init__(self, kind, text, line, heading, language, options=None, name=None, reason=None):
        self.kind = kind            # "runnable", "file", "not runnable" or None (no marker)
        self.text = text
        self.line = line            # of the block's first line in the README, 1-based
        self.heading = heading
        self.language = language
        self.options = options or {}
        self.name = name
        self.reason = reason

    @property
    def id(self):
        return "line%d" % self.line

    def seconds(self):
        return int(self.options.get("seconds", DEFAULT_SECONDS))

    def running(self):
        value = self.options.get("running")
        return None if value is None else int(value)

    def __repr__(self):
        return "<%s block at README line %d under %r>" % (self.kind or "unmarked", self.line, self.heading)


class MarkerError(ValueError):
    pass


RUNNABLE_WORDS = {"seconds", "running", "until", "display", "check"}


def _parse_marker(comment, line):
    """(kind, fields) of a marker comment, None for any other comment."""
    if comment.startswith("not runnable"):
        reason = comment[len("not runnable"):].lstrip(":").strip()
        if not reason:
            raise MarkerError("line %d: a block that does not run says why" % line)
        return "not runnable", {"reason": reason}
    if comment.startswith("file"):
        words = comment.split()
        if len(words) != 2 or words[0] != "file":
            raise MarkerError("line %d: a file marker names one file: %r" % (line, comment))
        # Written into the working folder: a path could leave it.
        if "/" in words[1] or words[1] in (".", ".."):
            raise MarkerError("line %d: a file marker names a file of the working folder: %r" % (line, words[1]))
        return "file", {"name": words[1]}
    if comment == "runnable" or comment.startswith("runnable "):
        options = {}
        for word in shlex.split(comment)[1:]:
            key, eq, value = word.partition("=")
            if key not in RUNNABLE_WORDS or (key == "display") == bool(eq):
                raise MarkerError("line %d: unknown runnable option %r" % (line, word))
            if key in ("seconds", "running") and not value.isdigit():
                raise MarkerError("line %d: %s takes whole seconds: %r" % (line, key, word))
            options[key] = value if eq else True
        if "until" in options and "running" in options:
            raise MarkerError("line %d: a block runs until its check passes or for a time, not both" % line)
        return "runnable", {"options": options}
    return None


def parse(text):
    """Every fenced block of a Markdown text, with its marker; a marker that no block follows is an error."""
    blocks = []
    lines = text.split("\n")
    heading = ""
    pending = None          # (kind, fields, line) of a marker still waiting for its block
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = FENCE.match(line)
        marker = MARKER.match(line.strip())
        if fence:
            start = i + 1
            end = start
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            if end == len(lines):
                raise MarkerError("line %d: a code block that never closes" % (i + 1))
            kind, fields = (pending[0], pending[1]) if pending else (None, {})
            blocks.append(Block(kind, "\n".join(lines[start:end]) + "\n", start + 1, heading, fence.group(1),
                                options=fields.get("options"), name=fields.get("name"),
                                reason=fields.get("reason")))
            pending = None
            i = end + 1
            continue
        if marker:
            parsed = _parse_marker(marker.group(1), i + 1)
            if parsed:
                if pending:
                    raise MarkerError("line %d: a marker with no block after it" % pending[2])
                pending = (parsed[0], parsed[1], i + 1)
        elif line.strip():
            if pending:
                raise MarkerError("line %d: a marker with no block after it" % pending[2])
            if line.startswith("#"):
                heading = line.lstrip("#").strip()
        i += 1
    if pending:
        raise MarkerError("line %d: a marker with no block after it" % pending[2])
    return blocks


def readme_blocks():
    with open(README, encoding="utf-8") as f:
        return parse(f.read())


def build_dir():
    return os.environ.get("NOTEVA_BUILD_DIR") or os.path.join(TOP, "build")


class BlockFailed(AssertionError):
    pass


def _group_alive(pgid):
    """Whether a process of the group still runs (zombies waiting for their parent do not count)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == pgid:
            return True
    return False


# Where the host's /tmp shows inside a block's private /tmp, when the tree needs it.
HOST_TMP = ".host-tmp"


def _as_outside(path):
    """The real path, as the /tmp outside every private one shows it. Under a block's private /tmp,
    /tmp/.host-tmp/X is the /tmp/X of the run around it, which the block's /tmp links to the same place."""
    path = os.path.realpath(path)
    inside = "/tmp/%s/" % HOST_TMP
    while path.startswith(inside):
        path = "/tmp/" + path[len(inside):]
    return path


class Workspace:
    """A working folder that stands for the tree's top, with a private /tmp and HOME, under `path` (outside
    /tmp: the private /tmp covers the host's while a block runs). Made afresh."""

    def __init__(self, path, build=None, top=TOP):
        shutil.rmtree(os.path.abspath(path), ignore_errors=True)
        os.makedirs(os.path.abspath(path))
        self.path = _as_outside(path)
        self.work = os.path.join(self.path, "work")
        self.tmp = os.path.join(self.path, "tmp")
        self.home = os.path.join(self.path, "home")
        for folder in (self.work, self.tmp, self.home):
            os.makedirs(folder)
        os.chmod(self.tmp, 0o1777)
        # Links to where each folder really is, not through the links of a run around this one.
        build = _as_outside(build or build_dir())
        links = {entry: _as_outside(os.path.join(top, entry)) for entry in os.listdir(top)
                 if entry != ".git" and not entry.startswith("build")}
        for entry, target in links.items():
            os.symlink(target, os.path.join(self.work, entry))
        os.symlink(build, os.path.join(self.work, "build"))
        # A tree or build that itself lies under /tmp (a checkout in /tmp) would vanish under the private /tmp:
        # its top folder there leads to the host's, which stays reachable as .host-tmp.
        # (Relative links, and the host's /tmp bound with what is mounted in it, so that a block that runs this
        # runner again finds the tree the same way.)
        reached = [self.path, build, *links.values()]
        self.host_tmp_entries = sorted({p.split("/")[2] for p in reached if p.startswith("/tmp/")})
        if self.host_tmp_entries:
            os.mkdir(os.path.join(self.tmp, HOST_TMP))
            for entry in self.host_tmp_entries:
                os.symlink(os.path.join(HOST_TMP, entry), os.path.join(self.tmp, entry))
        self.display = None
        self._count = 0

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def env(self, display=False):
        """A newcomer's shell: no test variables, no preloaded library; sanitizer options pass through."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("NOTEVA_", "PYTEST_", "LD_PRELOAD", "DISPLAY", "WAYLAND_", "XDG_", "HOME"))}
        env["HOME"] = self.home
        # A sanitizer build's programs run with the emulator's library preloaded ahead of the runtime.
        asan = env.get("ASAN_OPTIONS", "")
        if "verify_asan_link_order" not in asan:
            env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        env.setdefault("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")
        if display:
            if self.display is None:
                raise BlockFailed("a display block needs the workspace's display")
            env["DISPLAY"] = self.display
        return env

    def _command(self, script):
        # The bind mounts live only as long as the namespace: nothing to undo afterwards.
        inner = 'mount --bind "$0" /tmp && cd "$1" && exec /bin/bash -e -o pipefail -x -c "$2"'
        if self.host_tmp_entries:
            inner = 'mount --rbind /tmp "$0/%s" && mount --rbind "$0" /tmp && cd "$1" && ' \
                    'exec /bin/bash -e -o pipefail -x -c "$2"' % HOST_TMP
        return ["unshare", "--mount", "--propagation", "private", "--", "/bin/bash", "-c", inner,
                self.tmp, self.work, script]

    def _start(self, script, display, log):
        return subprocess.Popen(self._command(script), env=self.env(display), stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

    @staticmethod
    def _stop(process):
        """Ends the block's whole process group (what it left running in the background too)."""
        process.poll()
        for sig, wait in ((signal.SIGTERM, STOP_GRACE), (signal.SIGKILL, 5)):
            if not _group_alive(process.pid):
                break
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + wait
            while time.monotonic() < deadline and (process.poll() is None or _group_alive(process.pid)):
                time.sleep(0.05)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            pass

    def _log(self):
        self._count += 1
        return os.path.join(self.path, "block-%02d.log" % self._count)

    @staticmethod
    def _tail(path, lines=40):
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])

    def _check(self, command, display, seconds, log_path=None):
        """The status of a check command (None when it did not end in time) and its log."""
        log_path = log_path or self._log()
        with open(log_path, "wb") as log:
            checker = self._start(command, display, log)
            try:
                status = checker.wait(seconds)
            except subprocess.TimeoutExpired:
                status = None
            finally:
                self._stop(checker)
        return status, log_path

    def _wait_until(self, process, command, display, seconds):
        """Whether `command` passed while the process ran, trying it until the process ends or time runs out."""
        deadline = time.monotonic() + seconds
        log_path = self._log()
        while process.poll() is None and time.monotonic() < deadline:
            status, _ = self._check(command, display, max(1, min(10, deadline - time.monotonic())), log_path)
            if status == 0:
                return process.poll() is None
            time.sleep(0.5)
        return False

    def run(self, block):
        """Runs a block as its marker says; raises BlockFailed with the end of its output when it fails."""
        if block.kind == "file":
            with open(os.path.join(self.work, block.name), "w", encoding="utf-8") as f:
                f.write(block.text)
            return
        if block.kind != "runnable":
            raise ValueError("not a runnable block: %r" % block)
        display = bool(block.options.get("display"))
        running = block.running()
        until = block.options.get("until")
        where = "README line %d (%s)" % (block.line, block.heading)
        log_path = self._log()
        with open(log_path, "wb") as log:
            process = self._start(block.text, display, log)
            try:
                if until:
                    passed = self._wait_until(process, until, display, block.seconds())
                    status = process.poll()
                else:
                    status = process.wait(running if running is not None else block.seconds())
            except subprocess.TimeoutExpired:
                status = None
            finally:
                self._stop(process)
        if until and not passed:
            state = "it ended with status %s" % status if status is not None else \
                "not within %d s" % block.seconds()
            raise BlockFailed("%s: %r did not pass while it ran (%s):\n%s" % (where, until, state,
                                                                             self._tail(log_path)))
        if running is not None and status is not None:
            raise BlockFailed("%s ended with status %s before %d s:\n%s" % (where, status, running,
                                                                          self._tail(log_path)))
        if running is None and not until and status is None:
            raise BlockFailed("%s still running after %d s:\n%s" % (where, block.seconds(), self._tail(log_path)))
        if running is None and not until and status != 0:
            raise BlockFailed("%s ended with status %d:\n%s" % (where, status, self._tail(log_path)))
        check = block.options.get("check")
        if check:
            status, check_log = self._check(check, display, DEFAULT_SECONDS)
            if status != 0:
                raise BlockFailed("%s: its check %r failed:\n%s\nthe block's output:\n%s"
                                  % (where, check, self._tail(check_log, 20), self._tail(log_path)))
