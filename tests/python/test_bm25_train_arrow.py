"""BM25.train_arrow: the model train() gives on the same tokens as Python
lists, for strings and for every integer width, sliced and chunked."""

import pickle

import pytest

pa = pytest.importorskip("pyarrow")

from pylumotext import BM25  # noqa: E402

DOCS = [[7, 42], None, [], [42, 42, 3], [0], [7, None, 9], [None]] * 30


def by_lists(docs):
    model = BM25(0.7, 1.5)
    for doc in docs:
        kept = [t for t in doc or [] if t is not None]
        if kept:
            model.train(kept)
    return pickle.dumps(model)


@pytest.mark.parametrize("list_type", [pa.list_, pa.large_list])
@pytest.mark.parametrize("value_type", [pa.int8(), pa.int16(), pa.int32(), pa.int64(),
                                        pa.uint8(), pa.uint16(), pa.uint32(), pa.uint64()])
def test_integer_lists_train_as_python_ints(list_type, value_type):
    whole = pa.array(DOCS, list_type(value_type))
    expected = by_lists(DOCS)
    for lists, docs in [
        (whole, DOCS),
        (whole.slice(3, 10), DOCS[3:13]),
        (pa.chunked_array([whole.slice(0, 5), whole.slice(5, 0), whole.slice(5)]), DOCS),
    ]:
        model = BM25(0.7, 1.5)
        assert model.train_arrow(lists) == sum(1 for d in docs if d and d != [None])
        assert pickle.dumps(model) == (expected if docs is DOCS else by_lists(docs))


def test_integer_extremes_and_the_int64_range():
    docs = [[-2**63, 2**63 - 1, -1], [2**63 - 1]]
    model = BM25()
    model.train_arrow(pa.array(docs, pa.list_(pa.int64())))
    expected = BM25()
    for doc in docs:
        expected.train(doc)
    assert pickle.dumps(model) == pickle.dumps(expected)

    # A uint64 past int64 is refused as train() refuses a Python int past
    # it, and nothing of the array is trained.
    model = BM25()
    with pytest.raises(TypeError):
        model.train([2**63])
    with pytest.raises(TypeError, match=r"element 1 holds an integer outside the range of int64"):
        model.train_arrow(pa.array([[1, 2], [3, 2**63]], pa.list_(pa.uint64())))
    assert model.doc_count == 0 and pickle.dumps(model) == pickle.dumps(BM25())


def test_lists_of_other_types_are_refused():
    for lists in [pa.array([[1.5]]), pa.array([[True]]), pa.array([1, 2])]:
        with pytest.raises(TypeError, match="list array of strings or of integers"):
            BM25().train_arrow(lists)


def test_a_bad_string_token_trains_nothing_of_its_chunk():
    strings = pa.StringArray.from_buffers(
        3, pa.array([0, 1, 2, 4], pa.int32()).buffers()[1], pa.py_buffer(b"ab\xff\xfe"))
    lists = pa.ListArray.from_arrays(pa.array([0, 2, 2, 3], pa.int32()), strings)
    model = BM25()
    with pytest.raises(TypeError, match=r"element 2 holds a str without a UTF-8 form"):
        model.train_arrow(lists)
    assert pickle.dumps(model) == pickle.dumps(BM25())


def test_bm25_trains_from_arrow_lists_of_strings_as_from_python_lists():
    docs = [["中国", "人"], None, [], ["人", "人", "北京"], ["a"], ["中国", None, "b"]] * 40
    expected = by_lists(docs)
    whole = pa.array(docs, pa.list_(pa.string()))
    for lists, documents in [
        (whole, 160),
        (pa.array(docs, pa.large_list(pa.large_string())), 160),
        (pa.chunked_array([whole.slice(0, 7), whole.slice(7)]), 160),
    ]:
        model = BM25(0.7, 1.5)
        assert model.train_arrow(lists) == documents
        assert pickle.dumps(model) == expected
    model = BM25(0.7, 1.5)
    assert model.train_arrow(whole.slice(3, 2)) == 2  # ["人", "人", "北京"], ["a"]
    with pytest.raises(TypeError, match="list array of strings or of integers, not of format '[+]l'"):
        BM25().train_arrow(pa.array([[1.5]]))
    bad = pa.ListArray.from_arrays(pa.array([0, 1], pa.int32()), pa.StringArray.from_buffers(
        1, pa.array([0, 2], pa.int32()).buffers()[1], pa.py_buffer(b"\xff\xfe")))
    with pytest.raises(TypeError, match=r"element 0 holds a str without a UTF-8 form"):
        BM25().train_arrow(bad)
