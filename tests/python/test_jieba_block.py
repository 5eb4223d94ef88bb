"""Jieba.cut_block and lumotext.cut_lines: corpus-scale cuts that must give
exactly what line-by-line cuts give."""

import json

import pytest

import lumotext
import pylumotext

# Lines that stress the splitting, the blank filter and the JSON escapes.
LINES = [
    "我是中国人，我去云南。",
    "",
    "a\rb",
    '他说"你好\\" \t 北京\x01\x1f\u3000 欢迎',
    "   ",
    "\u00a0\u2028\u205f混合\u2000空白\x85",
    "😀 emoji 𠀀 e\u0301",
    "南京市长江大桥" * 2000,
]


def block_of(lines, ends):
    return "".join(line + ends[i % len(ends)] for i, line in enumerate(lines)).encode("utf-8")


@pytest.mark.parametrize("options", [
    {}, {"search": True}, {"json": True}, {"json": True, "keep_blanks": True},
    {"delimiter": " | "}, {"keep_blanks": True, "delimiter": ""}, {"search": True, "json": True},
])
@pytest.mark.parametrize("threads", [1, 4])
def test_block_equals_line_by_line_cuts(jieba, line_by_line, options, threads):
    lines = LINES * 40
    block = block_of(lines, ["\n", "\r\n"])
    expected = line_by_line(lines, options.get("search", False), options.get("delimiter", " "),
                            options.get("json", False), options.get("keep_blanks", False))
    assert jieba.cut_block(block, threads=threads, **options) == expected


@pytest.mark.parametrize("options, cut", [
    ({"hmm": False}, lambda j, s: j.cut(s, hmm=False)),
    ({"search": True, "hmm": False, "json": True}, lambda j, s: j.cut_for_search(s, hmm=False)),
    ({"full": True, "keep_blanks": True}, lambda j, s: j.cut_all(s)),
    ({"full": True, "hmm": False, "json": True}, lambda j, s: j.cut_all(s)),
])
def test_block_modes_equal_line_by_line_cuts(jieba, options, cut):
    lines = LINES * 10
    block = block_of(lines, ["\n", "\r\n"])
    expected = []
    for line in lines:
        words = [w for w in cut(jieba, line) if options.get("keep_blanks") or not w.isspace()]
        expected.append(json.dumps(words, ensure_ascii=False) if options.get("json") else " ".join(words))
    assert jieba.cut_block(block, threads=3, **options) == "".join(
        line + "\n" for line in expected).encode()
    with pytest.raises(ValueError, match="search and full exclude each other"):
        jieba.cut_block(block, search=True, full=True)


def test_every_character_is_filtered_and_escaped_as_python_does(jieba, line_by_line):
    # One character per line: each is a word of its own, dropped when
    # str.isspace() holds, escaped as json.dumps escapes it.
    chars = [chr(c) for c in range(0x3100) if c not in (0x0A, 0x0D) and not 0xD800 <= c < 0xE000]
    block = block_of(chars, ["\n"])
    assert jieba.cut_block(block, json=True) == line_by_line(chars, as_json=True)
    assert jieba.cut_block(block, json=True, keep_blanks=True) == \
        line_by_line(chars, as_json=True, keep_blanks=True)


@pytest.mark.parametrize("block, lines", [
    (b"", []),
    (b"\n", [""]),
    (b"a", ["a"]),
    (b"a\r", ["a\r"]),          # no line feed: the carriage return stays
    (b"a\r\n\r\nb\n", ["a", "", "b"]),
    (b"a\r\r\n", ["a\r"]),      # one carriage return goes with the line feed
])
def test_lines_split_as_a_file_reads_them(jieba, line_by_line, block, lines):
    assert jieba.cut_block(block, keep_blanks=True, json=True) == \
        line_by_line(lines, keep_blanks=True, as_json=True)


@pytest.mark.parametrize("bad, start", [
    (b"\xff", 0), (b"\xe4\xb8", 0), (b"\xc0\x80", 0), (b"\xed\xa0\x80", 0), (b"ok \xf4\x90\x80\x80", 3),
])
def test_a_line_that_is_not_utf8_raises_with_its_offset(jieba, bad, start):
    block = "中国\n".encode() * 50000 + bad + b"\n" + "北京\n".encode() * 10
    for threads in (1, 4):
        with pytest.raises(UnicodeDecodeError) as error:
            jieba.cut_block(block, threads=threads)
        assert error.value.start == len("中国\n".encode()) * 50000 + start


def test_block_arguments(jieba):
    with pytest.raises(TypeError):
        jieba.cut_block("中国")  # bytes-like only
    with pytest.raises(TypeError):
        jieba.cut_block(b"x", True)  # options by keyword only
    with pytest.raises(ValueError):
        jieba.cut_block(b"x", threads=0)
    assert jieba.cut_block(b"x\n", delimiter=b"|") == b"x\n"
    bare = pylumotext.Jieba.__new__(pylumotext.Jieba)
    for call in (lambda: bare.cut_block(b"x"), lambda: bare.cut_batch(["x"])):
        with pytest.raises(TypeError):
            call()


def test_buffer_inputs_and_a_reused_output_give_the_bytes_output(jieba):
    # Blocks of very different sizes in turn, so that the output grows and
    # shrinks in the same bytearray.
    blocks = [block_of(LINES * n, ["\n", "\r\n"]) for n in (40, 1, 0, 200, 3, 40)]
    out = bytearray(b"left over")
    for block in blocks:
        for options in ({}, {"json": True}):
            expected = jieba.cut_block(block, threads=4, **options)
            for given in (block, bytearray(block), memoryview(bytearray(block))[:len(block)]):
                assert jieba.cut_block(given, threads=4, **options) == expected
                assert jieba.cut_block(given, threads=4, out=out, **options) is out
                assert out == expected
    with pytest.raises(UnicodeDecodeError):
        jieba.cut_block(b"ok\n\xff\n", out=out)
    assert jieba.cut_block(b"x\n", out=out) == b"x\n"


def test_output_and_input_buffers_that_cannot_be_used(jieba):
    out = bytearray()
    held = memoryview(out)
    with pytest.raises(BufferError):
        jieba.cut_block(b"x\n", out=out)  # exported: it cannot be resized
    held.release()
    block = bytearray(b"x\n")
    with pytest.raises(BufferError):
        jieba.cut_block(block, out=block)  # the input is held for the call
    with pytest.raises(TypeError, match="out must be a bytearray or None"):
        jieba.cut_block(b"x\n", out=memoryview(bytearray(8)))
    with pytest.raises(BufferError):
        jieba.cut_block(memoryview(b"x\ny\n")[::2])  # not contiguous
    assert jieba.cut_block(b"x\n", out=out) == b"x\n"


@pytest.mark.parametrize("search", [False, True])
def test_cut_lines_streams_the_cuts_in_order(jieba, search):
    lines = [f"{LINES[i % len(LINES)]}{i}" for i in range(3000)]
    cut = jieba.cut_for_search if search else jieba.cut
    stream = lumotext.cut_lines(jieba, iter(lines), search=search, threads=3, batch_bytes=5000)
    assert list(stream) == [cut(line) for line in lines]
    assert list(lumotext.cut_lines(jieba, [])) == []
    with pytest.raises(TypeError):
        list(lumotext.cut_lines(jieba, ["a", 1]))
    with pytest.raises(ValueError):
        lumotext.cut_lines(jieba, ["a"], batch_bytes=0)
