"""Reading a stream as blocks of whole lines, as the command line cuts it."""

import io
import random

import pytest

from lumotext._corpus import LinePiece, ReusedBuffers, read_blocks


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


def test_reused_buffers_give_the_same_blocks_unchanged_while_in_use():
    rng = random.Random(3)
    views = 0
    for seed in range(300):
        # Several streams read in turn into the same buffers, as the
        # command reads its files.
        streams = [bytes(rng.choice(b"ab\n\r") for _ in range(rng.randrange(100)))
                   for _ in range(rng.randrange(1, 4))]
        block_bytes = rng.randrange(1, 24)
        pieces = seed % 2 == 1
        copied = [b for i, data in enumerate(streams)
                  for b in read_blocks(ShortReads(data, seed + i), lambda n: None, block_bytes,
                                       pieces)]
        buffers = ReusedBuffers(3, block_bytes)
        reused, pieced = [], []
        previous = None  # the block before, which must still be as it was given
        for i, data in enumerate(streams):
            for block in read_blocks(ShortReads(data, seed + i), lambda n: None, block_bytes,
                                     pieces, buffers):
                if previous is not None:
                    assert bytes(previous) == reused[-1]
                previous = block
                reused.append(bytes(block))
                pieced.append(isinstance(block, LinePiece))
                views += isinstance(block, memoryview)
        assert reused == copied
        assert pieced == [isinstance(b, LinePiece) for b in copied]
    assert views > 500  # most blocks are views of the buffers
    with pytest.raises(ValueError):
        ReusedBuffers(2, 8)
    with pytest.raises(ValueError):
        next(read_blocks(io.BytesIO(b"x\n"), lambda n: None, 8, reused=ReusedBuffers(3, 9)))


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
    from lumotext.cli.sources import _block_bytes

    assert _block_bytes(threads, wide, input_bytes) == expected


def test_block_size_counts_regular_files_only(tmp_path):
    from lumotext.cli.sources import _Source, _regular_files_bytes

    a, b = tmp_path / "a", tmp_path / "b"
    a.write_bytes(b"x" * 10)
    b.write_bytes(b"y" * 5)
    assert _regular_files_bytes([_Source("a", str(a)), _Source("b", str(b))]) == 15
    for other in (_Source("-", "-"), _Source("text", text="x"), _Source("dir", str(tmp_path)),
                  _Source("gone", str(tmp_path / "gone"))):
        assert _regular_files_bytes([_Source("a", str(a)), other]) is None


@pytest.mark.parametrize("data, block_bytes, expected", [
    # Cut before the buffer's last character where no separator is near.
    (b"x" * 20, 8, [b"x" * 7, b"x" * 7, b"x" * 6]),
    # Right after the last separator in the buffer's second half.
    (b"abcde fghijk\n", 8, [b"abcde ", b"fghijk\n"]),
    ("abcd，efgh".encode(), 8, ["abcd，".encode(), b"efgh"]),
    ("abcd。\tfgh".encode(), 8, ["abcd。\t".encode(), b"fgh"]),
    # A separator in the buffer's first half would make a short piece.
    ("ab，cdefgh".encode(), 8, ["ab，cd".encode(), b"efgh"]),
    # Never inside a character.
    ("中国人民".encode(), 8, ["中国".encode(), "人民".encode()]),
    ("a中国人民".encode(), 8, ["a中国".encode(), "人民".encode()]),
    # Lines that fit stay whole, before and after a long one.
    (b"a\n" + b"x" * 10 + b"\nb\n", 8, [b"a\n", b"x" * 7, b"xxx\nb\n"]),
])
def test_long_lines_come_in_pieces(data, block_bytes, expected):
    out = list(read_blocks(io.BytesIO(data), lambda n: None, block_bytes, pieces=True))
    assert out == expected
    # The pieces are marked; the block that ends their line is not.
    assert [isinstance(b, LinePiece) for b in out] == \
        [not b.endswith(b"\n") and i < len(out) - 1 for i, b in enumerate(out)]


def test_pieces_hold_every_byte_within_the_block_size():
    rng = random.Random(11)
    for seed in range(300):
        data = "".join(rng.choice(["中", "a", " ", "。", "\n", "😀"])
                       for _ in range(rng.randrange(300))).encode()
        block_bytes = rng.randrange(4, 40)
        out = list(read_blocks(ShortReads(data, seed), lambda n: None, block_bytes, pieces=True))
        assert b"".join(out) == data
        for block in out:
            block.decode("utf-8")
            if isinstance(block, LinePiece):
                assert len(block) <= block_bytes and b"\n" not in block
