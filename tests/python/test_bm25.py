import math

import pytest

from pylumotext import BM25

EMPTY = "trainning tokens_vec should not be empty"
UNTRAINED = "BM25 has not been initialized"


def test_worked_examples(corpus):
    # The engine's tests check these weights with b and k1 given; here they
    # show that BM25() passes 0.75 and 1.2, that each method reaches its own
    # encoder, and that the result is a dict of str keys in byte order.
    doc = corpus.encode_document(["a", "b", "a"])
    assert list(doc) == ["a", "b"]
    assert doc["a"] == pytest.approx(2 / 3.38)
    assert doc["b"] == pytest.approx(1 / 2.38)
    query = corpus.encode_query(["a", "c", "z", "a"])
    assert list(query) == ["a", "c", "z"]
    assert [query[k] for k in "acz"] == pytest.approx([0.116231, 0.441885, 0.441885], abs=1e-6)


def test_integer_tokens_share_statistics_with_their_decimal_text():
    bm25 = BM25()
    bm25.train([7, 7, 42])
    bm25.train([42, -1])
    query = bm25.encode_query([42, 5])
    assert list(query) == [5, 42]
    assert query == pytest.approx({5: 0.791744, 42: 0.208256}, abs=1e-6)
    assert list(bm25.encode_document([42, 5, -1])) == [-1, 5, 42]
    # Two string tokens: "42" (count 2) and "5" (never trained) stay str and
    # weigh what the integers weigh.
    mixed = bm25.encode_query(["5", "42"])
    assert list(mixed) == ["42", "5"]
    assert mixed == pytest.approx({str(k): v for k, v in query.items()}, abs=1e-12)


def test_int_lists_encode_as_the_general_path_does():
    # A list or tuple of int is encoded in the call itself; a keyword call
    # takes the general path, which must give the same dicts, bit for bit.
    bm25 = BM25()
    bm25.train([2**63 - 1, -2**63, 7, 7, -1])
    bm25.train(["42", "-1"])
    for tokens in ([42, -1, 42, 5, -2**63, 2**63 - 1, 0, -1], (7,), [3] * 20,
                   list(range(100, 0, -3))):
        for name in ("encode_document", "encode_query"):
            encode = getattr(bm25, name)
            fast, general = encode(tokens), encode(tokens=tokens)
            assert list(fast) == list(general) == sorted(set(tokens))
            assert fast == general
            assert {type(k) for k in fast} == {int}
    # What the call does not take itself keeps its own way.
    assert bm25.encode_document([True, 2]) == bm25.encode_document(tokens=[True, 2])
    with pytest.raises(TypeError):
        bm25.encode_query([1, 2**63])
    with pytest.raises(RuntimeError, match="BM25 has not been initialized"):
        BM25().encode_query([1])
    assert BM25().encode_document([]) == {}


def test_results_are_ordered_by_bytes():
    bm25 = BM25()
    bm25.train(["x"])
    assert list(bm25.encode_document(["b", "aa", "a", "中", "B"])) == ["B", "a", "aa", "b", "中"]


@pytest.mark.parametrize(
    "make",
    [lambda: BM25(), lambda: BM25(0.75, 1.2), lambda: BM25(k1=1.2, b=0.75)],
)
def test_defaults_and_keywords_build_the_same_encoder(make, corpus):
    bm25 = make()
    bm25.train(["a", "b", "a"])
    bm25.train(["b", "c"])
    assert bm25.encode_document(["a", "b"]) == corpus.encode_document(["a", "b"])


def test_integer_k1_is_converted_to_float():
    a, b = BM25(k1=2), BM25(0.75, 2.0)
    for bm25 in (a, b):
        bm25.train(["a", "b"])
    assert a.encode_document(["a", "a", "b"]) == b.encode_document(["a", "a", "b"])


def test_tuples_bytes_and_bytearrays_are_tokens():
    bm25 = BM25()
    bm25.train(("a", b"a", bytearray(b"b")))
    assert bm25.encode_document(("a", b"b")) == pytest.approx(bm25.encode_document(["a", "b"]))


def test_empty_lists():
    bm25 = BM25()
    with pytest.raises(RuntimeError, match=f"^{EMPTY}$"):
        bm25.train([])
    # An empty list takes the string overload and needs no training.
    assert bm25.encode_document([]) == {}
    assert bm25.encode_query([]) == {}


@pytest.mark.parametrize("method", ["encode_document", "encode_query"])
@pytest.mark.parametrize("tokens", [["a"], [1]])
def test_untrained_encoder_refuses_tokens(method, tokens):
    with pytest.raises(RuntimeError, match=f"^{UNTRAINED}$"):
        getattr(BM25(), method)(tokens)


@pytest.mark.parametrize(
    "argument",
    [
        ["a", 1],
        [[1, 2], [3]],
        "abc",
        b"abc",
        [2**63],
        [-(2**63) - 1],
        [1.5],
        None,
    ],
    ids=["mixed", "batch", "str", "bytes", "above-int64", "below-int64", "float", "none"],
)
def test_arguments_matching_no_overload_raise_type_error(argument, corpus):
    before = corpus.encode_query(["a", "b", "c"])
    with pytest.raises(TypeError):
        corpus.train(argument)
    for method in (corpus.encode_document, corpus.encode_query):
        with pytest.raises(TypeError):
            method(argument)
    assert corpus.encode_query(["a", "b", "c"]) == before


