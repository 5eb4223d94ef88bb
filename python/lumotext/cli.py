"""The ``lumotext`` command: segment text, train data, fit and apply BM25 models.

Every user error (a missing file, undecodable input, a bad argument) ends in
one line "lumotext: error: ..." on standard error and a non-zero exit code:
2 for bad arguments, 1 for everything else.
"""

from __future__ import annotations

import argparse
import collections
import contextlib
import functools
import json
import math
import os
import re
import stat
import sys
from typing import (IO, BinaryIO, Callable, Deque, Dict, Iterable, Iterator, List, NoReturn,
                    Optional, Sequence, Tuple)

from . import DataPaths, default_paths, user_dict_argument
from ._corpus import (BLOCK_BYTES, LinePiece, block_lines, read_blocks, return_large_frees,
                      text_block)

PROG = "lumotext"
_CHUNK = 256  # lines cut by one call of the segmenter
_BLANK = re.compile(r"\s")


class UserError(Exception):
    """An error of the user's making, reported as one line without a traceback."""


class OutputError(UserError):
    """Standard output cannot be written (a full disk, /dev/full)."""


def _write_failed(err: OSError) -> OutputError:
    return OutputError(f"cannot write the output: {err.strerror or err}")


# ---------------------------------------------------------------- input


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
               pieces: bool = False) -> Iterator[bytes]:
        """The input as blocks of whole lines, or with ``pieces`` long lines
        in pieces (see read_blocks)."""
        if self.path is None:
            yield text_block(self.text or "")
            return
        if self.path == "-":
            if sys.stdin is None:
                raise UserError("standard input is closed")
            yield from read_blocks(sys.stdin.buffer, on_bytes, block_bytes, pieces)
            return
        try:
            stream = open(self.path, "rb")
        except OSError as err:
            raise UserError(f"cannot open {self.path}: {err.strerror or err}") from None
        with stream:
            if self.reread is None and stat.S_ISREG(os.fstat(stream.fileno()).st_mode):
                self.reread = os.dup(stream.fileno())
            yield from read_blocks(stream, on_bytes, block_bytes, pieces)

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
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(max_workers=threads) as pool:
        pending: List = []
        for chunk in _batches(lines, _CHUNK):
            pending.append(pool.submit(fn, chunk))
            if len(pending) >= 4 * threads:
                yield from pending.pop(0).result()
        for future in pending:
            yield from future.result()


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


