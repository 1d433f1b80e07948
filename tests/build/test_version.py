"""The build's version from the commit it builds: the probe project in version/ configured on small repositories
of the test's own, and built again after a commit as a developer's build would be."""
import os
import subprocess

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "version")
NO_CHECKOUT = "unknown (no git checkout)"


def run(*command, env=None, cwd=None):
    return subprocess.run(command, check=True, capture_output=True, text=True, env=env, cwd=cwd).stdout


def commit(repo, message, date):
    env = dict(os.environ, GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date, GIT_AUTHOR_NAME="t",
               GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org")
    run("git", "-C", str(repo), "commit", "-q", "--allow-empty", "-m", message, env=env)
    return run("git", "-C", str(repo), "rev-parse", "--short=7", "HEAD").strip()


def configure(repo, build):
    run("cmake", "-S", PROBE, "-B", str(build), "-DNOTEVA_SOURCE_DIR=" + SOURCE, "-DREPO=" + str(repo))
    return versions(build)


def versions(build):
    package, app, epoch = (build / "version.txt").read_text().split("\n")[:3]
    return package, app, epoch


def newer(a, b):
    return subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0


@pytest.fixture
def repo(tmp_path):
    repo = tmp_path / "repo"
    repo.mkdir()
    run("git", "init", "-q", "-b", "main", str(repo))
    return repo


def test_each_commit_has_a_later_version_named_by_its_hash_and_date(repo, tmp_path):
    first = commit(repo, "one", "2021-03-06T00:30:00+0100")
    build = tmp_path / "build"
    package, app, epoch = configure(repo, build)
    # The commit's date in its own time zone, the English month whatever the locale.
    assert (package, app, epoch) == ("0.1.0+1.g" + first, first + " (Mar 06 2021)", "1614987000")

    # A commit re-runs the configuration at the next build: the version follows HEAD.
    second = commit(repo, "two", "2022-11-20T08:00:00+0000")
    run("cmake", "--build", str(build))
    later, app, _ = versions(build)
    assert (later, app) == ("0.1.0+2.g" + second, second + " (Nov 20 2022)")
    assert newer(later, package)

    # Ten commits on, the count still orders them (numerically, not as text).
    for n in range(8):
        commit(repo, "more %d" % n, "2022-11-21T08:00:00+0000")
    run("cmake", "--build", str(build))
    assert versions(build)[0].startswith("0.1.0+10.g")
    assert newer(versions(build)[0], later)

    # So does moving HEAD back: the older commit's version again.
    run("git", "-C", str(repo), "checkout", "-q", first)
    run("cmake", "--build", str(build))
    assert versions(build)[:2] == (package, first + " (Mar 06 2021)")


@pytest.mark.parametrize("where", ["plain directory", "directory inside a checkout"])
def test_a_tree_that_is_not_a_checkout_says_so(repo, tmp_path, where):
    commit(repo, "one", "2021-03-05T12:00:00+0000")
    tree = tmp_path / "tree" if where == "plain directory" else repo / "unpacked"
    tree.mkdir()
    package, app, _ = configure(tree, tmp_path / "build")
    assert (package, app) == ("0.1.0", NO_CHECKOUT)
