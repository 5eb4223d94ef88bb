"""The ``lumotext`` command: segment text, train data, fit and apply BM25 models.

Every user error (a missing file, undecodable input, a bad argument) ends in
one line "lumotext: error: ..." on standard error and a non-zero exit code:
2 for bad arguments, 1 for everything else.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import IO, NoReturn, Optional, Sequence

from .._corpus import return_large_frees
from . import bm25, cut, keywords, train
from .errors import PROG, OutputError, UserError, _write_failed
from .output import _drop_stdout, _flush_stdout

# The subcommands, in the order --help lists them: each module adds its own
# parser, whose "run" default is the function that runs it.
COMMANDS = (cut, keywords, train, bm25)


class _Parser(argparse.ArgumentParser):
    """Reports errors in the command's one-line form, and takes positional
    arguments between options (``cut 中国 --json 北京``)."""

    _intermixed = False

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{PROG}: error: {message} (see '{self.prog} --help')\n")

    def _print_message(self, message: str, file: Optional[IO[str]] = None) -> None:
        # argparse drops a failed write of the help or version text without
        # a word; main reports it instead.
        if message:
            (file or sys.stderr).write(message)

    def parse_known_args(self, args=None, namespace=None):  # type: ignore[override]
        # A parser with subcommands hands the rest to the subcommand's parser,
        # which argparse's intermixed parsing does not allow; the
        # subcommands' own parsers, which have none, parse intermixed. The
        # intermixed parse calls this method again for its two passes.
        if self._intermixed or self._subparsers is not None:
            return super().parse_known_args(args, namespace)
        self._intermixed = True
        try:
            return self.parse_known_intermixed_args(args, namespace)
        finally:
            self._intermixed = False


def build_parser() -> argparse.ArgumentParser:
    from .. import __version__

    p = _Parser(prog=PROG, description="Chinese word segmentation and BM25 sparse vectors.")
    p.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    sub = p.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    sub.required = True

    for command in COMMANDS:
        command.add_parser(sub)
    return p


def _stderr_or_null() -> None:
    """Without standard error (``2>&-``) the run goes on with its messages
    dropped. Descriptor 2 is held open on the null device, so that no file
    opened later takes its place and receives the engine's log lines."""
    if sys.stderr is not None:
        return
    try:
        os.fstat(2)
    except OSError:
        null = os.open(os.devnull, os.O_WRONLY)
        if null != 2:
            os.dup2(null, 2)
            os.close(null)
    sys.stderr = open(os.devnull, "w")


def main(argv: Optional[Sequence[str]] = None) -> int:
    return_large_frees()
    _stderr_or_null()
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as done:
        # --help and --version print and end here; what they could not
        # write is a failure too.
        if done.code in (0, None):
            try:
                _flush_stdout()
            except BrokenPipeError:
                _drop_stdout()
                return 141
            except UserError as err:
                _drop_stdout()
                print(f"{PROG}: error: {err}", file=sys.stderr)
                return 1
        raise
    except BrokenPipeError:
        _drop_stdout()
        return 141
    except OSError as err:  # a help text longer than the output's buffer
        _drop_stdout()
        print(f"{PROG}: error: {_write_failed(err)}", file=sys.stderr)
        return 1
    try:
        code = args.run(args)
        _flush_stdout()
        return code
    except UserError as err:
        if isinstance(err, OutputError):
            _drop_stdout()
        print(f"{PROG}: error: {err}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # The reader went away (as with "| head"); say nothing more.
        _drop_stdout()
        return 141
    except KeyboardInterrupt:
        return 130
    except MemoryError:
        print(f"{PROG}: error: out of memory", file=sys.stderr)
        return 1
    except OSError as err:
        where = f"{err.filename}: " if err.filename else ""
        print(f"{PROG}: error: {where}{err.strerror or err}", file=sys.stderr)
        return 1


def run() -> NoReturn:
    """The ``lumotext`` command: main(), then the process ends at once.

    The interpreter's teardown would free the loaded segmentation data piece
    by piece, a few milliseconds of a short run, for a process that ends
    anyway. What was written is flushed first; where that fails, the
    interpreter ends as usual and reports it.
    """
    code = main()
    try:
        for stream in (sys.stdout, sys.stderr):
            if stream is not None:
                stream.flush()
    except (OSError, ValueError):
        sys.exit(code)
    os._exit(code)
