"""BM25 trained on blocks of text lines cut natively: exactly what cutting
each line in Python and training on its words gives."""

import functools
import json
import math

import pytest

from lumotext._corpus import block_lines
from pylumotext import BM25

from model_states import each_result_is_of_one_state
from tiny_data import CORPUS_LINES

LINES = CORPUS_LINES + ["的 了"]
STOPS = {"的", "了", "南京", "北京"}


def block(lines, times=1):
    return "".join(line + ("\r\n" if i % 2 else "\n")
                   for i, line in enumerate(lines * times)).encode()


def reference(jieba, data, search=False, stops=None, model=None):
    model = model or BM25()
    cut = jieba.cut_for_search if search else jieba.cut
    documents = 0
    for line in block_lines(data):
        words = [w for w in cut(line.decode()) if not w.isspace()
                 and (stops is None or w not in stops)]
        if words:
            model.train(words)
            documents += 1
    return model, documents


def state(model):
    return model.__reduce__()[2]


@pytest.mark.parametrize("search", [False, True])
@pytest.mark.parametrize("stops", [None, STOPS, [], [s.encode() for s in STOPS]])
@pytest.mark.parametrize("threads", [1, 3, None])
def test_train_block_equals_training_each_line(jieba, search, stops, threads):
    data = block(LINES, 500)  # several chunks, so that several workers train
    model = BM25(0.5, 1.5)
    documents = model.train_block(jieba, data, search=search, stop_words=stops, threads=threads)
    as_str = None if stops is None else {s.decode() if isinstance(s, bytes) else s for s in stops}
    expected, count = reference(jieba, data, search, as_str, BM25(0.5, 1.5))
    assert documents == count
    assert state(model) == state(expected)


def test_train_block_adds_to_what_the_model_holds(jieba):
    first, second = block(LINES[:3]), block(LINES[3:]) + b"last line without a feed"
    model = BM25()
    model.train(["a", "b"])
    assert model.train_block(jieba, first) + model.train_block(jieba, second, threads=2) == 6
    expected = BM25()
    expected.train(["a", "b"])
    reference(jieba, first, model=expected)
    reference(jieba, second, model=expected)
    assert state(model) == state(expected)
    assert BM25().train_block(jieba, b"") == 0 and BM25().train_block(jieba, b"\n \n") == 0


def test_train_block_errors_change_nothing(jieba, tmp_path):
    model = BM25()
    model.train(["a"])
    before = state(model)
    good = block(LINES, 300)
    with pytest.raises(UnicodeDecodeError) as err:
        model.train_block(jieba, good + b"ok\n\xff\n" + good, threads=3)
    assert err.value.start == len(good) + 3
    with pytest.raises(TypeError, match="element 1 must be str, bytes or bytearray"):
        model.train_block(jieba, good, stop_words=["a", 1])
    with pytest.raises(TypeError):
        model.train_block(jieba, good, stop_words="的")  # one text, not a set of them
    with pytest.raises(ValueError, match="threads must be at least 1"):
        model.train_block(jieba, good, threads=0)
    with pytest.raises(TypeError):
        model.train_block(object(), good)
    assert state(model) == before
    # A loaded model trains on as train does, from the total it had.
    model.train(["b", "c"])
    model.dump(str(tmp_path / "m.json"))
    loaded, expected = BM25(), BM25()
    loaded.load((tmp_path / "m.json").read_text())
    expected.load((tmp_path / "m.json").read_text())
    assert loaded.train_block(jieba, b"\n  \n") == 0 and state(loaded) == state(expected)
    loaded.train_block(jieba, good, threads=3)
    reference(jieba, good, model=expected)
    assert state(loaded) == state(expected)


def vectors(jieba, model, data, query=False, search=False, stops=None):
    cut = jieba.cut_for_search if search else jieba.cut
    encode = model.encode_query if query else model.encode_document
    out = []
    for line in block_lines(data):
        words = [w for w in cut(line.decode()) if not w.isspace()
                 and (stops is None or w not in stops)]
        vector = encode(words)
        out.append(json.dumps({k: v if math.isfinite(v) else None for k, v in vector.items()},
                              ensure_ascii=False))
    return "".join(line + "\n" for line in out).encode()


@pytest.mark.parametrize("query", [False, True])
@pytest.mark.parametrize("search, stops, threads", [
    (False, None, 1), (True, None, 3), (False, STOPS, None), (True, STOPS, 2)])
def test_encode_block_writes_the_json_of_each_line_vector(jieba, query, search, stops, threads):
    data = block(LINES, 400) + "末行：没有换行".encode()
    model = BM25()
    model.train_block(jieba, block(LINES[::2], 3))  # words of the block it has never seen
    out = model.encode_block(jieba, data, query=query, search=search, stop_words=stops,
                             threads=threads)
    assert out == vectors(jieba, model, data, query, search, stops)