def _mapped_blocks(fn: Callable[[bytes], object], sources: Sequence[_Source],
                   update: Callable[[int], None],
                   threads: Optional[int], wide_output: bool = False,
                   pieces: bool = False) -> Iterator:
    """``fn`` of each block of lines of the sources, in order; with
    ``wide_output``, output that may be many times the block; with
    ``pieces``, lines longer than a block come in LinePiece pieces.

    The blocks go through ``fn`` one at a time on a thread of its own, which
    finds the next block waiting whenever it finishes one: this thread reads
    the next block and has the last result written meanwhile, so that the
    native workers of ``fn`` never wait for any of it.

    ``fn`` raises UnicodeDecodeError (its start a byte offset in the block)
    for input that is not UTF-8, which becomes the usual error line.
    """
    import threading
    from collections import deque

    block_bytes = _block_bytes(threads, wide_output, _regular_files_bytes(sources))
    # The blocks handed to the thread and its results, in order; at most two
    # blocks wait for their result, one in the cut and the next.
    todo: Deque[bytes] = deque()
    done: Deque[Tuple[object, Optional[BaseException]]] = deque()
    ready = threading.Condition()
    stop = False

    def cut_blocks() -> None:
        while True:
            with ready:
                ready.wait_for(lambda: todo or stop)
                if stop:
                    return
                block = todo.popleft()
            try:
                result: Tuple[object, Optional[BaseException]] = (fn(block), None)
            except BaseException as err:  # handed over, raised by the reader
                result = (None, err)
            with ready:
                done.append(result)
                ready.notify_all()
            if result[1] is not None:
                return

    def result() -> Tuple[object, Optional[BaseException]]:
        with ready:
            ready.wait_for(lambda: done)
            return done.popleft()

    worker = threading.Thread(target=cut_blocks, name="lumotext-cut", daemon=True)
    worker.start()
    # The blocks handed over, each with its offset in its source and its
    # lines. Only an error needs the lines before a block: those of a regular
    # file are counted then, from the file, and those of other inputs as
    # they are read.
    pending: Deque[Tuple[_Source, bytes, int, Optional[int]]] = deque()
    lines_before: Dict[int, int] = {}

    def finish() -> object:
        source, block, offset, lines = pending.popleft()
        output, error = result()
        if isinstance(error, UnicodeDecodeError):
            before = (lines_before.get(id(source), 0) if lines is not None
                      else source.line_feeds_before(offset))
            bad = before + block.count(b"\n", 0, error.start) + 1
            raise UserError(f"{source.name}:{bad}: not valid UTF-8")
        if error is not None:
            raise error
        if lines is not None:
            lines_before[id(source)] = lines_before.get(id(source), 0) + lines
        if source is not reading:
            done_with(source)
        return output

    def done_with(source: _Source) -> None:
        # A source read to its end whose last block is done needs its
        # descriptor no more: many files must not hold one each.
        if all(entry[0] is not source for entry in pending):
            source.close()

    reading: Optional[_Source] = None
    try:
        for source in sources:
            reading = source
            offset = 0
            for block in source.blocks(update, block_bytes, pieces):
                with ready:
                    todo.append(block)
                    ready.notify_all()
                lines = None if source.reread is not None else block.count(b"\n")
                pending.append((source, block, offset, lines))
                offset += len(block)
                if len(pending) > 1:
                    yield finish()
            reading = None
            done_with(source)
        while pending:
            yield finish()
    finally:
        with ready:
            stop = True
            ready.notify_all()
        worker.join()
        for source in sources:
            source.close()


# ---------------------------------------------------------------- segmenter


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


def _data_paths(args) -> DataPaths:
    if args.data:
        if not os.path.isdir(args.data):
            raise UserError(f"data folder {args.data} does not exist")
        paths = DataPaths.in_folder(args.data)
    else:
        paths = default_paths()
    if args.dict:
        paths = paths._replace(dict_path=args.dict)
    if args.hmm:
        paths = paths._replace(hmm_path=args.hmm)
    if args.user_dict:
        try:
            paths = paths._replace(user_dict_path=user_dict_argument(args.user_dict))
        except ValueError as err:
            raise UserError(str(err)) from None
    for path, what in zip(paths, ("dictionary", "HMM model", None, "idf file", "stop-word file")):
        if what:
            _check_file(path, what)
    for path in paths.user_dict_path.split("|") if paths.user_dict_path else []:
        _check_file(path, "user dictionary")
    return paths


def _segmenter(args):
    paths = _data_paths(args)
    try:
        import pylumotext
    except ImportError as err:
        raise UserError(f"the pylumotext extension cannot be imported: {err}") from None
    # The engine's log lines of the load are taken here, so that a failure
    # is reported as one line naming the file and line, and a fault the
    # engine skips as a warning.
    records: List[Tuple[str, str, Optional[str], Optional[int]]] = []
    previous = pylumotext.set_log_handler(
        lambda level, message, path, line: records.append((level, message, path, line)))
    try:
        jieba = pylumotext.Jieba(*paths)
    except RuntimeError as err:
        raise UserError(f"cannot load the segmentation data: {_load_failure(str(err), records)}"
                        ) from None
    finally:
        pylumotext.set_log_handler(previous)
    for _level, message, path, line in records:
        print(f"{PROG}: warning: {_where(path, line)}{_printable(message)}", file=sys.stderr)
    return jieba


def _where(path: Optional[str], line: Optional[int]) -> str:
    if path is None:
        return ""
    return f"{path}:{line}: " if line else f"{path}: "


def _printable(text: str) -> str:
    """``text`` with control characters escaped, to stay on one line."""
    return "".join(c if c >= " " and c != "\x7f" else f"\\x{ord(c):02x}" for c in text)


