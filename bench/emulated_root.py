"""Command line and emulated device root shared by the benchmarks that start noteva-test."""
import contextlib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from emuroot import program_env  # noqa: E402


def add_program_arguments(parser):
    parser.add_argument("--program", required=True)
    parser.add_argument("--preload", required=True)
    parser.add_argument("--make-root", required=True)
    parser.add_argument("--build-dir", required=True)


def absolute_program_arguments(args):
    # The program runs with the root's home as its working directory.
    for name in ("program", "preload", "make_root", "build_dir"):
        setattr(args, name, os.path.abspath(getattr(args, name)))


@contextlib.contextmanager
def emulated_root(args):
    """A fresh root in a temporary directory: yields (root, home, environment for the program)."""
    with tempfile.TemporaryDirectory(prefix="noteva-bench-") as tmp:
        root = os.path.join(tmp, "root")
        env = dict(os.environ, NOTEVA_BUILD_DIR=args.build_dir)
        subprocess.run([args.make_root, root], check=True, env=env)
        env = program_env(root, args.preload, base=env)
        yield root, env["HOME"], env
