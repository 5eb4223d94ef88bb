"""The command's name and the errors reported as one line."""

from __future__ import annotations

PROG = "lumotext"


class UserError(Exception):
    """An error of the user's making, reported as one line without a traceback."""


class OutputError(UserError):
    """Standard output cannot be written (a full disk, /dev/full)."""


def _write_failed(err: OSError) -> OutputError:
    return OutputError(f"cannot write the output: {err.strerror or err}")