def _load_failure(error: str, records: Sequence[Tuple[str, str, Optional[str], Optional[int]]]
                  ) -> str:
    """The engine's failed check with the file and line it was reading."""
    fatal = [r for r in records if r[0] == "FATAL"]
    if not fatal:
        return _printable(error)
    _, message, path, line = fatal[-1]
    # An error line at the same place says what the check found (as
    # "emitProb illegal." before the check of an emission line).
    causes = [r[1].strip() for r in records
              if r[0] == "ERROR" and r[2] == path and r[3] == line and line]
    return _where(path, line) + _printable(" ".join(causes + [message.strip()]))


def _add_data_options(p: argparse.ArgumentParser, search: bool = True) -> None:
    g = p.add_argument_group("segmentation data (default: the bundled data)")
    g.add_argument("--data", metavar="DIR", help="folder of the five files written by 'lumotext train'")
    g.add_argument("--dict", metavar="FILE", help="main dictionary")
    g.add_argument("--hmm", metavar="FILE", help="HMM model")
    g.add_argument("--user-dict", metavar="FILE", action="append",
                   help="user dictionary; may be given several times")
    if search:
        p.add_argument("--search", action="store_true",
                       help="search cut: also emit the dictionary words inside long words")


def _mode(args) -> str:
    mode = getattr(args, "mode", None) or "default"
    if getattr(args, "search", False):
        if mode not in ("default", "search"):
            raise UserError("--search and --mode full exclude each other")
        mode = "search"
    return mode


def _line_cutter(args, jieba) -> Callable[[str], list]:
    """The segmenter call that cuts a chunk of joined lines for ``args``.

    Each item it returns is a word or a tuple whose first member is the word.
    """
    mode = _mode(args)
    hmm = not getattr(args, "no_hmm", False)
    offsets = getattr(args, "offsets", False)
    tags = getattr(args, "tags", False)
    if tags and mode != "default":
        raise UserError("--tags applies to the default mode only")
    if tags and offsets:
        def cut(text: str) -> list:
            return [(w, start, end, tag) for (w, start, end), (_, tag)
                    in zip(jieba.tokenize(text, "default", hmm), jieba.tag(text, hmm))]
        return cut
    if tags:
        return lambda text: jieba.tag(text, hmm)
    if offsets:
        return lambda text: jieba.tokenize(text, mode, hmm)
    if mode == "full":
        return jieba.cut_all
    method = jieba.cut_for_search if mode == "search" else jieba.cut
    return lambda text: method(text, hmm)


def _tokenizer(args) -> Callable[[List[str]], List[list]]:
    """A function from a chunk of lines to their word lists."""
    jieba = _segmenter(args)
    cut = _line_cutter(args, jieba)
    offsets = getattr(args, "offsets", False)
    plain = not offsets and not getattr(args, "tags", False)
    keep_blanks = getattr(args, "keep_blanks", False)
    stops = None
    if getattr(args, "drop_stop_words", False):
        stops = _stop_words(_data_paths(args).stop_word_path)

    def tokenize(chunk: List[str]) -> List[list]:
        # One call for the whole chunk: a line feed is a separator that the
        # engine returns as a word of its own and never cuts across, so the
        # words between two of them are exactly the words of that line, and
        # one call per short line would cost more than the cut.
        words = cut("\n".join(chunk))
        heads = words if plain else [w[0] for w in words]
        out: List[list] = []
        start = 0
        line_start = 0  # offset of the line in the joined chunk
        for line in chunk:
            try:
                end = heads.index("\n", start)
            except ValueError:
                end = len(words)
            line_words = words[start:end]
            start = end + 1
            if offsets:
                line_words = [(w[0], w[1] - line_start, w[2] - line_start) + tuple(w[3:])
                              for w in line_words]
            line_start += len(line) + 1
            if not keep_blanks and _BLANK.search(line):
                line_words = [w for w in line_words if not (w if plain else w[0]).isspace()]
            if stops is not None:
                line_words = [w for w in line_words if (w if plain else w[0]) not in stops]
            out.append(line_words)
        return out

    return tokenize


def _split_block(block: bytes) -> List[List[str]]:
    """The lines of a block of tokenized text, split at whitespace."""
    lines = block.decode("utf-8").split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line.split() for line in lines]


