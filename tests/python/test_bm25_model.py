import os

import pytest

from pylumotext import BM25

WORKED_EXAMPLE = (
    "{\n"
    '  "_b" : 0.750000,\n'
    '  "_doc_count" : 2,\n'
    '  "_doc_length_average" : 2.500000,\n'
    '  "_doc_token_frequency" : {\n'
    '    "a" : 2,\n'
    '    "b" : 2,\n'
    '    "c" : 1\n'
    "  },\n"
    '  "_k1" : 1.200000\n'
    "}"
)


@pytest.fixture
def corpus():
    bm25 = BM25()
    bm25.train(["a", "b", "a"])
    bm25.train(["b", "c"])
    return bm25


def test_methods_are_registered_in_order():
    names = [name for name in vars(BM25) if not name.startswith("_")]
    assert names == ["train", "load", "dump", "encode_document", "encode_query"]


def test_dump_then_load_encodes_the_same(tmp_path, corpus):
    path = tmp_path / "model.json"
    corpus.dump(str(path))
    assert path.read_bytes() == WORKED_EXAMPLE.encode()
    loaded = BM25(0.1, 0.1)
    loaded.load(path.read_text())
    for tokens in (["a", "b", "a"], ["c", "z"]):
        assert loaded.encode_document(tokens) == corpus.encode_document(tokens)
        assert loaded.encode_query(tokens) == corpus.encode_query(tokens)


@pytest.mark.parametrize("kind", [bytes, bytearray])
def test_load_takes_the_raw_bytes_of_a_model_file(tmp_path, kind):
    trained = BM25()
    trained.train([b"\xff\xfe", "中", '"\\\t'])
    trained.train([7])
    path = tmp_path / "model.json"
    trained.dump(str(path))
    loaded = BM25()
    loaded.load(kind(path.read_bytes()))
    again = tmp_path / "again.json"
    loaded.dump(str(again))
    assert again.read_bytes() == path.read_bytes()
    assert loaded.encode_query([7, 8]) == trained.encode_query([7, 8])


@pytest.mark.parametrize(
    "text, error, message",
    [
        ("", RuntimeError, "json data should not be empty"),
        (" ", RuntimeError, "load doc_count failed"),
        ('{"_doc_count": 1, "_doc_length_average": 1.0, "_b": 1, "_k1": 1.0}', RuntimeError,
         "load b failed"),
        ('{"_doc_count": 99999999999999999999}', IndexError, None),
        ('{"_doc_count": -}', ValueError, None),
    ],
    ids=["empty", "space", "integer-b", "out-of-range", "no-digits"],
)
def test_load_failures(text, error, message):
    with pytest.raises(error) as raised:
        BM25().load(text)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message


def test_parse_errors_are_reported_on_stderr(capfd):
    with pytest.raises(RuntimeError, match="^load doc_length_average failed$"):
        BM25().load('{"_doc_count": 1 "x": 2}')
    assert capfd.readouterr().err == "ERROR: Object: Expected comma, found '\"'\n"


def test_dump_failures(tmp_path, corpus):
    with pytest.raises(RuntimeError, match="^Failed to dump: Unable to open file$"):
        corpus.dump(str(tmp_path / "missing" / "model.json"))
    if os.path.exists("/dev/full"):
        with pytest.raises(RuntimeError, match="^Failed to dump: "):
            corpus.dump("/dev/full")
