"""How the lumotext command fails: one line "lumotext: error: ..." and no
traceback for closed or full streams, odd files, broken data and exhausted
memory; and the argument forms it accepts."""

import json
import os
import resource
import threading
from pathlib import Path

import pytest

import lumotext.train as train

from cli_run import run
from tiny_data import DICT, HMM


@pytest.fixture
def files(tmp_path):
    (tmp_path / "dict.txt").write_text(DICT, encoding="utf-8")
    (tmp_path / "hmm.txt").write_text(HMM, encoding="utf-8")
    (tmp_path / "bad.txt").write_text(DICT.replace("国人 3 n\n", "国人 3 n\n\n"), encoding="utf-8")
    (tmp_path / "badhmm.txt").write_text(HMM.replace("我:-20,", "我:,", 1), encoding="utf-8")
    (tmp_path / "in.txt").write_text("我是中国人\n", encoding="utf-8")
    (tmp_path / "tokens.txt").write_text("a b\nb c\n", encoding="utf-8")
    (tmp_path / "huge.tsv").write_text("中国\t1e308\n人\t1e308\n", encoding="utf-8")
    (tmp_path / "words.tsv").write_text("中国\t30000\n人\t2\n", encoding="utf-8")
    os.mkfifo(tmp_path / "fifo")
    return tmp_path


def dictionary_fault(d):
    return (f"lumotext: error: cannot load the segmentation data: {d / 'bad.txt'}:6: "
            "exp: [buf.size() == DICT_COLUMN_NUM] false. split result illegal, line:")


FAILURES = [
    # name, arguments, shell redirection (or None), expected standard error
    ("output to /dev/full", ["cut", "中国人"], "> /dev/full",
     "lumotext: error: cannot write the output: No space left on device"),
    ("standard output closed", ["cut", "中国人"], ">&-",
     "lumotext: error: standard output is closed"),
    ("standard input closed", ["cut"], "<&-", "lumotext: error: standard input is closed"),
    ("FIFO as the dictionary", ["cut", "--dict", "{d}/fifo", "中国"], None,
     "lumotext: error: cannot open dictionary {d}/fifo: is a FIFO, not a regular file"),
    ("directory as input", ["cut", "-f", "{d}"], None,
     "lumotext: error: cannot open {d}: is a directory"),
    ("missing input", ["cut", "-f", "{d}/none"], None,
     "lumotext: error: cannot open {d}/none: no such file"),
    ("dictionary line without three fields", ["cut", "--dict", "{d}/bad.txt", "中国人"], None,
     dictionary_fault),
    ("malformed HMM line", ["cut", "--hmm", "{d}/badhmm.txt", "中国人"], None,
     "lumotext: error: cannot load the segmentation data: {d}/badhmm.txt:7: emitProb illegal. "
     "exp: [LoadEmitProb(line, emitProbB)] false."),
    ("word counts too large", ["train", "--word-list", "{d}/huge.tsv", "{d}/out"], None,
     "lumotext: error: the word counts with count_smoothing are too large: their sum is not a "
     "finite number"),
    ("HMM power too large", ["train", "--word-list", "{d}/words.tsv", "--hmm-power", "400",
                             "{d}/out"], None,
     "lumotext: error: hmm_power 400 is too large for the count 30000.5: its power is not a "
     "finite number"),
    ("count smoothing too large", ["train", "--word-list", "{d}/words.tsv", "--count-smoothing",
                                   "1e308", "{d}/out"], None,
     "lumotext: error: the word counts with count_smoothing are too large: their sum is not a "
     "finite number"),
    ("HMM smoothing too large", ["train", "--word-list", "{d}/words.tsv", "--hmm-smoothing",
                                 "1e308", "{d}/out"], None,
     "lumotext: error: the HMM's weights with hmm_smoothing are too large: their sum is not a "
     "finite number"),
    ("help to /dev/full", ["--help"], "> /dev/full",
     "lumotext: error: cannot write the output: No space left on device"),
    ("command help to /dev/full", ["cut", "--help"], "> /dev/full",
     "lumotext: error: cannot write the output: No space left on device"),
]


@pytest.mark.parametrize("args, shell, expected", [row[1:] for row in FAILURES],
                         ids=[row[0] for row in FAILURES])
def test_failures_end_in_one_error_line(files, args, shell, expected):
    args = [a.format(d=files) for a in args]
    expected = expected(files) if callable(expected) else expected.format(d=files)
    done = run(*args, shell=shell, cwd=files)
    assert done.returncode == 1
    assert done.stderr.decode() == expected + "\n"


@pytest.mark.skipif(bool(os.environ.get("LUMOTEXT_SANITIZED")),
                    reason="the sanitizer cannot start under an address-space limit")
def test_memory_exhaustion_ends_in_one_error_line(tmp_path):
    # keywords takes its whole input as one text; cut takes a line longer
    # than a block in pieces, in bounded memory.
    (tmp_path / "big.txt").write_text("中" * 30_000_000 + "\n", encoding="utf-8")
    limit = {resource.RLIMIT_AS: 1_000_000_000}
    done = run("keywords", "-f", str(tmp_path / "big.txt"), rlimits=limit)
    assert (done.returncode, done.stderr) == (1, b"lumotext: error: out of memory\n")
    with open(tmp_path / "out.txt", "wb") as out:
        done = run("cut", "-f", str(tmp_path / "big.txt"), stdout=out, rlimits=limit)
    assert (done.returncode, done.stderr) == (0, b"")
    line_feeds = characters = 0
    with open(tmp_path / "out.txt", "rb") as out:
        for chunk in iter(lambda: out.read(1 << 24), b""):
            line_feeds += chunk.count(b"\n")
            characters += chunk.count("中".encode())
    assert (line_feeds, characters) == (1, 30_000_000)


