"""BM25's batch calls: each gives exactly what a loop of the single call gives."""

import functools
import signal

import pytest

from pylumotext import BM25

from model_states import each_result_is_of_one_state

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
    # int documents read natively, and those the single call converts
    [[42, 5, 42, -1], (7, 7), [2**63 - 1, -2**63, 0], [True, 2], ["42", "5"]],
    [[b"\xe4\xb8\xad", b"x"], (t for t in ["a", "b"])],
    [["a", "a", "a"]],
])
def test_batch_encoders_equal_the_single_calls(queries, tmp_path):
    model = trained(DOCS + [[42, 7, 7, -1]])
    queries = [list(q) if not isinstance(q, (list, tuple)) else q for q in queries]
    for threads in (None, 1, 4):
        assert same(model.encode_documents(queries, threads),
                    [model.encode_document(q) for q in queries])
        assert same(model.encode_queries(iter(queries), threads=threads),
                    [model.encode_query(q) for q in queries])
    assert model.encode_documents([]) == [] and model.encode_queries(()) == []


def test_batch_encoders_on_many_documents_and_threads():
    # Enough documents for several chunks of work per thread, tokens shared
    # between documents and repeated within them, equal strs that are not
    # one object, and lists of str mixed with lists of int and empty ones.
    words = ["中国", "a", "😀", "ü" * 3, "bb", "x"]
    docs = []
    for i in range(3000):
        d = [words[(i * 7 + k * k) % len(words)] + str(k % 5) for k in range(i % 23)]
        docs.append(d if i % 11 else [len(d), i % 3, 7])
    model = trained(DOCS + [d for d in docs if d and isinstance(d[0], str)])
    for single, batch in ((model.encode_document, model.encode_documents),
                          (model.encode_query, model.encode_queries)):
        expected = [single(d) for d in docs]
        for threads in (1, 4):
            assert same(batch(docs, threads), expected)
        assert same(batch(tuple(tuple(d) for d in docs)), expected)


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
    # The first failing document raises, as in a loop of the single calls.
    model = trained()
    for method, single in ((model.encode_documents, model.encode_document),
                           (model.encode_queries, model.encode_query)):
        for docs in ([["a"], 5, ["b"]], [["a"], ["b", 1]], [["a", None]], [["\ud800"]],
                     [[1], [2, 2**63]], [[1, "a"]], [[-2**63 - 1]]):
            with pytest.raises(Exception) as batch_error:
                method(docs, 4)
            with pytest.raises(Exception) as single_error:
                [single(d) for d in docs]
            assert (type(batch_error.value), str(batch_error.value)) == (
                type(single_error.value), str(single_error.value))
        with pytest.raises(RuntimeError, match="BM25 has not been initialized"):
            getattr(BM25(), method.__name__)([[], ["a"], [None]], 2)
        with pytest.raises(TypeError, match="threads must be None or an int"):
            method([["a"]], "4")
        with pytest.raises(ValueError, match="threads must be at least 1"):
            method([["a"]], 0)


def test_an_instance_never_initialised_is_refused():
    bare = BM25.__new__(BM25)
    for method in (bare.train_batch, bare.encode_documents, bare.encode_queries):
        with pytest.raises(TypeError):
            method([["a"]])


def test_a_batch_call_reads_one_state_while_another_thread_loads(tmp_path):
    # Another thread flips the model between two states while the batch
    # encoders run (their workers read it with the interpreter lock let go):
    # every result must be that of one state, never a mix of both. B is A
    # trained further on A's own tokens, so that loading A's file over B
    # gives back A (loading replaces the counts of the file's tokens).
    words = [f"w{k}" for k in range(300)]
    docs = [[words[(i * 13 + k * 7) % len(words)] for k in range(5 + i % 20)]
            for i in range(20000)]
    model = trained(docs)
    model.dump(str(tmp_path / "a.json"))
    for d in docs[:2000]:
        model.train(d[:3])
    model.dump(str(tmp_path / "b.json"))
    texts = [(tmp_path / name).read_text() for name in ("a.json", "b.json")]
    calls = [functools.partial(call, docs, threads)
             for call in (model.encode_documents, model.encode_queries) for threads in (1, 4)]
    each_result_is_of_one_state(model, texts, calls)


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer")
def test_training_from_a_signal_handler_within_a_batch_call_raises_instead_of_waiting():
    # A handler run by the batch call's own thread while the call reads the
    # model cannot wait for the call to end: it raises, and the call with it.
    docs = [[f"w{(i * 7 + k) % 500}" for k in range(20)] for i in range(20000)]
    model = trained(docs[:100])
    outcomes = set()

    def handler(signum, frame):
        model.train(["x"])

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        for _ in range(20):
            try:
                model.encode_queries(docs, 4)
                outcomes.add("done")
            except RuntimeError as error:
                assert "batch call on this thread" in str(error)
                outcomes.add("raised")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert outcomes  # and no call waited for ever