def test_encode_block_edge_cases(jieba, tmp_path):
    # A negative count makes NaN weights, which JSON writes as null.
    (tmp_path / "m.json").write_text('{"_b": 0.75, "_doc_count": 1, "_doc_length_average": 2.0, '
                                     '"_doc_token_frequency": {"中国": -3}, "_k1": 1.2}')
    model = BM25()
    model.load((tmp_path / "m.json").read_text())
    data = "中国\n中国 北京\n\n".encode()
    assert model.encode_block(jieba, data, query=True) == vectors(jieba, model, data, query=True)
    assert b"null" in model.encode_block(jieba, data, query=True)
    fresh = BM25()
    assert fresh.encode_block(jieba, b"\n  \n") == b"{}\n{}\n"
    with pytest.raises(RuntimeError, match="BM25 has not been initialized"):
        fresh.encode_block(jieba, b"\n" * 100000 + "中国\n".encode())
    with pytest.raises(UnicodeDecodeError) as err:  # a bad line goes first
        fresh.encode_block(jieba, "中国\n".encode() * 20000 + b"\xc3(\n", threads=4)
    assert err.value.start == 20000 * 7
    assert model.encode_block(jieba, b"") == b""
    # Keys in byte order where words tie on their first bytes, or one is
    # the start of another.
    data = ("abcdefghij abcdefghia abcdefgh abcdefg abcdefgha ab 中华人民 中华民族 中华 "
            "中华人民共和国\n").encode()
    for query in (False, True):
        assert model.encode_block(jieba, data, query=query) == vectors(jieba, model, data, query)


def test_encode_block_reads_one_state_while_another_thread_loads(jieba, tmp_path):
    # As for the batch encoders: each output is that of one of the two
    # states another thread flips the model between, never a mix. The
    # lines bring new words chunk after chunk, each weighed as it comes.
    lines = [" ".join(f"w{i * 10 + k}" for k in range(10)) for i in range(10000)]
    data = block(lines)
    model = BM25()
    model.train_block(jieba, data)
    model.dump(str(tmp_path / "a.json"))
    # Shorter lines of words the model has: loading A's file gives A back.
    model.train_block(jieba, block([line[:line.index(" ")] for line in lines[:500]]))
    model.dump(str(tmp_path / "b.json"))
    texts = [(tmp_path / name).read_text() for name in ("a.json", "b.json")]
    calls = [functools.partial(model.encode_block, jieba, data, query=query, threads=4)
             for query in (False, True)]
    each_result_is_of_one_state(model, texts, calls)


def given_forms(data):
    """The same bytes as each bytes-like form the block calls take: a
    bytearray, a memoryview of one, and a slice of a larger buffer."""
    padded = bytearray(b"x\n" + data + b"y\n")
    return {"bytearray": bytearray(data), "memoryview": memoryview(bytearray(data)),
            "slice": memoryview(padded)[2:2 + len(data)]}


def test_block_calls_take_any_contiguous_bytes_like_block(jieba):
    data = block(LINES, 300)
    whole = "南京市长江大桥的 那一段".encode()
    # The piece forms are parts of one line, cut where a cut may fall.
    parts = [whole[:len("南京市")], whole[len("南京市"):]]
    expected_train, expected_piece = BM25(), BM25()
    documents = expected_train.train_block(jieba, data, threads=3)
    words = expected_piece.train_piece(jieba, parts[0])
    expected_piece.train_piece(jieba, parts[1], words_before=words, last=True)
    expected_vectors = expected_train.encode_block(jieba, data, threads=3)
    for name, given in given_forms(data).items():
        model = BM25()
        assert model.train_block(jieba, given, threads=3) == documents, name
        assert state(model) == state(expected_train), name
        assert model.encode_block(jieba, given, threads=3) == expected_vectors, name
        pieces = BM25()
        first = pieces.train_piece(jieba, given_forms(parts[0])[name])
        pieces.train_piece(jieba, given_forms(parts[1])[name], words_before=first, last=True)
        assert state(pieces) == state(expected_piece), name
    for call in (lambda b: BM25().train_block(jieba, b), lambda b: BM25().train_piece(jieba, b),
                 lambda b: expected_train.encode_block(jieba, b)):
        with pytest.raises(TypeError):
            call("中国\n")  # bytes-like only
        with pytest.raises(BufferError):
            call(memoryview(b"x\ny\n")[::2])  # not contiguous


def test_encode_block_into_a_reused_bytearray(jieba):
    model = BM25()
    model.train_block(jieba, block(LINES, 3))
    out = bytearray(b"left over")
    # Blocks of very different sizes in turn, so that the output grows and
    # shrinks in the same bytearray.
    for n in (40, 1, 0, 300, 3, 40):
        data = block(LINES, n)
        for query in (False, True):
            expected = model.encode_block(jieba, data, query=query, threads=4)
            assert model.encode_block(jieba, data, query=query, threads=4, out=out) is out
            assert out == expected
    with pytest.raises(UnicodeDecodeError):
        model.encode_block(jieba, b"ok\n\xff\n", out=out)
    assert model.encode_block(jieba, "中国\n".encode(), out=out) == vectors(
        jieba, model, "中国\n".encode())
    held = memoryview(out)
    with pytest.raises(BufferError):
        model.encode_block(jieba, b"x\n", out=out)  # exported: it cannot be resized
    held.release()
    given = bytearray(b"x\n")
    with pytest.raises(BufferError):
        model.encode_block(jieba, given, out=given)  # the input is held for the call
    for wrong in (memoryview(bytearray(8)), b"", "x"):
        with pytest.raises(TypeError, match="out must be a bytearray or None"):
            model.encode_block(jieba, b"x\n", out=wrong)