def _stop_words(path: str) -> set:
    with open(path, "rb") as f:
        return {raw.rstrip(b"\n").decode("utf-8", "replace") for raw in f}


# ---------------------------------------------------------------- output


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
    try:
        return json.dumps(vector, ensure_ascii=False, allow_nan=False)
    except ValueError:
        return json.dumps({k: v if math.isfinite(v) else None for k, v in vector.items()},
                          ensure_ascii=False)


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not at least 1")
    return value


def _positive_float(text: str) -> float:
    value = _nonneg_float(text)
    if value == 0:
        raise argparse.ArgumentTypeError(f"{text!r} is not above 0")
    return value


def _finite_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


def _nonneg_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not value >= 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number >= 0")
    return value


# ---------------------------------------------------------------- commands


def _native_cut(args) -> bool:
    """Whether the cut's output can be made natively, block by block: words
    only, no offsets or tags."""
    return not args.offsets and not args.tags


def cmd_cut(args) -> int:
    sources = _sources(args.text, args.file)
    if _native_cut(args):
        return _cut_blocks(args, sources)
    tokenize = _tokenizer(args)
    delimiter = args.delimiter
    render: Callable[[list], str]
    if args.json or args.offsets:
        render = functools.partial(json.dumps, ensure_ascii=False)
    elif args.tags:
        render = lambda words: delimiter.join(f"{word}/{tag}" for word, tag in words)  # noqa: E731
    else:
        render = delimiter.join

    # The length of each line handed to the cut, in order, for a piece of a
    # long line, and -1 for a line (or a line's last part): a piece's words
    # join those of the parts after it, their offsets moved by the pieces
    # before.
    pieces: Deque[int] = collections.deque()

    def lines(update: Callable[[int], None]) -> Iterator[str]:
        for line in _input_lines(sources, update, _PIECE_BYTES):
            pieces.append(len(line) if isinstance(line, _TextPiece) else -1)
            yield line

    out = _Output()
    joined = _JoinedPieces(out, delimiter.encode("utf-8"), args.json or args.offsets)
    shift = 0
    with _progress(sources, enabled=bool(args.file)) as update:
        for words in _mapped(tokenize, lines(update), args.threads):
            piece = pieces.popleft()
            if shift and args.offsets:
                words = [(w[0], w[1] + shift, w[2] + shift) + tuple(w[3:]) for w in words]
            shift = shift + piece if piece >= 0 else 0
            joined.write((render(words) + "\n").encode("utf-8"), piece >= 0)
    joined.finish()
    return 0


def _cut_blocks(args, sources: Sequence[_Source]) -> int:
    jieba = _segmenter(args)
    mode = _mode(args)
    # The delimiter goes out as the bytes it came in as.
    delimiter = args.delimiter.encode("utf-8", "surrogateescape")

    def cut(block: bytes) -> Tuple[bytes, bool]:
        return (jieba.cut_block(block, search=mode == "search", full=mode == "full",
                                hmm=not args.no_hmm, delimiter=delimiter, json=args.json,
                                keep_blanks=args.keep_blanks, threads=args.threads),
                isinstance(block, LinePiece))

    out = _Output()
    joined = _JoinedPieces(out, delimiter, args.json)
    with _progress(sources, enabled=bool(args.file)) as update:
        for output, piece in _mapped_blocks(cut, sources, update, args.threads,
                                            wide_output=args.json, pieces=True):
            joined.write(output, piece)
    joined.finish()
    return 0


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


def cmd_keywords(args) -> int:
    sources = _sources(args.text, args.file)
    jieba = _segmenter(args)
    text = "\n".join(_input_lines(sources))
    out = _Output()
    for word, weight in jieba.extract_keywords(text, args.top_k, with_weights=True):
        out.line(f"{word}\t{weight:.6g}" if args.weights else word)
    return 0


