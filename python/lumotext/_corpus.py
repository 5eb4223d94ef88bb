"""Corpus-scale cutting: streams of lines and blocks of bytes, in order, with
memory bounded by a few batches whatever the input's size."""

from __future__ import annotations

import io
from collections import deque
from typing import (BinaryIO, Callable, Deque, Iterable, Iterator, List, Optional, TypeVar,
                    Union, cast)

BATCH_BYTES = 4 * 1000 * 1000
BATCH_LINES = 64 * 1024
BLOCK_BYTES = 4 * 1024 * 1024

_Text = Union[str, bytes, bytearray]
T = TypeVar("T")
R = TypeVar("R")


def return_large_frees() -> None:
    """Makes the C allocator hand blocks of 1 MiB and more back to the system
    as soon as they are freed, for this whole process.

    glibc otherwise raises its threshold for that to the largest block freed
    so far, and every thread then keeps the peak working memory of the
    longest line it has cut: a few threads on long lines would hold
    gigabytes. For the command line, which owns its process; a no-op where
    the C library is not glibc.
    """
    try:
        import pylumotext
    except ImportError:  # the command reports that where it needs the engine
        return
    pylumotext._return_large_frees()


def cut_lines(jieba, lines: Iterable[_Text], *, search: bool = False,
              threads: Optional[int] = None, batch_bytes: int = BATCH_BYTES) -> Iterator[List[str]]:
    """Yields the words of each line, in order, as ``jieba.cut`` (or, with
    ``search``, ``jieba.cut_for_search``) gives them.

    Lines are gathered into batches of about ``batch_bytes`` characters or
    bytes (and at most 65,536 lines), each cut by one batch call on
    ``threads`` native threads (``None``: every usable core), so memory stays
    within a few batches however long the input is.
    """
    if batch_bytes < 1:
        raise ValueError("batch_bytes must be at least 1")
    return _cut_lines(jieba.cut_for_search_batch if search else jieba.cut_batch, lines,
                      threads, batch_bytes)


def _cut_lines(cut, lines: Iterable[_Text], threads: Optional[int],
               batch_bytes: int) -> Iterator[List[str]]:

    def batches() -> Iterator[List[_Text]]:
        batch: List[_Text] = []
        size = 0
        for line in lines:
            batch.append(line)
            size += len(line) if isinstance(line, (str, bytes, bytearray)) else 0
            if size >= batch_bytes or len(batch) >= BATCH_LINES:
                yield batch
                batch, size = [], 0
        if batch:
            yield batch

    # The next batch is cut while the caller works through this one.
    for words in ordered_map(lambda batch: cut(batch, threads), batches(), workers=1, ahead=1):
        yield from words


class LinePiece(bytes):
    """A block that is a piece of a line longer than the block size: the
    line goes on in the next block."""

    __slots__ = ()


# The separators the segmenter never cuts a word across (space, tab, "，"
# and "。"; a line feed ends the line anyway): a line cut right after one
# gives the same words as the whole line.
_SEPARATORS = (b" ", b"\t", "\uff0c".encode(), "\u3002".encode())


