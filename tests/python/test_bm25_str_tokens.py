"""Encoding a list of str, read in place and counted by the strings' own
hashes: bit for bit what the general conversion gives, in the same order."""

import pytest

from pylumotext import BM25

# Texts that share long prefixes, differ only past their eighth byte or by a
# trailing NUL, and repeat as equal but distinct objects.
WORDS = ["中华人民共和国", "中华人民", "中华人民共和", "a", "a\x00", "a\x00\x00", "ab",
         "abcdefgh", "abcdefghi", "abcdefgh\x00", "😀", "ü", "z", "", " ", "\x7f", "\u3000"]


def copies(words):
    """Equal strings that are other objects."""
    return ["".join(list(w)) if len(w) > 1 else (w + "x")[:-1] for w in words]


@pytest.fixture(scope="module")
def model():
    m = BM25(0.6, 1.7)
    m.train(WORDS[:9])
    m.train(WORDS[5:] * 3)
    m.train(["z"])
    return m


DOCUMENTS = [
    WORDS,
    WORDS[::-1] + copies(WORDS) + WORDS[:3],
    tuple(copies(WORDS)),
    ["never", "seen", "never"],
    ["a"] * 1000 + ["b"],
    [str(i) for i in range(3000)],  # beyond any small table
    [],
]


@pytest.mark.parametrize("document", DOCUMENTS, ids=range(len(DOCUMENTS)))
@pytest.mark.parametrize("method", ["encode_document", "encode_query"])
def test_str_tokens_encode_as_the_general_conversion(model, document, method):
    encode = getattr(model, method)
    got = encode(document)
    general = encode([w.encode("utf-8") for w in document])  # converted copies
    assert list(got.items()) == list(general.items())
    assert [type(k) for k in got] == [str] * len(got)
    # The key of each token is its first str object.
    firsts = {}
    for w in document:
        firsts.setdefault(w, w)
    assert all(k is firsts[k] for k in got)
    assert got == encode(iter(document)) == encode(list(document))
    assert [got] == getattr(model, method + "s" if method == "encode_document" else "encode_queries")(
        [document])


def test_str_tokens_errors_and_other_arguments(model):
    class Word(str):
        pass

    assert model.encode_document([Word("a"), "b"]) == model.encode_document(["a", "b"])
    with pytest.raises(RuntimeError, match="^BM25 has not been initialized$"):
        BM25().encode_document(["a"])
    with pytest.raises(RuntimeError, match="^BM25 has not been initialized$"):
        BM25().encode_query(("a",))
    assert BM25().encode_document([]) == {} == BM25().encode_query(())
    with pytest.raises(TypeError):
        model.encode_document(["a", 1.5])
    with pytest.raises(TypeError):
        model.encode_document("ab")
    with pytest.raises(TypeError):
        model.encode_document()
    with pytest.raises(TypeError):
        model.encode_document(["a"], ["b"])
    with pytest.raises(TypeError):
        model.encode_query(["\ud800"])  # a str without a UTF-8 form
    with pytest.raises(TypeError):
        BM25.encode_document(object(), ["a"])
    with pytest.raises(TypeError, match=r"^BM25.__init__\(\) was not called on this object$"):
        BM25.__new__(BM25).encode_document(["a"])
    assert model.encode_query([1, 2, 1]) == model.encode_query((1, 2))