def cmd_train(args) -> int:
    from . import train

    options = dict(count_smoothing=args.count_smoothing, min_count=args.min_count,
                   prune_nats=args.prune_nats, prune_pair_nats=args.prune_pair_nats,
                   hmm_smoothing=args.hmm_smoothing)
    if args.hmm_cutoff is not None:
        options["hmm_cutoff"] = args.hmm_cutoff or None
    try:
        if args.corpus:
            if args.hmm_power is not None:
                raise UserError("--hmm-power applies to a word list only")
            paths = train.train_corpus(args.corpus, args.out, tags=args.tags,
                                       stop_words_path=args.stop_words, stop_df=args.stop_df,
                                       drop_split_words=args.drop_split_words,
                                       ascii_forms=args.ascii_forms, **options)
        else:
            if args.tags != "auto" or args.stop_df is not None:
                raise UserError("--tags and --stop-df apply to a corpus only")
            if not args.drop_split_words or not args.ascii_forms:
                raise UserError("--keep-split-words and --no-ascii-forms apply to a corpus only")
            if args.hmm_power is not None:
                options["hmm_power"] = args.hmm_power
            paths = train.train_word_list(args.word_list, args.out,
                                          stop_words_path=args.stop_words, **options)
    except train.TrainError as err:
        raise UserError(str(err)) from None
    except OSError as err:
        raise UserError(f"cannot write into {args.out}: {err.strerror or err}") from None
    for path in paths:
        print(path)
    return 0


def cmd_bm25_fit(args) -> int:
    import pylumotext

    sources = _sources([], args.file)
    model = pylumotext.BM25(args.b, args.k1)
    train: Callable[[bytes], int]
    if args.tokenized:
        def train(block: bytes) -> int:
            docs = [tokens for tokens in _split_block(block) if tokens]
            model.train_batch(docs)
            return len(docs)
    else:
        # Cut and counted natively: no str per word.
        jieba = _segmenter(args)
        stops = _stop_words(_data_paths(args).stop_word_path) if args.drop_stop_words else None

        # A line longer than a block comes in pieces (LinePiece), trained as
        # parts of one document: the words it has so far, None between lines.
        line_words: List[Optional[int]] = [None]

        def train(block: bytes) -> int:
            if isinstance(block, LinePiece):
                line_words[0] = model.train_piece(jieba, block, words_before=line_words[0] or 0,
                                                  search=args.search, stop_words=stops)
                return 0
            trained = 0
            start = 0
            if line_words[0] is not None:
                # The block's first line is the long line's last part.
                end = block.find(b"\n")
                end = len(block) if end < 0 else end
                last = block[:end - 1] if block[:end].endswith(b"\r") else block[:end]
                if model.train_piece(jieba, last, words_before=line_words[0], last=True,
                                     search=args.search, stop_words=stops):
                    trained = 1
                line_words[0] = None
                start = end + 1
                if start >= len(block):
                    return trained
            try:
                return trained + model.train_block(jieba, block[start:] if start else block,
                                                   search=args.search, stop_words=stops,
                                                   threads=args.threads)
            except UnicodeDecodeError as err:  # its start an offset in the whole block
                raise UnicodeDecodeError(err.encoding, block, err.start + start,
                                         err.end + start, err.reason) from None
    documents = 0
    with _progress(sources, enabled=True) as update:
        for trained in _mapped_blocks(train, sources, update, args.threads,
                                      pieces=not args.tokenized):
            documents += trained
    if not args.tokenized and line_words[0] is not None:
        # The input ended inside a long line.
        if model.train_piece(jieba, b"", words_before=line_words[0], last=True,
                             search=args.search, stop_words=stops):
            documents += 1
    if not documents:
        raise UserError("no document with a token to train on")
    try:
        model.dump(args.output)
    except RuntimeError as err:
        raise UserError(f"cannot write {args.output}: {err}") from None
    print(f"{documents} documents", file=sys.stderr)
    return 0