def piece_end(buffer: Union[bytes, bytearray], size: int) -> int:
    """Where a piece of the line filling ``buffer[:size]`` ends: after the
    last separator in its second half, or failing that before its last
    character (a UTF-8 lead byte or an ASCII byte), so that no character is
    cut in two."""
    end = 0
    for sep in _SEPARATORS:
        at = buffer.rfind(sep, size // 2, size)
        if at >= 0:
            end = max(end, at + len(sep))
    if end:
        return end
    end = size - 1
    while end > size - 4 and end > 0 and 0x80 <= buffer[end] < 0xC0:
        end -= 1
    return end if end > 0 else size


class ReusedBuffers:
    """A few buffers of one size that read_blocks reads into in turn, made
    as first needed; inputs read one after another share them, each going
    on in the buffer where the last one stopped."""

    def __init__(self, count: int, size: int) -> None:
        if count < 3:
            raise ValueError("count must be at least 3")
        self.count = count
        self.size = size
        self._buffers: List[bytearray] = []
        self._at = 0

    def current(self) -> bytearray:
        if not self._buffers:
            self._buffers.append(bytearray(self.size))
        return self._buffers[self._at]

    def rotate(self) -> bytearray:
        """The next buffer in turn, which becomes the current one."""
        self._at = (self._at + 1) % self.count
        if self._at == len(self._buffers):
            self._buffers.append(bytearray(self.size))
        return self._buffers[self._at]


def read_blocks(stream: BinaryIO, on_bytes: Callable[[int], None],
                block_bytes: int = BLOCK_BYTES, pieces: bool = False,
                reused: Optional[ReusedBuffers] = None) -> Iterator[Union[bytes, memoryview]]:
    """Blocks of whole lines read from ``stream``: each about ``block_bytes``
    (a longer line is a block of its own); the last may lack its line feed.

    With ``pieces``, a line longer than ``block_bytes`` comes instead as
    LinePiece blocks of at most ``block_bytes`` (cut where piece_end says),
    its last part starting the block after them, so that memory stays
    within the block size whatever the line lengths.

    The stream is read into one buffer again and again, and each block is
    copied out of it once. With ``reused`` (of ``block_bytes`` each), it is
    read into those buffers in turn instead, and a block of whole lines
    comes as a memoryview of its buffer, from the buffer's start, with no
    copy and no new memory: it stays as it is while the next ``count - 2``
    blocks are asked for (from this stream or the next ones read with the
    same buffers), and the one asked for after them overwrites it. Pieces
    and the lines longer than a block are copied as before.
    """
    if reused is not None and reused.size != block_bytes:
        raise ValueError("the reused buffers must be block_bytes long")
    buffered = cast(io.BufferedIOBase, stream)  # a binary file or standard input's buffer
    readinto = getattr(buffered, "readinto1", None) or buffered.readinto
    buffer = reused.current() if reused is not None else bytearray(block_bytes)
    view = memoryview(buffer)
    held = 0  # bytes at the start of the buffer: the start of an unended line
    parts: List[bytes] = []  # the earlier pieces of a line longer than the buffer
    while True:
        n = readinto(view[held:])
        if not n:
            if held or parts:
                parts.append(bytes(view[:held]))
                yield b"".join(parts)
            return
        on_bytes(n)
        filled = held + n
        # The held bytes have no line feed: only the new ones are searched.
        end = buffer.rfind(b"\n", held, filled) + 1
        if end == 0:
            if filled < len(buffer):
                held = filled
            elif pieces:
                end = piece_end(buffer, filled)
                piece = LinePiece(view[:end])
                held = filled - end
                buffer[:held] = bytes(view[end:filled])
                yield piece
            else:
                parts.append(bytes(view))
                held = 0
            continue
        held = filled - end
        if parts:
            parts.append(bytes(view[:end]))
            block: Union[bytes, memoryview] = b"".join(parts)
            parts = []
        elif reused is not None:
            block = view[:end]
            # The rest starts the next buffer, over the block given
            # ``count - 1`` blocks before this one.
            buffer = reused.rotate()
            buffer[:held] = view[end:filled]
            view = memoryview(buffer)
            yield block
            continue
        else:
            block = bytes(view[:end])
        buffer[:held] = bytes(view[end:filled])
        yield block


def line_feeds(block: Union[bytes, memoryview], end: Optional[int] = None) -> int:
    """The line feeds in ``block[:end]``, a block read_blocks gave (a
    memoryview is counted in the buffer it views from the start)."""
    stop = len(block) if end is None else end
    if isinstance(block, memoryview):
        return cast(bytearray, block.obj).count(b"\n", 0, stop)
    return block.count(b"\n", 0, stop)


def find_line_feed(block: Union[bytes, memoryview]) -> int:
    """Where the first line feed of ``block``, a block read_blocks gave, is
    (-1 where it has none), found without copying a memoryview."""
    if isinstance(block, memoryview):
        return cast(bytearray, block.obj).find(b"\n", 0, len(block))
    return block.find(b"\n")


def text_block(text: str) -> bytes:
    """The lines of an argument text (split at line feeds only) as a block:
    a line that ends in a carriage return keeps it, since a block's lines
    lose one before their line feed."""
    return "".join(line + ("\r\n" if line.endswith("\r") else "\n")
                   for line in text.split("\n")).encode("utf-8")


def block_lines(block: bytes) -> List[bytes]:
    """The lines of a block, split as a binary file is read line by line."""
    lines = block.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
        ended = len(lines)
    else:
        ended = len(lines) - 1
    if b"\r" in block:
        for i in range(ended):
            if lines[i].endswith(b"\r"):
                lines[i] = lines[i][:-1]
    return lines


def ordered_map(fn: Callable[[T], R], items: Iterable[T], workers: int = 2,
                ahead: int = 3) -> Iterator[R]:
    """``fn`` of each item, in order, computed on background threads with up
    to ``ahead`` items in flight, so that reading the next items and using
    the last results overlap the work.

    A call that raises ends the run: its error comes out in place of its
    result, and no later call starts. However the caller leaves (an error,
    an interrupt, an early end), the calls not yet started are dropped and
    those running are waited for.
    """
    # Threads and two conditions rather than concurrent.futures, which
    # would cost a command-line run several milliseconds to import.
    import threading

    lock = threading.Lock()
    work_ready = threading.Condition(lock)
    call_done = threading.Condition(lock)
    queued: Deque[_Call] = deque()  # handed over, not yet started
    state = {"failed": False, "closed": False}

    def work() -> None:
        while True:
            with lock:
                while not queued and not state["closed"]:
                    work_ready.wait()
                if not queued:
                    return
                call = queued.popleft()
                failed = state["failed"]
            if failed:
                # Only a later item than the failed one gets here, so the
                # caller meets that failure first and never this error.
                call.error = RuntimeError("not run after an earlier failure")
            else:
                try:
                    call.result = fn(call.item)
                except BaseException as err:
                    call.error = err
            with lock:
                if call.error is not None:
                    state["failed"] = True
                call.item = None
                call.done = True
                call_done.notify_all()

    threads: List[threading.Thread] = []
    pending: Deque[_Call] = deque()

    def result(call: _Call) -> R:
        with lock:
            while not call.done:
                call_done.wait()
        if call.error is not None:
            error, call.error = call.error, None
            raise error
        return cast(R, call.result)

    try:
        for item in items:
            call = _Call(item)
            with lock:
                queued.append(call)
                work_ready.notify()
            pending.append(call)
            if len(threads) < workers:
                thread = threading.Thread(target=work, name="lumotext-ordered-map", daemon=True)
                thread.start()
                threads.append(thread)
            if len(pending) > ahead:
                yield result(pending.popleft())
        while pending:
            yield result(pending.popleft())
    finally:
        with lock:
            queued.clear()
            state["closed"] = True
            work_ready.notify_all()
        for thread in threads:
            thread.join()


class _Call:
    """One item of ordered_map and, once done, its result or its error."""

    __slots__ = ("item", "result", "error", "done")

    def __init__(self, item: object) -> None:
        self.item = item
        self.result: object = None
        self.error: Optional[BaseException] = None
        self.done = False
