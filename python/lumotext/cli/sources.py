"""The command's input: argument text, files and standard input, read as
lines or as blocks of lines, and the pipelines that cut them in order."""

from __future__ import annotations

import contextlib
import os
import stat
import sys
from collections import deque
from typing import (BinaryIO, Callable, Deque, Dict, Iterable, Iterator, List, Optional, Sequence,
                    Tuple, Union)

from .._corpus import (BLOCK_BYTES, LinePiece, ReusedBuffers, block_lines, line_feeds, ordered_map,
                       read_blocks, text_block)
from .errors import PROG, UserError

_CHUNK = 256  # lines cut by one call of the segmenter


class _Source:
    """One input: a file (or "-" for standard input) or argument text."""

    def __init__(self, name: str, path: Optional[str] = None, text: Optional[str] = None):
        self.name = name
        self.path = path
        self.text = text
        # A descriptor of the regular file blocks() reads, kept so that its
        # bytes can be read again (see line_feeds_before).
        self.reread: Optional[int] = None

    def size(self) -> Optional[int]:
        if self.path is None or self.path == "-":
            return None
        try:
            return os.path.getsize(self.path)
        except OSError:
            return None

    def blocks(self, on_bytes: Callable[[int], None], block_bytes: int,
               pieces: bool = False,
               reused: Optional[ReusedBuffers] = None) -> Iterator[Union[bytes, memoryview]]:
        """The input as blocks of whole lines, or with ``pieces`` long lines
        in pieces; with ``reused``, read into those buffers in turn (see
        read_blocks)."""
        if self.path is None:
            yield text_block(self.text or "")
            return
        if self.path == "-":
            if sys.stdin is None:
                raise UserError("standard input is closed")
            yield from read_blocks(sys.stdin.buffer, on_bytes, block_bytes, pieces, reused)
            return
        try:
            stream = open(self.path, "rb")
        except OSError as err:
            raise UserError(f"cannot open {self.path}: {err.strerror or err}") from None
        with stream:
            if self.reread is None and stat.S_ISREG(os.fstat(stream.fileno()).st_mode):
                self.reread = os.dup(stream.fileno())
            yield from read_blocks(stream, on_bytes, block_bytes, pieces, reused)

    def line_feeds_before(self, offset: int) -> int:
        """The line feeds in the first ``offset`` bytes of the regular file
        that blocks() read, read again."""
        assert self.reread is not None
        count = 0
        at = 0
        while at < offset:
            chunk = os.pread(self.reread, min(offset - at, 16 * 1024 * 1024), at)
            if not chunk:
                break
            count += chunk.count(b"\n")
            at += len(chunk)
        return count

    def close(self) -> None:
        if self.reread is not None:
            os.close(self.reread)
            self.reread = None

    def lines(self, on_bytes: Callable[[int], None] = lambda n: None,
              piece_bytes: int = 0) -> Iterator[str]:
        """The input's lines as str; with ``piece_bytes``, a line longer than
        that comes as _TextPiece pieces (see read_blocks) before its last
        part."""
        if self.path is None:
            yield from (self.text or "").split("\n")
            return
        stream: BinaryIO
        if self.path == "-":
            if sys.stdin is None:
                raise UserError("standard input is closed")
            stream = sys.stdin.buffer
            close = False
        else:
            try:
                stream = open(self.path, "rb")
            except OSError as err:
                raise UserError(f"cannot open {self.path}: {err.strerror or err}") from None
            close = True
        try:
            if piece_bytes:
                yield from self._pieced_lines(stream, on_bytes, piece_bytes)
                return
            for lineno, raw in enumerate(stream, 1):
                on_bytes(len(raw))
                try:
                    line = raw.decode("utf-8")
                except UnicodeDecodeError:
                    raise UserError(f"{self.name}:{lineno}: not valid UTF-8") from None
                if line.endswith("\n"):
                    line = line[:-1]
                    if line.endswith("\r"):
                        line = line[:-1]
                yield line
        finally:
            if close:
                stream.close()


    def _pieced_lines(self, stream: BinaryIO, on_bytes: Callable[[int], None],
                      piece_bytes: int) -> Iterator[str]:
        lineno = 1

        def decoded(raw: bytes) -> str:
            try:
                return raw.decode("utf-8")
            except UnicodeDecodeError:
                raise UserError(f"{self.name}:{lineno}: not valid UTF-8") from None

        for block in read_blocks(stream, on_bytes, piece_bytes, pieces=True):
            if isinstance(block, LinePiece):
                yield _TextPiece(decoded(block))
                continue
            for raw in block_lines(block):
                yield decoded(raw)
                lineno += 1


class _TextPiece(str):
    """A piece of a long line, which goes on in the next line given."""

    __slots__ = ()


# Long lines reach the lines-based cut (offsets, tags) in pieces of at most
# this many bytes, and its chunks of lines hold at most this many characters.
_PIECE_BYTES = 16 * 1024


