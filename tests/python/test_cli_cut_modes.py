"""The command line's cut modes, offsets, tags and keywords, against the library
calls they stand for."""

import json

import pytest

from pylumotext import Jieba
from cli_run import run
from tiny_data import YUNNAN_HMM

DICT = "我 20 r\n是 20 v\n中国 10 ns\n中国人 5 n\n国人 3 n\n北京 8 ns\n大学 8 n\n北京大学 6 nt\n"
FILES = {"dict.txt": DICT, "hmm_model.txt": YUNNAN_HMM, "user_dict.txt": "", "idf.txt": "中国 4\n北京 1\n",
         "stop_words.txt": "是\n"}
LINES = ["我是中国人 去云南", "", "北京大学，iPhone12 😀中国", "  我 "]


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    folder = tmp_path_factory.mktemp("modes")
    for name, text in FILES.items():
        (folder / name).write_text(text, encoding="utf-8")
    return folder


@pytest.fixture(scope="module")
def jieba(data):
    return Jieba(*(str(data / name) for name in FILES))


def cut_lines(data, *options):
    out = run("cut", "--data", str(data), *options, input="\n".join(LINES).encode())
    assert out.returncode == 0, out.stderr
    return out.stdout.decode().split("\n")[:-1]


def visible(words, word=lambda w: w):
    return [w for w in words if not word(w).isspace()]


@pytest.mark.parametrize("options, call", [
    ((), lambda j, s: j.cut(s)),
    (("--no-hmm",), lambda j, s: j.cut(s, hmm=False)),
    (("--mode", "search"), lambda j, s: j.cut_for_search(s)),
    (("--search",), lambda j, s: j.cut_for_search(s)),
    (("--mode", "search", "--no-hmm"), lambda j, s: j.cut_for_search(s, hmm=False)),
    (("--mode", "full"), lambda j, s: j.cut_all(s)),
])
def test_modes_give_the_library_cuts(data, jieba, options, call):
    assert cut_lines(data, *options, "-d", "|") == ["|".join(visible(call(jieba, line)))
                                                    for line in LINES]


@pytest.mark.parametrize("mode, hmm", [("default", True), ("search", True), ("full", True),
                                       ("default", False)])
def test_offsets_are_json_lines_of_the_line_tokens(data, jieba, mode, hmm):
    options = ["--offsets", "--mode", mode] + ([] if hmm else ["--no-hmm"])
    lines = [json.loads(line) for line in cut_lines(data, *options)]
    assert lines == [[list(t) for t in visible(jieba.tokenize(line, mode, hmm), lambda t: t[0])]
                     for line in LINES]
    assert all(LINES[i][start:end] == word for i, line in enumerate(lines)
               for word, start, end in line)


def test_tags_as_text_json_and_with_offsets(data, jieba):
    assert cut_lines(data, "--tags")[0] == "我/r 是/v 中国人/n 去/x 云南/x"
    tagged = [json.loads(line) for line in cut_lines(data, "--tags", "--json")]
    assert tagged == [[list(t) for t in visible(jieba.tag(line), lambda t: t[0])] for line in LINES]
    both = [json.loads(line) for line in cut_lines(data, "--tags", "--offsets", "--keep-blanks")]
    assert both == [[[w, s, e, tag] for (w, s, e), (_, tag) in
                     zip(jieba.tokenize(line), jieba.tag(line))] for line in LINES]


@pytest.mark.parametrize("options, message", [
    (("--tags", "--mode", "full"), "--tags applies to the default mode only"),
    (("--search", "--mode", "full"), "--search and --mode full exclude each other"),
])
def test_conflicting_options_are_one_line_errors(data, options, message):
    out = run("cut", "--data", str(data), *options, "我")
    assert out.returncode == 1
    assert out.stderr.decode() == f"lumotext: error: {message}\n"


def test_keywords_of_the_whole_input(data, jieba, tmp_path):
    text = "中国人在北京，中国北京。\n北京北京"
    (tmp_path / "doc.txt").write_text(text, encoding="utf-8")
    out = run("keywords", "--data", str(data), "-f", str(tmp_path / "doc.txt"))
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode().split("\n")[:-1] == jieba.extract_keywords(text)
    out = run("keywords", "--data", str(data), "-k", "1", "--weights", input=text.encode())
    word, weight = jieba.extract_keywords(text, 1, with_weights=True)[0]
    assert out.stdout.decode() == f"{word}\t{weight:.6g}\n"
    assert run("keywords", "--data", str(data), "-k", "0", "x").returncode == 2


# Lines far longer than a block: separators every few characters, and a run
# without any.
DENSE = "我是中国人，北京大学。" * 40 + " iPhone12 😀中国 " * 10
BARE = "去云南北京大学中国人iPhone😀" * 40
FORMATS = [(), ("--json",), ("--search",), ("--mode", "full"), ("--keep-blanks",),
           ("--offsets",), ("--tags",), ("--tags", "--offsets", "--keep-blanks")]


