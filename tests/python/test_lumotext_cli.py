"""The lumotext command line, run as a separate process against the installed package."""

import json
import pathlib
import subprocess
import sys

import pytest

import pylumotext

from cli_run import run

WORDS = "我们\t10\n喜欢\t5\n北京\t8\n很\t3\n大学\t6\n北京大学\t9\n"


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    """A folder of the five files, trained by the command from a tiny word list."""
    tmp = tmp_path_factory.mktemp("cli")
    (tmp / "words.txt").write_text(WORDS, encoding="utf-8")
    result = run("train", "--word-list", str(tmp / "words.txt"), str(tmp / "data"))
    assert result.returncode == 0, result.stderr
    names = [pathlib.Path(line).name for line in result.stdout.decode().splitlines()]
    assert names == ["dict.txt", "hmm_model.txt", "user_dict.txt", "idf.txt", "stop_words.txt"]
    return tmp / "data"


def test_cut_reads_arguments_files_and_standard_input(data, tmp_path):
    opts = ["--data", str(data)]
    assert run("cut", *opts, "我们喜欢北京", "我们很喜欢北京大学").stdout.decode() == \
        "我们 喜欢 北京\n我们 很 喜欢 北京大学\n"
    (tmp_path / "in.txt").write_text("我们喜欢北京\n\n北京大学\n", encoding="utf-8")
    assert run("cut", *opts, "-f", str(tmp_path / "in.txt")).stdout.decode() == \
        "我们 喜欢 北京\n\n北京大学\n"
    out = run("cut", *opts, "--json", input="我们 很\r\n北京\n".encode())
    assert out.stdout.decode() == '["我们", "很"]\n["北京"]\n'
    out = run("cut", *opts, "--keep-blanks", "-d", "|", "我们 很")
    assert out.stdout.decode() == "我们| |很\n"


def test_cut_search_user_dict_and_overrides(data, tmp_path):
    opts = ["--data", str(data)]
    assert run("cut", *opts, "--search", "北京大学").stdout.decode() == "北京 大学 北京大学\n"
    user = tmp_path / "user.txt"
    user.write_text("喜欢北京\n", encoding="utf-8")
    assert run("cut", *opts, "--user-dict", str(user), "我们喜欢北京").stdout.decode() == \
        "我们 喜欢北京\n"
    # --dict and --hmm replace files of the bundled data.
    out = run("cut", "--dict", str(data / "dict.txt"), "--hmm", str(data / "hmm_model.txt"),
              "我们喜欢北京")
    assert out.stdout.decode() == "我们 喜欢 北京\n", out.stderr