def _sources(texts: Sequence[str], files: Sequence[str]) -> List[_Source]:
    out = []
    for i, text in enumerate(texts, 1):
        try:
            text.encode("utf-8")
        except UnicodeEncodeError:
            raise UserError(f"argument {i} is not valid UTF-8") from None
        out.append(_Source(f"argument {i}", text=text))
    for path in files:
        if path != "-":
            # Pipes and devices are read as streams (as with -f <(command)).
            _check_file(path, None, (stat.S_IFREG, stat.S_IFIFO, stat.S_IFCHR))
        out.append(_Source("<stdin>" if path == "-" else path, path=path))
    if not out:
        out.append(_Source("<stdin>", path="-"))
        if sys.stdin is not None and sys.stdin.isatty():
            # Someone typing: say what the silence waits for.
            print(f"{PROG}: reading standard input (end it with Ctrl-D; or give text as "
                  "arguments, or --file FILE)", file=sys.stderr, flush=True)
    if any(s.path == "-" for s in out) and sys.stdin is None:
        raise UserError("standard input is closed")
    return out


@contextlib.contextmanager
def _progress(sources: Sequence[_Source], enabled: bool) -> Iterator[Callable[[int], None]]:
    """The function that counts bytes read on a tqdm bar over the input
    files, for the duration of the block; the bar is closed on every way out.

    The bar is shown only for file input and only when standard error is a
    terminal, so that pipes and logs stay clean; otherwise the function
    does nothing.
    """
    bar = None
    sizes = [s.size() for s in sources if s.path not in (None, "-")]
    if enabled and sizes and sys.stderr.isatty():
        try:
            from tqdm import tqdm
        except ImportError:  # the bar is a convenience, never a requirement
            tqdm = None
        if tqdm is not None:
            bar = tqdm(total=sum(s or 0 for s in sizes) or None, unit="B", unit_scale=True,
                       file=sys.stderr, leave=False)
    if bar is None:
        yield lambda n: None
        return
    try:
        yield bar.update
    finally:
        bar.close()


def _input_lines(sources: Sequence[_Source],
                 update: Callable[[int], None] = lambda n: None,
                 piece_bytes: int = 0) -> Iterator[str]:
    for source in sources:
        yield from source.lines(update, piece_bytes)


def _batches(lines: Iterable[str], size: int, chars: int = _PIECE_BYTES) -> Iterator[List[str]]:
    # At most `size` lines, and no more than about `chars` characters unless
    # a single line holds more.
    batch: List[str] = []
    held = 0
    for line in lines:
        batch.append(line)
        held += len(line)
        if len(batch) >= size or held >= chars:
            yield batch
            batch = []
            held = 0
    if batch:
        yield batch


def _mapped(fn: Callable[[List[str]], List[List[str]]], lines: Iterable[str],
            threads: Optional[int]) -> Iterator[List[str]]:
    """Token lists of ``lines`` in order; ``fn`` tokenizes a chunk of lines.

    With more than one thread the chunks run on a pool, a bounded window of
    them in flight, and come back in input order.
    """
    if threads is None:
        threads = len(os.sched_getaffinity(0))
    if threads <= 1:
        for chunk in _batches(lines, _CHUNK):
            yield from fn(chunk)
        return
    for words in ordered_map(fn, _batches(lines, _CHUNK), workers=threads, ahead=4 * threads - 1):
        yield from words


# The fewest blocks a small input of known size is read in, and the smallest
# block it is read in.
_FEWEST_BLOCKS = 8
_SMALLEST_BLOCK_BYTES = 256 * 1024


