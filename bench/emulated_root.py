"""Command line and emulated device root shared by the benchmarks that start noteva-test."""
import contextlib
import os
import subprocess
import tempfile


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
        home = os.path.join(root, "home", "root")
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        env.update(NOTEVA_DEVICE_ROOT=root, LD_PRELOAD=args.preload, HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=runtime,
                   ASAN_OPTIONS="verify_asan_link_order=0")
        yield root, home, env