def test_threads_keep_the_line_order(data, tmp_path):
    lines = ["我们喜欢北京", "北京大学", "", "很大", "我们，北京"] * 1200
    (tmp_path / "many.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
    one = run("cut", "--data", str(data), "-f", str(tmp_path / "many.txt"))
    many = run("cut", "--data", str(data), "--threads", "4", "-f", str(tmp_path / "many.txt"))
    assert one.returncode == many.returncode == 0
    assert many.stdout == one.stdout
    # Lines are cut in chunks; each must still get exactly its own words.
    jieba = pylumotext.Jieba(*(str(data / n) for n in
                               ("dict.txt", "hmm_model.txt", "user_dict.txt", "idf.txt",
                                "stop_words.txt")))
    assert many.stdout.decode().splitlines() == [" ".join(jieba.cut(l)) for l in lines]
    assert many.stderr == b""  # no progress bar when standard error is not a terminal


def test_bundled_data_through_the_console_script():
    script = pathlib.Path(sys.executable).with_name("lumotext")
    out = subprocess.run([str(script), "cut", "今天天气很好"], capture_output=True, timeout=120)
    assert out.returncode == 0, out.stderr
    words = out.stdout.decode().split()
    assert "".join(words) == "今天天气很好" and "天气" in words


@pytest.mark.parametrize("args, stdin, code, message", [
    (["cut", "-f", "missing.txt"], b"", 1, "cannot open missing.txt"),
    (["cut", "--dict", "missing.dict", "x"], b"", 1, "cannot open dictionary missing.dict"),
    (["cut", "--user-dict", "a|b", "x"], b"", 1, "holds '|' or ';'"),
    (["cut"], b"ok\n\xff\xfe\n", 1, "<stdin>:2: not valid UTF-8"),
    (["cut", "--threads", "0", "x"], b"", 2, "--threads"),
    (["cut", "--frobnicate"], b"", 2, "unrecognized arguments"),
    ([], b"", 2, "required"),
    (["train", "out"], b"", 2, "--corpus --word-list"),
    (["train", "--word-list", "missing.txt", "out"], b"", 1, "cannot read missing.txt"),
    (["bm25", "fit", "--tokenized", "-o", "m.json"], b"\n  \n", 1, "no document"),
    (["bm25", "fit", "--b", "nan", "-o", "m.json"], b"a\n", 2, "--b: 'nan' is not a finite"),
    (["bm25", "fit", "--k1", "inf", "-o", "m.json"], b"a\n", 2, "--k1: 'inf' is not a finite"),
    (["bm25", "encode", "missing.json"], b"", 1, "cannot open model file missing.json"),
])
def test_user_errors_are_one_line_without_traceback(tmp_path, args, stdin, code, message):
    result = run(*args, input=stdin, cwd=tmp_path)
    err = result.stderr.decode()
    assert result.returncode == code, err
    assert err.startswith("lumotext: error: ") and message in err
    assert "Traceback" not in err and err.count("\n") == 1


def test_bad_word_list_line_is_reported(tmp_path):
    (tmp_path / "words.txt").write_text("北京\t3\n大学 many\n", encoding="utf-8")
    result = run("train", "--word-list", "words.txt", "out", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.decode() == \
        "lumotext: error: words.txt:2: count 'many' is not a number\n"


def test_train_from_corpus_then_cut_with_it(tmp_path):
    (tmp_path / "corpus.txt").write_text("我们/r 喜欢/v 北京/ns\n北京/ns 很/d 大/a\n",
                                         encoding="utf-8")
    result = run("train", "--corpus", "corpus.txt", "--stop-df", "0.9", "out", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "北京 2.5 ns\n" in (tmp_path / "out" / "dict.txt").read_text(encoding="utf-8")
    assert (tmp_path / "out" / "stop_words.txt").read_text(encoding="utf-8") == "北京\n"
    out = run("cut", "--data", "out", "我们喜欢北京", cwd=tmp_path)
    assert out.stdout.decode() == "我们 喜欢 北京\n"


def test_train_hmm_cutoff_keeps_frequent_words_from_the_hmm(tmp_path):
    (tmp_path / "corpus.txt").write_text("北京 很 大\n北京 大\n", encoding="utf-8")
    hmm = {}
    for cutoff in ("2", "0"):
        result = run("train", "--corpus", "corpus.txt", "--hmm-cutoff", cutoff, cutoff,
                     cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        hmm[cutoff] = (tmp_path / cutoff / "hmm_model.txt").read_text(encoding="utf-8")
    # Seen twice, 北京 teaches the model only without a cut-off: B is
    # then the likelier start.
    start = {k: [float(v) for v in text.splitlines()[2].split()] for k, text in hmm.items()}
    assert start["2"][0] < start["2"][3] and start["0"][0] > start["0"][3]


def test_bm25_fit_and_encode_match_the_library(tmp_path):
    docs = "a b a\nb c\n\nc d e\n"
    (tmp_path / "docs.txt").write_text(docs, encoding="utf-8")
    fit = run("bm25", "fit", "--tokenized", "--b", "0.5", "--k1", "1.5", "-o", "model.json",
              "docs.txt", cwd=tmp_path)
    assert fit.returncode == 0, fit.stderr
    assert fit.stderr.decode() == "3 documents\n"

    expected = pylumotext.BM25(0.5, 1.5)
    for line in docs.splitlines():
        if line.split():
            expected.train(line.split())
    for flag, encode in (([], expected.encode_document), (["--query"], expected.encode_query)):
        out = run("bm25", "encode", "model.json", "--tokenized", *flag, cwd=tmp_path,
                  input=b"a c\nz\n\n")
        assert out.returncode == 0, out.stderr
        vectors = [json.loads(l) for l in out.stdout.decode().splitlines()]
        # The model file keeps six decimals of the average length.
        assert vectors == [pytest.approx(encode(["a", "c"]), rel=1e-5),
                           pytest.approx(encode(["z"]), rel=1e-5), {}]


def test_bm25_segments_raw_text(data, tmp_path):
    (tmp_path / "docs.txt").write_text("我们喜欢北京\n北京大学很大\n", encoding="utf-8")
    fit = run("bm25", "fit", "--data", str(data), "-o", "model.json", "docs.txt", cwd=tmp_path)
    assert fit.returncode == 0, fit.stderr
    out = run("bm25", "encode", "--data", str(data), "--query", "model.json", cwd=tmp_path,
              input="喜欢北京大学".encode())
    vector = json.loads(out.stdout.decode())
    assert sorted(vector) == ["北京大学", "喜欢"]
    assert sum(vector.values()) == pytest.approx(1.0)


def test_on_a_terminal_the_commands_say_they_read_standard_input():
    import os
    import pty

    master, terminal = pty.openpty()
    try:
        # The terminal holds the typed line and the end of input (Ctrl-D)
        # until the command reads them.
        os.write(master, "中国人\n\x04".encode())
        done = run("cut", stdin=terminal, timeout=120)
    finally:
        os.close(terminal)
        os.close(master)
    assert done.returncode == 0, done.stderr
    assert done.stderr.decode() == ("lumotext: reading standard input (end it with Ctrl-D; or "
                                    "give text as arguments, or --file FILE)\n")
    assert done.stdout.decode().replace(" ", "") == "中国人\n"
    piped = run("cut", input="中国人\n".encode())
    assert piped.stderr == b"" and piped.stdout == done.stdout


@pytest.mark.parametrize("command", [["cut"], ["keywords"], ["train"], ["bm25"], ["bm25", "fit"],
                                     ["bm25", "encode"]])
def test_every_command_describes_itself_in_its_help(command):
    done = run(*command, "--help")
    assert done.returncode == 0
    usage, description = done.stdout.decode().split("\n\n")[:2]
    assert usage.startswith("usage: lumotext " + " ".join(command))
    assert not description.startswith(("positional arguments", "options")), description