def cmd_bm25_encode(args) -> int:
    import pylumotext

    _check_file(args.model, "model file")
    with open(args.model, "rb") as f:
        text = f.read()
    model = pylumotext.BM25()
    try:
        model.load(text)
    except (RuntimeError, ValueError, IndexError) as err:
        raise UserError(f"cannot load the model {args.model}: {err}") from None
    sources = _sources([], args.file)
    encode: Callable[[bytes], bytes]
    if args.tokenized:
        encode_all = model.encode_queries if args.query else model.encode_documents

        def encode(block: bytes) -> bytes:
            vectors = encode_all(_split_block(block))
            return "".join([_vector_json(v) + "\n" for v in vectors]).encode("utf-8")
    else:
        # Cut, weighed and written natively: no str per word.
        jieba = _segmenter(args)
        stops = _stop_words(_data_paths(args).stop_word_path) if args.drop_stop_words else None

        def encode(block: bytes) -> bytes:
            return model.encode_block(jieba, block, query=args.query, search=args.search,
                                      stop_words=stops, threads=args.threads)

    def encoded(block: bytes) -> bytes:
        try:
            return encode(block)
        except RuntimeError as err:
            raise UserError(f"cannot encode: {err}") from None

    out = _Output()
    with _progress(sources, enabled=True) as update:
        for output in _mapped_blocks(encoded, sources, update, args.threads, wide_output=True):
            out.write(output)
    return 0


