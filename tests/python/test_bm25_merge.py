import functools
import operator
import pickle
import random

import pytest

from pylumotext import BM25

# Mixed string and integer documents. The first eleven hold 25 tokens and
# the last one 1: (25/11 * 11 + 1) / 12 is not 26/12 in doubles, so a merge
# that weighed the part averages would fail the split before the last.
CORPUS = [
    ["a", "b", "a"],
    ["b", "c"],
    [7, 7, 42],
    ["中国", "人", "中国", "的"],
    [b"\xff\xfe", "nul\0byte"],
    [42, -1, 0],
    ["a"],
    ["x"],
    ["c", "a"],
    [-(2**63), 2**63 - 1],
    ["42", "b"],
    ["y"],
]
N = len(CORPUS)
QUERIES = [["a", "c", "z"], [42, 7, 5], ["中国", "的"], ["42"]]


def trained(documents, b=0.75, k1=1.2):
    bm25 = BM25(b, k1)
    for document in documents:
        bm25.train(document)
    return bm25


def model_file(bm25, tmp_path):
    path = tmp_path / "model.json"
    bm25.dump(str(path))
    return path.read_bytes()


def encodings(bm25):
    documents = [bm25.encode_document(d) for d in CORPUS if not isinstance(d[0], bytes)]
    return documents, [bm25.encode_query(q) for q in QUERIES]


# The ends of the parts.
SPLITS = [
    [0, N],
    [0, 0, N],
    [0, 1, N],
    [0, 6, N],
    [0, 3, 3, 8, N],
    list(range(N + 1)),
    [0, N - 1, N],
]


@pytest.mark.parametrize("ends", SPLITS, ids=lambda ends: "-".join(map(str, ends)))
def test_parts_merged_in_any_order_equal_one_model_on_all(ends, tmp_path):
    whole = trained(CORPUS)
    parts = [trained(CORPUS[a:b]) for a, b in zip(ends, ends[1:])]
    shuffled = parts[:]
    random.Random(len(parts)).shuffle(shuffled)

    by_merge = BM25()
    for part in parts:
        by_merge.merge(part)
    by_iadd = pickle.loads(pickle.dumps(parts[-1]))
    for part in reversed(parts[:-1]):
        by_iadd += part
    by_sum = sum(shuffled, BM25())
    by_reduce = functools.reduce(operator.add, shuffled)

    expected_file = model_file(whole, tmp_path)
    for merged in (by_merge, by_iadd, by_sum, by_reduce):
        assert pickle.dumps(merged) == pickle.dumps(whole)
        assert model_file(merged, tmp_path) == expected_file
        assert encodings(merged) == encodings(whole)


def test_merging_leaves_the_other_model_and_training_goes_on_alike():
    left, right = trained(CORPUS[:5]), trained(CORPUS[5:])
    right_before = pickle.dumps(right)
    left.merge(right)
    assert pickle.dumps(right) == right_before
    whole = trained(CORPUS)
    left.train(["a", "q"])
    whole.train(["a", "q"])
    assert pickle.dumps(left) == pickle.dumps(whole)


def test_merging_a_model_with_itself_doubles_it():
    bm25 = trained(CORPUS[:2])
    bm25.merge(bm25)
    assert pickle.dumps(bm25) == pickle.dumps(trained(CORPUS[:2] * 2))


def test_counts_wrap_at_32_bits_as_training_does():
    at_limit = BM25()
    # A file without documents leaves the length total known (zero).
    at_limit.load('{"_b": 0.75, "_doc_count": 0, "_doc_length_average": 0.0, '
                  '"_doc_token_frequency": {"a": 2147483647}, "_k1": 1.2}')
    by_training = pickle.loads(pickle.dumps(at_limit))
    by_training.train(["a", "a"])
    at_limit.merge(trained([["a", "a"]]))
    assert pickle.dumps(at_limit) == pickle.dumps(by_training)
    assert at_limit.encode_document(["a", "b"]) == by_training.encode_document(["a", "b"])


def loaded_model():
    bm25 = BM25()
    bm25.load('{"_b": 0.75, "_doc_count": 2, "_doc_length_average": 2.5, '
              '"_doc_token_frequency": {"a": 2}, "_k1": 1.2}')
    return bm25


@pytest.mark.parametrize("other, message", [
    (BM25(0.5, 1.2), "different b or k1"),
    (BM25(0.75, 2.0), "different b or k1"),
    (loaded_model(), "has loaded a model file"),
])
def test_refused_merges_change_nothing(other, message):
    base = trained(CORPUS[:3])
    base_state, other_state = pickle.dumps(base), pickle.dumps(other)
    for target, source in ((base, other), (other, base)):
        with pytest.raises(ValueError, match=message):
            target.merge(source)
        with pytest.raises(ValueError, match=message):
            target += source
        with pytest.raises(ValueError, match=message):
            target + source
    assert pickle.dumps(base) == base_state
    assert pickle.dumps(other) == other_state


def test_only_models_merge():
    bm25 = trained(CORPUS[:2])
    with pytest.raises(TypeError):
        bm25.merge({"a": 1})
    with pytest.raises(TypeError):
        bm25 += 1
    with pytest.raises(TypeError):
        bm25 + "a"
    with pytest.raises(TypeError):
        bm25.merge(BM25.__new__(BM25))