def test_a_fifo_given_as_input_is_read(files):
    fifo = str(files / "fifo")

    def feed():
        try:
            with open(fifo, "w", encoding="utf-8") as f:
                f.write("中国人\n中国\n")
        except OSError:  # the command went without reading
            pass

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    done = run("cut", "--dict", str(files / "dict.txt"), "-f", fifo)
    # Releases a writer still waiting for a reader.
    os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
    writer.join()
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().splitlines() == ["中国人", "中国"]


def test_positional_arguments_may_follow_options(files):
    done = run("cut", "--dict", str(files / "dict.txt"), "中国人", "--json", "我是")
    assert done.stdout.decode() == '["中国人"]\n["我", "是"]\n', done.stderr
    run("bm25", "fit", "--tokenized", "-o", str(files / "m.json"), str(files / "tokens.txt"))
    done = run("bm25", "encode", str(files / "m.json"), "--query", str(files / "tokens.txt"),
               "--tokenized")
    assert done.returncode == 0, done.stderr
    assert len(done.stdout.decode().splitlines()) == 2


def test_encode_writes_null_for_weights_that_are_no_number(files):
    # A model with a negative count gives the weight NaN, which JSON cannot hold.
    model = files / "m.json"
    run("bm25", "fit", "--tokenized", "-o", str(model), str(files / "tokens.txt"))
    model.write_text(model.read_text().replace('"a" : 1', '"a" : -2'))
    done = run("bm25", "encode", str(model), "--query", "--tokenized", input=b"a b\n")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"a": None, "b": None}


def test_a_failed_train_leaves_the_folder_as_it_was(tmp_path, monkeypatch):
    out = tmp_path / "data"
    out.mkdir()
    for _, name in train.FILE_NAMES:
        (out / name).write_text("old " + name)
    (out / "mine.txt").write_text("kept")
    data = train.from_word_list([("中国", 3.0), ("人", 2.0)])

    def broken_pieces():
        yield "-0.5 -3.14e+100 -3.14e+100 -0.9\n"
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(data.hmm, "pieces", broken_pieces)
    with pytest.raises(OSError):
        data.write(str(out))
    assert sorted(p.name for p in out.iterdir()) == sorted(
        ["mine.txt"] + [name for _, name in train.FILE_NAMES])
    for _, name in train.FILE_NAMES:
        assert (out / name).read_text() == "old " + name

    monkeypatch.undo()
    paths = data.write(str(out))
    assert sorted(p.name for p in out.iterdir()) == sorted(
        ["mine.txt"] + [name for _, name in train.FILE_NAMES])
    assert not any(Path(p).read_text(encoding="utf-8").startswith("old ") for p in paths)


WITHOUT_STDERR = [
    # name, arguments, standard output expected
    ("cut of a file", ["cut", "--dict", "{d}/dict.txt", "-f", "{d}/in.txt"], "我 是 中国人\n"),
    ("bm25 fit", ["bm25", "fit", "--tokenized", "-o", "{d}/m.json", "{d}/tokens.txt"], ""),
    ("bm25 encode", ["bm25", "encode", "{d}/m.json", "--tokenized", "{d}/tokens.txt"], None),
]


def test_commands_run_without_standard_error(files):
    """With standard error closed (2>&-) the commands run as usual; the
    progress check used to fail on the missing stream."""
    for name, args, expected in WITHOUT_STDERR:
        done = run(*[a.format(d=files) for a in args], shell="2>&-", cwd=files)
        assert (name, done.returncode) == (name, 0)
        if expected is not None:
            assert (name, done.stdout.decode()) == (name, expected)
        else:
            assert len(done.stdout.decode().splitlines()) == 2
    assert json.loads((files / "m.json").read_text())["_doc_count"] == 2


def test_file_names_that_are_not_utf8(files, write_data):
    """Names as the file system holds them, which sys.argv gives as lone
    surrogates, reach the files they name."""
    d = os.fsencode(files)
    (files / "dict.txt").rename(os.fsdecode(d + b"/d\xff.txt"))
    write_data(Path(os.fsdecode(d + b"/data\xff")))
    with open(d + b"/u\xff.txt", "w", encoding="utf-8") as f:
        f.write("云计算\n")
    cases = [
        # arguments, standard output expected
        (["cut", "--dict", d + b"/d\xff.txt", "中国人"], "中国人\n"),
        (["cut", "--dict", d + b"/d\xff.txt", "--user-dict", d + b"/u\xff.txt", "云计算"],
         "云计算\n"),
        (["cut", "--data", d + b"/data\xff", "中国人"], "中国人\n"),
        (["bm25", "fit", "--tokenized", "-o", d + b"/m\xff.json", d + b"/tokens.txt"], ""),
    ]
    for args, expected in cases:
        done = run(*args, timeout=120)
        assert (args, done.returncode, done.stdout.decode()) == (args, 0, expected), done.stderr
    with open(d + b"/m\xff.json", "rb") as f:
        assert json.loads(f.read())["_doc_count"] == 2


def test_a_top_k_beyond_64_bits_means_every_keyword(files):
    for k in ("9223372036854775808", str(2**70)):
        done = run("keywords", "--dict", str(files / "dict.txt"), "-k", k, "我是中国人")
        assert done.returncode == 0, done.stderr
        assert done.stdout.decode().split() == ["中国人"]
