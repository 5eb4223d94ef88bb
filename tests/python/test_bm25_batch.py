"""BM25's batch calls: each gives exactly what a loop of the single call gives."""

import pytest

from pylumotext import BM25

DOCS = [
    ["中国", "人", "中国", "北京"],
    ("a", "b", "a"),
    ["c"],
    ["😀", "ü", "z", "a", "ü"],
    ["x"] * 50 + ["y"],
]


def trained(docs=DOCS):
    model = BM25()
    for d in docs:
        model.train(d)
    return model


def same(a, b):
    """Equal dicts with the same key order."""
    return a == b and [list(x.items()) for x in a] == [list(y.items()) for y in b]


@pytest.mark.parametrize("queries", [
    DOCS,
    [[], ["never", "seen"], ["中国"]],
    [[1, 2, 2], [3], []],
    [[b"\xe4\xb8\xad", b"x"], (t for t in ["a", "b"])],
    [["a", "a", "a"]],
])
def test_batch_encoders_equal_the_single_calls(queries, tmp_path):
    model = trained()
    queries = [list(q) if not isinstance(q, (list, tuple)) else q for q in queries]
    assert same(model.encode_documents(queries), [model.encode_document(q) for q in queries])
    assert same(model.encode_queries(iter(queries)), [model.encode_query(q) for q in queries])
    assert model.encode_documents([]) == [] and model.encode_queries(()) == []


def test_train_batch_equals_training_one_by_one(tmp_path):
    docs = DOCS + [[1, 2], (t for t in ["g", "h"])]
    one_by_one = BM25()
    for d in docs[:-1]:
        one_by_one.train(d)
    one_by_one.train(["g", "h"])
    batch = BM25()
    batch.train_batch(iter(docs))
    one_by_one.dump(str(tmp_path / "a.json"))
    batch.dump(str(tmp_path / "b.json"))
    assert (tmp_path / "a.json").read_bytes() == (tmp_path / "b.json").read_bytes()


def test_batch_errors_are_those_of_the_single_calls(tmp_path):
    with pytest.raises(RuntimeError, match="BM25 has not been initialized"):
        BM25().encode_documents([["a"]])
    with pytest.raises(RuntimeError, match="BM25 has not been initialized"):
        BM25().encode_queries([[], ["a"]])
    assert BM25().encode_documents([[]]) == [{}]
    # As a loop would: the documents before the empty one are trained.
    model = BM25()
    with pytest.raises(RuntimeError, match="trainning tokens_vec should not be empty"):
        model.train_batch([["a"], [], ["b"]])
    assert model.encode_query(["a", "b"]) == trained([["a"]]).encode_query(["a", "b"])
    for method in (model.train_batch, model.encode_documents, model.encode_queries):
        with pytest.raises(TypeError):
            method([["a"], [None]])
        with pytest.raises(TypeError):
            method(5)
    with pytest.raises(UnicodeDecodeError):
        trained().encode_documents([[b"\xff"]])


def test_an_instance_never_initialised_is_refused():
    bare = BM25.__new__(BM25)
    for method in (bare.train_batch, bare.encode_documents, bare.encode_queries):
        with pytest.raises(TypeError):
            method([["a"]])