def cut_in_pieces(data, tmp_path, monkeypatch, capsysbinary, text, *options):
    """The command's output for `text`, its long lines read in pieces of a
    few dozen bytes."""
    import lumotext.cli as cli
    from lumotext.cli import cut, sources

    monkeypatch.setattr(sources, "_block_bytes", lambda *args, **kwargs: 48)
    monkeypatch.setattr(cut, "_PIECE_BYTES", 40)
    (tmp_path / "long.txt").write_text(text, encoding="utf-8")
    assert cli.main(["cut", "--data", str(data), "-f", str(tmp_path / "long.txt"),
                     *options]) == 0
    return capsysbinary.readouterr().out.decode().split("\n")[:-1]


@pytest.mark.parametrize("options", FORMATS, ids=" ".join)
def test_long_lines_cut_at_separators_give_the_whole_lines_output(
        data, tmp_path, monkeypatch, capsysbinary, options):
    text = f"{DENSE}\nshort 中国\n{DENSE}。\n\n{DENSE}"
    whole = run("cut", "--data", str(data), *options, input=text.encode())
    assert whole.returncode == 0, whole.stderr
    assert cut_in_pieces(data, tmp_path, monkeypatch, capsysbinary, text, *options) == \
        whole.stdout.decode().split("\n")[:-1]


@pytest.mark.parametrize("options", [(), ("--json",), ("--offsets",), ("--tags", "--offsets")],
                         ids=" ".join)
def test_long_lines_without_separators_keep_every_character(
        data, tmp_path, monkeypatch, capsysbinary, options):
    # Cut before a character where no separator is near: every character
    # comes back once, in order, on the line's own output line, and offsets
    # still point into the whole line.
    lines = cut_in_pieces(data, tmp_path, monkeypatch, capsysbinary, f"{BARE}\n{BARE}", *options)
    assert len(lines) == 2
    for line in lines:
        if options == ():
            words = line.split(" ")
        else:
            words = json.loads(line)
        if "--offsets" in options:
            assert all(BARE[start:end] == word for word, start, end, *_ in words)
            words = [w[0] for w in words]
        assert "".join(words) == BARE


@pytest.mark.parametrize("ending", ["\n", "\r\n", ""], ids=["line feed at the end", "CR LF", "none"])
@pytest.mark.parametrize("options", [(), ("--search",), ("--drop-stop-words",)], ids=" ".join)
def test_bm25_fit_trains_a_long_line_as_one_document(
        data, jieba, tmp_path, monkeypatch, capsysbinary, options, ending):
    import lumotext.cli as cli
    from lumotext.cli import sources
    from pylumotext import BM25

    # Cut at separators only, so that the pieces' words are the lines'.
    text = f"{DENSE}\n短的 一行\n   \n{DENSE}。{DENSE}{ending}"
    (tmp_path / "long.txt").write_text(text, encoding="utf-8")
    stops = {"是"} if "--drop-stop-words" in options else None
    expected = BM25()
    assert expected.train_block(jieba, text.encode(), search="--search" in options,
                                stop_words=stops) == 3
    expected.dump(str(tmp_path / "expected.json"))
    monkeypatch.setattr(sources, "_block_bytes", lambda *args, **kwargs: 48)
    assert cli.main(["bm25", "fit", "--data", str(data), *options, "-o",
                     str(tmp_path / "model.json"), str(tmp_path / "long.txt")]) == 0
    assert (tmp_path / "model.json").read_text() == (tmp_path / "expected.json").read_text()


@pytest.mark.parametrize("options", [(), ("--tokenized",), ("--query",)], ids=" ".join)
def test_bm25_commands_on_many_small_blocks_give_what_one_block_gives(
        data, tmp_path, monkeypatch, capsysbinary, options):
    # Blocks of a few lines each, read into the same few buffers again and
    # again, the encoder's outputs written from two bytearrays in turn.
    import lumotext.cli as cli
    from lumotext.cli import sources

    lines = [f"{DENSE}{i}" if i % 3 else f"短的 一行 {i}" for i in range(200)]
    corpus = tmp_path / "corpus.txt"
    corpus.write_bytes("".join(line + ("\r\n" if i % 5 else "\n")
                               for i, line in enumerate(lines)).encode())
    fit_options = [o for o in options if o != "--query"]

    def outputs(block_bytes):
        if block_bytes:
            monkeypatch.setattr(sources, "_block_bytes", lambda *args, **kwargs: block_bytes)
        model = tmp_path / f"model-{block_bytes}.json"
        assert cli.main(["bm25", "fit", "--data", str(data), *fit_options, "-o", str(model),
                         str(corpus)]) == 0
        capsysbinary.readouterr()
        assert cli.main(["bm25", "encode", "--data", str(data), *options, str(model),
                         str(corpus)]) == 0
        monkeypatch.undo()
        return model.read_bytes(), capsysbinary.readouterr().out

    whole = outputs(None)
    assert whole[1].count(b"\n") == len(lines)
    assert outputs(3 * len(DENSE.encode())) == whole

    bad = tmp_path / "bad.txt"
    bad.write_bytes(corpus.read_bytes() + b"ok\n\xff\n")
    monkeypatch.setattr(sources, "_block_bytes", lambda *args, **kwargs: 500)
    for command in (["fit", "-o", str(tmp_path / "bad.json")],
                    ["encode", str(tmp_path / "model-None.json")]):
        assert cli.main(["bm25", *command, "--data", str(data), *fit_options, str(bad)]) == 1
        assert capsysbinary.readouterr().err.decode().strip() == (
            f"lumotext: error: {bad}:{len(lines) + 2}: not valid UTF-8")
