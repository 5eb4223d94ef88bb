"""Reading a stream as blocks of whole lines, as the command line cuts it."""

import io
import random

import pytest

from lumotext._corpus import read_blocks


class ShortReads(io.BytesIO):
    """A stream that, like a pipe, returns fewer bytes than asked for."""

    def __init__(self, data, seed):
        super().__init__(data)
        self.rng = random.Random(seed)

    def readinto1(self, buffer):
        return self.readinto(memoryview(buffer)[: self.rng.randrange(1, len(buffer) + 1)])


def blocks(stream, block_bytes):
    counted = []
    out = list(read_blocks(stream, counted.append, block_bytes))
    return out, sum(counted)


@pytest.mark.parametrize("data, block_bytes, expected", [
    (b"", 8, []),
    (b"ab\ncd\n", 8, [b"ab\ncd\n"]),
    # A last line without its line feed comes alone, at the end.
    (b"ab\ncd", 8, [b"ab\n", b"cd"]),
    # A block ends at the last line feed the buffer holds; the rest waits.
    (b"abc\ndefgh\nij\n", 8, [b"abc\n", b"defgh\n", b"ij\n"]),
    # A line feed as the buffer's last byte.
    (b"abcdefg\nh\n", 8, [b"abcdefg\n", b"h\n"]),
    # A line longer than the buffer is a block of its own, the lines after
    # it read with it as far as the buffer holds them.
    (b"a\n" + b"x" * 20 + b"\nb\n", 8, [b"a\n", b"x" * 20 + b"\nb\n"]),
    (b"x" * 20, 8, [b"x" * 20]),
    (b"\n\n\n", 2, [b"\n\n", b"\n"]),
])
def test_blocks_of_whole_lines(data, block_bytes, expected):
    assert blocks(io.BytesIO(data), block_bytes) == (expected, len(data))


def test_short_reads_give_whole_lines_and_every_byte_once():
    rng = random.Random(7)
    for seed in range(300):
        data = bytes(rng.choice(b"ab\n\r") for _ in range(rng.randrange(200)))
        block_bytes = rng.randrange(1, 24)
        out, counted = blocks(ShortReads(data, seed), block_bytes)
        assert b"".join(out) == data and counted == len(data)
        assert all(out) and all(b.endswith(b"\n") for b in out[:-1])


MIB = 1024 * 1024


@pytest.mark.parametrize("threads, wide, input_bytes, expected", [
    (4, False, None, 4 * MIB),             # unknown size: the base size
    (15, False, None, 15 * 512 * 1024),    # many threads: larger blocks
    (64, False, None, 16 * MIB),           # but bounded
    (15, True, None, 4 * MIB),             # wide output: the base size
    (4, False, 13_000_000, 13_000_000 // 8),  # a small file: eight blocks
    (4, False, 1_000_000, 256 * 1024),     # but none below 256 KiB
    (4, False, 0, 256 * 1024),
    (15, False, 10**9, 15 * 512 * 1024),   # a large file: as if unknown
    (15, True, 13_000_000, 13_000_000 // 8),
])
def test_block_size_follows_threads_and_input(threads, wide, input_bytes, expected):
    from lumotext.cli import _block_bytes

    assert _block_bytes(threads, wide, input_bytes) == expected


def test_block_size_counts_regular_files_only(tmp_path):
    from lumotext.cli import _Source, _regular_files_bytes

    a, b = tmp_path / "a", tmp_path / "b"
    a.write_bytes(b"x" * 10)
    b.write_bytes(b"y" * 5)
    assert _regular_files_bytes([_Source("a", str(a)), _Source("b", str(b))]) == 15
    for other in (_Source("-", "-"), _Source("text", text="x"), _Source("dir", str(tmp_path)),
                  _Source("gone", str(tmp_path / "gone"))):
        assert _regular_files_bytes([_Source("a", str(a)), other]) is None