def _block_bytes(threads: Optional[int], wide_output: bool = False,
                 input_bytes: Optional[int] = None) -> int:
    # Enough text per block to keep every thread busy to its end. Output that
    # may be ten times its input (JSON, where a control character takes ten
    # bytes) keeps blocks at the base size: two outputs are held at once,
    # one being made and one being written, and larger blocks would take
    # their memory past what a run needs.
    if wide_output:
        size = BLOCK_BYTES
    else:
        n = threads or len(os.sched_getaffinity(0))
        size = min(max(BLOCK_BYTES, n * 512 * 1024), 4 * BLOCK_BYTES)
    # The threads wait while the first block is read and the last one is
    # written: an input of a few blocks would spend a third of its run so.
    # Each block is still shared out among every thread in pieces of lines.
    if input_bytes is not None:
        size = min(size, max(_SMALLEST_BLOCK_BYTES, input_bytes // _FEWEST_BLOCKS))
    return size


def _regular_files_bytes(sources: Sequence[_Source]) -> Optional[int]:
    """The bytes of the sources when all are regular files, else None."""
    total = 0
    for source in sources:
        if source.path is None or source.path == "-":
            return None
        try:
            info = os.stat(source.path)
        except OSError:
            return None
        if not stat.S_ISREG(info.st_mode):
            return None
        total += info.st_size
    return total


class _NotUtf8(Exception):
    """A block's UnicodeDecodeError, told apart from any other on its way
    out of the pipeline."""

    def __init__(self, error: UnicodeDecodeError) -> None:
        super().__init__(str(error))
        self.start = error.start


# The buffers blocks are read into when they are reused: the block whose
# result is being taken (an error names its line), the one being cut, and
# the one being read, as ordered_map below holds one block ahead.
_REUSED_BLOCKS = 3


def _mapped_blocks(fn: Callable[..., object], sources: Sequence[_Source],
                   update: Callable[[int], None],
                   threads: Optional[int], wide_output: bool = False,
                   pieces: bool = False, reused: bool = False) -> Iterator:
    """``fn`` of each block of lines of the sources, in order; with
    ``wide_output``, output that may be many times the block; with
    ``pieces``, lines longer than a block come in LinePiece pieces; with
    ``reused``, blocks of whole lines come as memoryviews of a few buffers
    read into in turn (see read_blocks), each left as it is until its
    result has been taken from here.

    The blocks go through ``fn`` one at a time on a thread of its own, which
    finds the next block waiting whenever it finishes one: this thread reads
    the next block and has the last result written meanwhile, so that the
    native workers of ``fn`` never wait for any of it.

    ``fn`` raises UnicodeDecodeError (its start a byte offset in the block)
    for input that is not UTF-8, which becomes the usual error line.
    """
    block_bytes = _block_bytes(threads, wide_output, _regular_files_bytes(sources))
    buffers = ReusedBuffers(_REUSED_BLOCKS, block_bytes) if reused else None
    # The blocks handed over and not yet done, each with its source, its
    # offset in it and its lines: at most two, one in the cut and the next.
    # Only an error needs the lines before a block: those of a regular file
    # are counted then, from the file, and those of other inputs as they
    # are read.
    pending: Deque[Tuple[_Source, Union[bytes, memoryview], int, Optional[int]]] = deque()
    lines_before: Dict[int, int] = {}
    reading: List[Optional[_Source]] = [None]

    def done_with(source: _Source) -> None:
        # A source read to its end whose last block is done needs its
        # descriptor no more: many files must not hold one each.
        if all(entry[0] is not source for entry in pending):
            source.close()

    def blocks() -> Iterator[Union[bytes, memoryview]]:
        for source in sources:
            reading[0] = source
            offset = 0
            for block in source.blocks(update, block_bytes, pieces, buffers):
                lines = None if source.reread is not None else line_feeds(block)
                pending.append((source, block, offset, lines))
                offset += len(block)
                yield block
            reading[0] = None
            done_with(source)

    def cut(block: Union[bytes, memoryview]) -> object:
        try:
            return fn(block)
        except UnicodeDecodeError as err:
            raise _NotUtf8(err) from None

    results = ordered_map(cut, blocks(), workers=1, ahead=1)
    try:
        while True:
            try:
                output = next(results)
            except StopIteration:
                return
            except _NotUtf8 as err:
                source, block, offset, lines = pending.popleft()
                before = (lines_before.get(id(source), 0) if lines is not None
                          else source.line_feeds_before(offset))
                bad = before + line_feeds(block, err.start) + 1
                raise UserError(f"{source.name}:{bad}: not valid UTF-8") from None
            source, _, _, lines = pending.popleft()
            if lines is not None:
                lines_before[id(source)] = lines_before.get(id(source), 0) + lines
            if source is not reading[0]:
                done_with(source)
            yield output
    finally:
        results.close()
        for source in sources:
            source.close()


# ---------------------------------------------------------------- files


_FILE_KINDS = {stat.S_IFDIR: "a directory", stat.S_IFIFO: "a FIFO", stat.S_IFSOCK: "a socket",
               stat.S_IFCHR: "a character device", stat.S_IFBLK: "a block device"}


def _check_file(path: str, what: Optional[str],
                kinds: Tuple[int, ...] = (stat.S_IFREG,)) -> None:
    """Raises UserError unless ``path`` is a readable file of one of ``kinds``."""
    name = f"{what} {path}" if what else path
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise UserError(f"cannot open {name}: no such file") from None
    except (OSError, ValueError) as err:
        reason = getattr(err, "strerror", None) or str(err)
        raise UserError(f"cannot open {name}: {reason[:1].lower() + reason[1:]}") from None
    kind = stat.S_IFMT(mode)
    if kind not in kinds:
        regular_only = kinds == (stat.S_IFREG,)
        raise UserError(f"cannot open {name}: is {_FILE_KINDS.get(kind, 'not a regular file')}"
                        + (", not a regular file" if regular_only and kind in _FILE_KINDS else ""))
    if not os.access(path, os.R_OK):
        raise UserError(f"cannot open {name}: permission denied")