def test_int64_bounds_are_tokens():
    bm25 = BM25()
    bm25.train([2**63 - 1, -(2**63)])
    assert list(bm25.encode_query([2**63 - 1, -(2**63)])) == [-(2**63), 2**63 - 1]


def test_non_utf8_token_fails_result_conversion():
    bm25 = BM25()
    bm25.train([b"\xff"])
    with pytest.raises(UnicodeDecodeError):
        bm25.encode_document([b"\xff"])


def test_single_distinct_query_token_weighs_one(corpus):
    assert corpus.encode_query(["a", "a"]) == {"a": 1.0}
    assert math.isclose(sum(corpus.encode_query(["q", "r", "s"]).values()), 1.0)


def test_string_tokens_are_read_like_the_generic_conversion():
    class Token(str):
        pass

    reference = BM25()
    reference.train(["ab", "中文", "ab"])
    for tokens in (
        [Token("ab"), "中文", Token("ab")],  # str subclasses count as str
        ("ab", "中文", "ab"),
        ["ab", b"\xe4\xb8\xad\xe6\x96\x87", bytearray(b"ab")],  # str then bytes
    ):
        bm25 = BM25()
        bm25.train(tokens)
        assert bm25.encode_query(["ab", "中文", "z"]) == reference.encode_query(["ab", "中文", "z"])


@pytest.mark.parametrize("tokens", [["a", "\ud800"], ["a", "b", 1.5], ("a", None)])
def test_unconvertible_string_lists_change_nothing(tokens, corpus):
    before = corpus.encode_query(["a", "b", "c"])
    with pytest.raises(TypeError):
        corpus.train(tokens)
    assert corpus.encode_query(["a", "b", "c"]) == before


class Tokens:
    """An iterable that is no sequence."""

    def __init__(self, items):
        self.items = items

    def __iter__(self):
        return iter(self.items)


ITERABLES = [
    # name, make the argument from a list, whether the order of the list is kept
    ("generator", lambda items: (x for x in items), True),
    ("map", lambda items: map(lambda x: x, items), True),
    ("iterator", iter, True),
    ("iterable", Tokens, True),
    ("set", set, False),
    ("frozenset", frozenset, False),
    ("dict keys", lambda items: dict.fromkeys(items).keys(), False),
    ("dict", dict.fromkeys, False),
]


@pytest.mark.parametrize("make, ordered", [row[1:] for row in ITERABLES],
                         ids=[row[0] for row in ITERABLES])
@pytest.mark.parametrize("items", [["a", "b", "a", "中"], [7, 42, 7, -1], [b"x", "y"]],
                         ids=["str", "int", "bytes"])
def test_any_iterable_of_tokens_is_taken_like_the_list(corpus, make, ordered, items):
    if not ordered:
        items = list(dict.fromkeys(items))  # what a set or dict holds
    for method in ("encode_document", "encode_query"):
        got = getattr(corpus, method)(make(items))
        assert got == getattr(corpus, method)(list(make(items)))
        assert got  # a single-pass iterable of integers is not used up
    trained, reference = BM25(), BM25()
    trained.train(make(items))
    reference.train(list(make(items)))
    assert trained.encode_query(items) == reference.encode_query(items)


def test_single_pass_integer_iterables(corpus):
    assert corpus.encode_query(x for x in [1, 2]) == corpus.encode_query([1, 2]) != {}
    bm25, reference = BM25(), BM25()
    bm25.train(map(int, "12"))
    reference.train([1, 2])
    assert bm25.encode_query([1, 2, 3]) == reference.encode_query([1, 2, 3])


def test_iterables_fail_like_the_list(corpus):
    before = corpus.encode_query(["a", "b", "c"])

    def failing():
        yield "a"
        raise ValueError("broken input")

    for method in (corpus.train, corpus.encode_document, corpus.encode_query):
        with pytest.raises(ValueError, match="^broken input$"):
            method(failing())
        for argument in [(x for x in ["a", 1]), (x for x in [[1]]), 5, 1.5, None]:
            with pytest.raises(TypeError):
                method(argument)
    with pytest.raises(RuntimeError, match=f"^{EMPTY}$"):
        corpus.train(x for x in [])
    assert corpus.encode_document(x for x in []) == {}
    assert corpus.encode_query(["a", "b", "c"]) == before


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.train(["x"]),
        lambda m: m.train([1]),
        lambda m: m.encode_document(["x"]),
        lambda m: m.encode_query([1]),
        lambda m: m.load("{}"),
        lambda m: m.dump("model.json"),
    ],
    ids=["train", "train-int", "encode_document", "encode_query", "load", "dump"],
)
def test_instance_never_initialised_raises_type_error(call, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    bare = BM25.__new__(BM25)
    with pytest.raises(TypeError, match=r"^BM25.__init__\(\) was not called on this object$"):
        call(bare)
    assert not any(tmp_path.iterdir())
