"""The engine's log lines as records of the ``logging`` logger "lumotext".

``pylumotext`` alone writes them to standard error; importing ``lumotext``
installs ``to_logging`` as the engine's handler (unless one is installed
already), so that the application's logging configuration decides where
they go.  An ERROR line (a skipped dictionary line, a sentence that is not
UTF-8) becomes an ERROR record.  A FATAL line is the message of the
exception that follows it, so it becomes a DEBUG record: a caller that
catches the exception sees nothing on standard error.
"""

from __future__ import annotations

from typing import Any, Callable, Optional

Handler = Callable[[str, str, Optional[str], Optional[int]], None]


def __getattr__(name: str) -> Any:
    # logging comes with the first line (or the first use of the logger):
    # most runs log nothing, and it is slow to import.
    if name == "logger":
        import logging

        return logging.getLogger("lumotext")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def to_logging(level: str, message: str, path: Optional[str], line: Optional[int]) -> None:
    """Logs one engine line: ``FILE:LINE: message`` when a data file is being
    read, the message alone otherwise.  The record's ``engine_level``,
    ``data_path`` and ``data_line`` hold the line's parts."""
    import logging

    if path is None:
        where = ""
    else:
        where = f"{path}:{line}: " if line else f"{path}: "
    logging.getLogger("lumotext").log(logging.DEBUG if level == "FATAL" else logging.ERROR,
                                      "%s%s", where, message,
                                      extra={"engine_level": level, "data_path": path,
                                             "data_line": line})


def install(set_log_handler: Callable[[Optional[Handler]], Any]) -> None:
    """Makes ``to_logging`` the engine's handler unless another is installed."""
    previous = set_log_handler(to_logging)
    if previous is not None and previous is not to_logging:
        set_log_handler(previous)
