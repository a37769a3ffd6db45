"""Where the tests find the command and the tables.

NORMSCAN_BINARY: the normscan program the values are compared with (by
default the repository's build-test/ or build/ one); the comparisons are
skipped without it. NORMSCAN_DATA: the folder of real public tables (by
default shared/data beside the repository); those cases are skipped when it
is absent.
"""

import json
import os
import re
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"


def _binary():
    named = os.environ.get("NORMSCAN_BINARY")
    candidates = [Path(named)] if named else [REPO / "build-test" / "normscan",
                                               REPO / "build" / "normscan"]
    return next((str(p) for p in candidates if p.is_file() and os.access(p, os.X_OK)), None)


def data_folder():
    return Path(os.environ.get("NORMSCAN_DATA", REPO.parent / "shared" / "data"))


@pytest.fixture(scope="session")
def program():
    """The normscan program's path."""
    binary = _binary()
    if binary is None:
        pytest.skip("no normscan program (set NORMSCAN_BINARY)")
    return binary


@pytest.fixture(scope="session")
def command(program):
    """Runs the command with --format json --quiet; its JSON text."""

    def run(*arguments):
        done = subprocess.run([program, *map(str, arguments), "--format", "json", "--quiet"],
                              capture_output=True, text=True, check=False)
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run


def same_bytes(a, b):
    """Two JSON texts of a study are the same bytes, but for the version
    line when the program was built from another checkout."""
    version = re.compile(r'^\{"normscan":"[^"]*",')
    assert version.sub("{", a) == version.sub("{", b)


def same_study(a, b):
    """Two JSON texts of a study agree on everything but the table's file
    and its provenance (a table in memory has neither)."""
    x, y = json.loads(a), json.loads(b)
    for doc in (x, y):
        doc["table"].pop("file")
        doc["table"].pop("inputs", None)
        doc.pop("normscan")
    assert x == y
