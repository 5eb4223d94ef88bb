"""The command line on corpus-sized input: native block cuts that print what
cutting line by line in Python printed."""

import json

import pytest

import lumotext

from cli_run import run
from tiny_data import CORPUS_LINES as LINES


@pytest.fixture(scope="module")
def corpus_files(tmp_path_factory):
    """Two files, CRLF and LF lines, the second without a final line feed."""
    tmp = tmp_path_factory.mktemp("corpus")
    first = [f"{LINES[i % len(LINES)]}{i}" for i in range(4000)]
    second = LINES * 3
    (tmp / "a.txt").write_bytes("".join(line + ("\r\n" if i % 3 else "\n")
                                        for i, line in enumerate(first)).encode())
    (tmp / "b.txt").write_bytes("\n".join(second).encode())
    return tmp, first + second


@pytest.mark.parametrize("options, kwargs", [
    ([], {}),
    (["--search", "--json"], {"search": True, "as_json": True}),
    (["-d", "|", "--keep-blanks"], {"delimiter": "|", "keep_blanks": True}),
    (["--json", "--keep-blanks", "--threads", "1"], {"as_json": True, "keep_blanks": True}),
    (["--threads", "3", "-d", ""], {"delimiter": ""}),
])
def test_cut_files_prints_the_line_by_line_cut(line_by_line, corpus_files, options, kwargs):
    tmp, lines = corpus_files
    out = run("cut", "-f", str(tmp / "a.txt"), "-f", str(tmp / "b.txt"), *options)
    assert out.returncode == 0, out.stderr
    assert out.stdout == line_by_line(lines, **kwargs)


def test_standard_input_and_arguments(line_by_line, corpus_files):
    tmp, lines = corpus_files
    out = run("cut", "--json", input=(tmp / "a.txt").read_bytes())
    assert out.stdout == line_by_line(lines[:4000], as_json=True)
    # Argument text is split at line feeds only: its carriage returns stay.
    texts = ["中国 北京\r", "多行\r\n文本\n"]
    out = run("cut", "--json", "--keep-blanks", *texts)
    expected = [line for text in texts for line in text.split("\n")]
    assert out.stdout == line_by_line(expected, as_json=True, keep_blanks=True)


def test_bad_utf8_is_reported_with_its_line_number_in_a_later_block(tmp_path):
    # Over 16 MiB of lines before the bad one, so that it is not in the first block.
    good = "中华人民共和国成立了\n".encode() * 600000
    (tmp_path / "bad.txt").write_bytes(good + b"ok\n\xff\n")
    out = run("cut", "-f", str(tmp_path / "bad.txt"), "--threads", "2")
    assert out.returncode == 1
    assert out.stderr.decode().strip() == f"lumotext: error: {tmp_path / 'bad.txt'}:600002: not valid UTF-8"


# The lines before a later block are counted from a regular file only when
# an error needs them, and as they are read from other inputs: every road
# names the same line.
@pytest.mark.parametrize("command, road", [
    ("cut", "file after another"),
    ("cut", "standard input"),
    ("cut", "fifo"),
    ("fit", "file after another"),
    ("encode", "standard input"),
])
def test_bad_utf8_in_a_later_block_is_named_by_its_line_on_every_road(tmp_path, command, road):
    import os
    import threading

    good = "中华人民共和国成立了\n".encode() * 600000
    bad = good + b"ok\n\xff\n"
    (tmp_path / "good.txt").write_bytes(b"one line\n" * 3)
    args = {"cut": ["cut", "--threads", "2"],
            "fit": ["bm25", "fit", "-o", str(tmp_path / "m.json"), "--threads", "2"],
            "encode": ["bm25", "encode", str(tmp_path / "m.json"), "--threads", "2"]}[command]
    if command == "encode":
        assert run("bm25", "fit", "-o", str(tmp_path / "m.json"),
                   str(tmp_path / "good.txt")).returncode == 0
    files = ["-f"] if command == "cut" else []
    if road == "file after another":
        (tmp_path / "bad.txt").write_bytes(bad)
        out = run(*args, *files, str(tmp_path / "good.txt"), *files, str(tmp_path / "bad.txt"))
        name = str(tmp_path / "bad.txt")
    elif road == "standard input":
        out = run(*args, input=bad)
        name = "<stdin>"
    else:
        fifo = tmp_path / "bad.fifo"
        os.mkfifo(fifo)

        def feed():
            try:
                with open(fifo, "wb") as f:
                    f.write(bad)
            except BrokenPipeError:  # the command stopped reading: the assertions tell
                pass

        writer = threading.Thread(target=feed)
        writer.start()
        out = run(*args, *files, str(fifo))
        if writer.is_alive():
            # A command that stopped before it opened the FIFO leaves the
            # writer waiting for a reader: one opened and closed here lets
            # it go on to a broken pipe.
            os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        writer.join()
        name = str(fifo)
    assert out.returncode == 1
    assert out.stderr.decode().strip() == f"lumotext: error: {name}:600002: not valid UTF-8"