# ---------------------------------------------------------------- parser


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
    from . import __version__

    p = _Parser(prog=PROG, description="Chinese word segmentation and BM25 sparse vectors.")
    p.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    sub = p.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    sub.required = True

    c = sub.add_parser("cut", help="segment text into words",
                       description="Segments text, one output line per input line. Text comes "
                                   "from the arguments, from --file, or from standard input.")
    c.add_argument("text", nargs="*", help="text to segment")
    c.add_argument("-f", "--file", action="append", default=[], metavar="FILE",
                   help="read lines from FILE ('-': standard input); may be given several times")
    c.add_argument("-d", "--delimiter", default=" ", help="between words (default: a space)")
    c.add_argument("--json", action="store_true", help="write each line as a JSON array of words")
    c.add_argument("--keep-blanks", action="store_true",
                   help="keep the whitespace words (dropped by default)")
    c.add_argument("--threads", type=_positive_int, default=None, metavar="N",
                   help="cut on N threads (default: every usable core); the line order is kept")
    c.add_argument("--mode", choices=("default", "search", "full"), default=None,
                   help="default: the normal cut; search: also the dictionary words inside "
                        "long words (as --search); full: every dictionary word at every position")
    c.add_argument("--no-hmm", action="store_true",
                   help="the dictionary path alone: runs of single characters stay single")
    c.add_argument("--offsets", action="store_true",
                   help="write each line as a JSON array of [word, start, end], offsets in "
                        "characters of the line")
    c.add_argument("--tags", action="store_true",
                   help="write word/tag (with --json or --offsets: the tag as the last member)")
    _add_data_options(c)
    c.set_defaults(run=cmd_cut)

    k = sub.add_parser("keywords", help="TF-IDF keywords of a text",
                       description="Writes the keywords of the whole input (arguments, --file "
                                   "or standard input, taken as one text), best first, one per "
                                   "line.")
    k.add_argument("text", nargs="*", help="text")
    k.add_argument("-f", "--file", action="append", default=[], metavar="FILE",
                   help="read FILE ('-': standard input); may be given several times")
    k.add_argument("-k", "--top-k", type=_positive_int, default=20, metavar="N",
                   help="how many keywords (default: %(default)s)")
    k.add_argument("--weights", action="store_true", help="write each keyword's weight after a tab")
    _add_data_options(k, search=False)
    k.set_defaults(run=cmd_keywords)

    t = sub.add_parser("train", help="train segmentation data",
                       description="Builds the five data files (dict.txt, hmm_model.txt, "
                                   "user_dict.txt, idf.txt, stop_words.txt) into OUT from a "
                                   "segmented corpus or a weighted word list.")
    src = t.add_mutually_exclusive_group(required=True)
    src.add_argument("--corpus", metavar="FILE",
                     help="segmented corpus: a sentence per line, words separated by blanks, "
                          "optionally word/tag")
    src.add_argument("--word-list", metavar="FILE", help="weighted word list: word<TAB>count lines")
    t.add_argument("out", metavar="OUT", help="output folder (created if missing)")
    t.add_argument("--tags", choices=("auto", "yes", "no"), default="auto",
                   help="whether corpus tokens are word/tag (default: auto)")
    t.add_argument("--stop-words", metavar="FILE", help="stop words to write, one per line")
    t.add_argument("--stop-df", type=_nonneg_float, default=None, metavar="SHARE",
                   help="corpus: words in at least this share of the lines become stop words "
                        "(default: 0.1) when --stop-words is not given")
    t.add_argument("--min-count", type=_nonneg_float, default=None, metavar="N",
                   help="drop words counted fewer times (default: 1 for a corpus, 0 for a word list)")
    t.add_argument("--count-smoothing", type=_nonneg_float, default=0.5, metavar="X",
                   help="added to every count (default: %(default)s)")
    t.add_argument("--prune-nats", type=_nonneg_float, default=None, metavar="X",
                   help="drop words of three or more characters whose best cut into other "
                        "words scores within X nats (default: keep them)")
    t.add_argument("--prune-pair-nats", type=_nonneg_float, default=None, metavar="X",
                   help="the same for two-character words (default: keep them)")
    t.add_argument("--hmm-smoothing", type=_positive_float, default=0.5, metavar="X",
                   help="added to every HMM count (default: %(default)s)")
    t.add_argument("--hmm-power", type=_nonneg_float, default=None, metavar="X",
                   help="word list: weigh words by count**X in the HMM (default: 1)")
    t.add_argument("--hmm-cutoff", type=_nonneg_float, default=None, metavar="N",
                   help="words of two or more characters counted N times or more do not teach "
                        "the HMM; 0: every word does (default: 6 to 3 by the size of a corpus, "
                        "0 for a word list)")
    t.add_argument("--keep-split-words", dest="drop_split_words", action="store_false",
                   help="corpus: keep a word that the corpus writes more often as separate "
                        "words (dropped by default)")
    t.add_argument("--no-ascii-forms", dest="ascii_forms", action="store_false",
                   help="corpus: do not also count a word with fullwidth digits or letters "
                        "for its ASCII form")
    t.set_defaults(run=cmd_train)

    b = sub.add_parser("bm25", help="fit or apply a BM25 model",
                       description="Fits a BM25 model file from a corpus, or encodes documents "
                                   "and queries into sparse vectors with one.")
    bsub = b.add_subparsers(dest="bm25_command", metavar="ACTION", parser_class=_Parser)
    bsub.required = True

    def corpus_options(q: argparse.ArgumentParser) -> None:
        q.add_argument("file", nargs="*", metavar="FILE",
                       help="one document per line ('-' or none: standard input)")
        q.add_argument("--tokenized", action="store_true",
                       help="lines are tokens separated by blanks (default: raw text, segmented)")
        q.add_argument("--drop-stop-words", action="store_true",
                       help="drop the stop words of the segmentation data")
        q.add_argument("--threads", type=_positive_int, default=None, metavar="N",
                       help="segment on N threads (default: every usable core)")
        _add_data_options(q)

    fit = bsub.add_parser("fit", help="train a BM25 model file from a corpus",
                          description="Trains a BM25 model on one document per input line "
                          "(raw text segmented on the fly, or tokens with --tokenized; empty "
                          "lines are skipped) and writes its model file.")
    fit.add_argument("-o", "--output", required=True, metavar="MODEL", help="model file to write")
    fit.add_argument("--b", type=_finite_float, default=0.75, help="length normalisation (default: %(default)s)")
    fit.add_argument("--k1", type=_finite_float, default=1.2, help="term saturation (default: %(default)s)")
    corpus_options(fit)
    fit.set_defaults(run=cmd_bm25_fit)

    enc = bsub.add_parser("encode", help="encode documents or queries as JSON lines",
                          description="Writes one JSON object {token: weight} per input line.")
    enc.add_argument("model", metavar="MODEL", help="model file written by 'lumotext bm25 fit'")
    enc.add_argument("--query", action="store_true", help="encode queries (default: documents)")
    corpus_options(enc)
    enc.set_defaults(run=cmd_bm25_encode)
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
    if args.command == "train" and args.min_count is None:
        args.min_count = 1 if args.corpus else 0
    if args.command == "train" and args.corpus and args.stop_df is None:
        args.stop_df = 0.1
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


if __name__ == "__main__":
    sys.exit(main())
