"""Standard output: lines and blocks written, and the failures to write them."""

from __future__ import annotations

import math
import os
import sys

from .errors import _write_failed, UserError

class _Output:
    def __init__(self) -> None:
        if sys.stdout is None:
            raise UserError("standard output is closed")
        self.stream = sys.stdout.buffer

    def line(self, text: str) -> None:
        try:
            self.stream.write(text.encode("utf-8"))
            self.stream.write(b"\n")
        except BrokenPipeError:
            raise
        except OSError as err:
            raise _write_failed(err) from None

    def write(self, data: bytes) -> None:
        try:
            self.stream.write(data)
        except BrokenPipeError:
            raise
        except OSError as err:
            raise _write_failed(err) from None



def _vector_json(vector: dict) -> str:
    """A vector as a JSON object; weights that are not finite numbers (a
    model with a negative count gives NaN) are written as null, since JSON
    has no NaN."""
    import json  # here, not with the command line: only the bm25 commands need it

    try:
        return json.dumps(vector, ensure_ascii=False, allow_nan=False)
    except ValueError:
        return json.dumps({k: v if math.isfinite(v) else None for k, v in vector.items()},
                          ensure_ascii=False)


class _JoinedPieces:
    """Writes the output of blocks in which a long line came in pieces
    (LinePiece): the words of a line's pieces go out as one line, joined by
    the delimiter (or into one JSON array), as the whole line's would."""

    def __init__(self, out: _Output, delimiter: bytes, json_output: bool) -> None:
        self.out = out
        self.delimiter = b", " if json_output else delimiter
        self.json = json_output
        self.open = False   # a line's pieces are written, its end is not
        self.words = False  # some of its words are written

    def _words(self, line: bytes) -> None:
        # The words of one piece's output line (without its line feed).
        if self.json:
            line = line[1:-1]
        if line:
            self.out.write(self.delimiter + line if self.words else line)
            self.words = True

    def write(self, output: bytes, piece: bool) -> None:
        if piece:
            if not self.open:
                self.open = True
                if self.json:
                    self.out.write(b"[")
            self._words(output[:-1])
            return
        if not self.open:
            self.out.write(output)
            return
        # The block's first line ends the open one.
        end = output.find(b"\n")
        if end < 0:
            end = len(output)
        self._words(output[:end])
        self.out.write((b"]" if self.json else b"") + output[end:])
        self.open = self.words = False

    def finish(self) -> None:
        # The input ended right after a piece.
        if self.open:
            self.out.write(b"]\n" if self.json else b"\n")
            self.open = self.words = False


def _flush_stdout() -> None:
    if sys.stdout is None:
        return
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        raise
    except OSError as err:
        raise _write_failed(err) from None


def _drop_stdout() -> None:
    """Points standard output at /dev/null, so that the flush at exit of
    what could not be written raises nothing more."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (AttributeError, OSError, ValueError):
        pass