def test_bm25_on_blocks_equals_training_on_each_line(jieba, corpus_files, tmp_path):
    import pylumotext

    tmp, lines = corpus_files
    files = [str(tmp / "a.txt"), str(tmp / "b.txt")]
    assert run("bm25", "fit", "-o", str(tmp_path / "m.json"), *files).returncode == 0
    model = pylumotext.BM25()
    for line in lines:
        words = [w for w in jieba.cut(line) if not w.isspace()]
        if words:
            model.train(words)
    model.dump(str(tmp_path / "expected.json"))
    assert (tmp_path / "m.json").read_bytes() == (tmp_path / "expected.json").read_bytes()
    out = run("bm25", "encode", str(tmp_path / "m.json"), *files, "--query")
    assert out.returncode == 0, out.stderr
    expected = "".join(json.dumps(model.encode_query([w for w in jieba.cut(line) if not w.isspace()]),
                                  ensure_ascii=False) + "\n" for line in lines)
    assert out.stdout.decode() == expected


@pytest.mark.parametrize("options", [
    ["--search"],
    ["--drop-stop-words", "--threads", "1"],
    ["--search", "--drop-stop-words", "--b", "0.5", "--k1", "2"],
])
def test_bm25_fit_options_equal_training_on_each_line(jieba, corpus_files, tmp_path, options):
    import pylumotext

    tmp, lines = corpus_files
    lines = lines + ["的 了 是", "我们的中国"]
    (tmp_path / "c.txt").write_bytes("\n".join(lines[-2:]).encode())
    files = [str(tmp / "a.txt"), str(tmp / "b.txt"), str(tmp_path / "c.txt")]
    out = run("bm25", "fit", "-o", str(tmp_path / "m.json"), *files, *options)
    assert out.returncode == 0, out.stderr
    cut = jieba.cut_for_search if "--search" in options else jieba.cut
    stops = set()
    if "--drop-stop-words" in options:
        with open(lumotext.default_paths()[4], "rb") as f:
            stops = {raw.rstrip(b"\n").decode("utf-8", "replace") for raw in f}
        assert stops & {"的", "了", "是"}
    b = float(options[options.index("--b") + 1]) if "--b" in options else 0.75
    k1 = float(options[options.index("--k1") + 1]) if "--k1" in options else 1.2
    model = pylumotext.BM25(b, k1)
    documents = 0
    for line in lines:
        words = [w for w in cut(line) if not w.isspace() and w not in stops]
        if words:
            model.train(words)
            documents += 1
    model.dump(str(tmp_path / "expected.json"))
    assert (tmp_path / "m.json").read_bytes() == (tmp_path / "expected.json").read_bytes()
    assert out.stderr.decode() == f"{documents} documents\n"


@pytest.mark.parametrize("options", [[], ["--search", "--threads", "2"], ["--drop-stop-words", "--query"]])
def test_bm25_encode_options_write_the_json_of_each_vector(jieba, corpus_files, tmp_path, options):
    import pylumotext

    tmp, lines = corpus_files
    files = [str(tmp / "a.txt"), str(tmp / "b.txt")]
    model = pylumotext.BM25()
    model.train(["中国", "我", "北京"])
    model.dump(str(tmp_path / "m.json"))
    out = run("bm25", "encode", str(tmp_path / "m.json"), *files, *options)
    assert out.returncode == 0, out.stderr
    cut = jieba.cut_for_search if "--search" in options else jieba.cut
    encode = model.encode_query if "--query" in options else model.encode_document
    stops = set()
    if "--drop-stop-words" in options:
        with open(lumotext.default_paths()[4], "rb") as f:
            stops = {raw.rstrip(b"\n").decode("utf-8", "replace") for raw in f}
    expected = "".join(json.dumps(encode([w for w in cut(line) if not w.isspace() and w not in stops]),
                                  ensure_ascii=False) + "\n" for line in lines)
    assert out.stdout.decode() == expected


@pytest.mark.parametrize("options, call", [
    (["--no-hmm", "--json"], lambda j, s: j.cut(s, hmm=False)),
    (["--mode", "search", "--no-hmm", "--threads", "2"], lambda j, s: j.cut_for_search(s, hmm=False)),
    (["--mode", "full", "-d", "|", "--keep-blanks"], lambda j, s: j.cut_all(s)),
    (["--mode", "full", "--no-hmm", "--json", "--threads", "1"], lambda j, s: j.cut_all(s)),
])
def test_cut_modes_print_the_line_by_line_library_cut(jieba, corpus_files, options, call):
    tmp, lines = corpus_files
    out = run("cut", "-f", str(tmp / "a.txt"), "-f", str(tmp / "b.txt"), *options)
    assert out.returncode == 0, out.stderr
    delimiter = options[options.index("-d") + 1] if "-d" in options else " "
    expected = []
    for line in lines:
        words = call(jieba, line)
        if "--keep-blanks" not in options:
            words = [w for w in words if not w.isspace()]
        expected.append(json.dumps(words, ensure_ascii=False) if "--json" in options
                        else delimiter.join(words))
    assert out.stdout.decode() == "".join(line + "\n" for line in expected)


@pytest.mark.parametrize("command", [["cut"], ["bm25", "fit", "-o", "m.json"]])
def test_many_files_are_read_with_few_descriptors(tmp_path, command):
    # Each regular file keeps a descriptor for naming the line of an error
    # only while its blocks are in flight.
    import resource

    names = [f"{i}.txt" for i in range(200)]
    for i, name in enumerate(names):
        (tmp_path / name).write_text(f"第{i}行\n", encoding="utf-8")
    files = [arg for name in names for arg in (["-f", name] if command == ["cut"] else [name])]
    out = run(*command, *files, cwd=tmp_path, rlimits={resource.RLIMIT_NOFILE: 64})
    assert out.returncode == 0, out.stderr.decode()
    if command == ["cut"]:
        assert out.stdout.decode().splitlines() == [f"第 {i} 行" for i in range(200)]
