import pickle
import threading

import numpy as np
import pytest

import pylumotext
from lumotext import SparseIndex, SparseVectors


def random_vectors(rng, n, terms, max_len, levels=(0.5, 1.0, 1.5)):
    """Random vectors whose values come from a few levels, so that scores tie."""
    rows = []
    for _ in range(n):
        idx = np.unique(rng.integers(0, terms, size=rng.integers(0, max_len + 1)))
        rows.append((idx, rng.choice(levels, size=len(idx))))
    return SparseVectors.from_rows(rows)


def brute_force(docs, queries, k, n_terms):
    """Top k over every document, computed as the index defines it: float32
    products and sums, terms in ascending order, ties by smaller id."""
    dense = np.zeros((len(docs), n_terms), np.float32)
    holds = np.zeros((len(docs), n_terms), bool)
    for d, (idx, val) in enumerate(docs):
        dense[d, idx] = val
        holds[d, idx] = True
    ids = np.full((len(queries), k), -1, np.int64)
    scores = np.full((len(queries), k), -np.inf, np.float32)
    for q, (idx, val) in enumerate(queries):
        acc = np.zeros(len(docs), np.float32)
        for term, value in zip(idx, val):  # ascending
            acc += np.float32(value) * dense[:, term]
        acc = acc + np.float32(0)
        match = np.flatnonzero(holds[:, idx].any(axis=1)) if len(idx) else np.empty(0, int)
        order = match[np.lexsort((match, -acc[match]))][:k]
        ids[q, :len(order)] = order
        scores[q, :len(order)] = acc[order]
    return ids, scores


def bigrams(text):
    return [text[i:i + 2] for i in range(len(text) - 1)]


# Sentences of our own, cut into character bigrams and weighed by BM25.
SENTENCES = [
    "北京是中国的首都", "上海是中国最大的城市", "长江是中国最长的河流", "黄河流经九个省份",
    "北京大学位于北京海淀区", "上海的外滩很有名", "中国的首都有很多名胜古迹", "长城是中国的象征",
    "河流的源头在高山", "城市的夜景很美", "北京的冬天很冷", "上海的夏天很热",
]
QUESTIONS = ["中国的首都是哪里", "最长的河流", "上海有什么", "北京的大学", "冬天", "没有一个字相同"]


def bm25_vectors():
    model = pylumotext.BM25()
    for s in SENTENCES:
        model.train(bigrams(s))
    vocabulary = {}

    def rows(weights):
        pairs = sorted((vocabulary.setdefault(t, len(vocabulary)), w) for t, w in weights.items())
        return [p[0] for p in pairs], [p[1] for p in pairs]

    docs = SparseVectors.from_rows(rows(model.encode_document(bigrams(s))) for s in SENTENCES)
    queries = SparseVectors.from_rows(
        rows({t: w for t, w in model.encode_query(bigrams(q)).items() if t in vocabulary})
        for q in QUESTIONS)
    return docs, queries, len(vocabulary)


def test_results_equal_brute_force_over_every_document():
    rng = np.random.default_rng(1)
    random_docs = random_vectors(rng, 300, 40, 8)
    random_queries = random_vectors(rng, 50, 40, 5)
    real_docs, real_queries, real_terms = bm25_vectors()
    for docs, queries, n_terms in [(random_docs, random_queries, 40),
                                   (real_docs, real_queries, real_terms)]:
        index = SparseIndex(docs)
        for k in (1, 10, len(docs) + 3):
            want = brute_force(docs, queries, k, n_terms)
            for threads in (1, 4):
                ids, scores = index.search(queries, k=k, threads=threads)
                assert ids.dtype == np.int64 and scores.dtype == np.float32
                assert ids.shape == scores.shape == (len(queries), k)
                np.testing.assert_array_equal(ids, want[0])
                np.testing.assert_array_equal(scores, want[1])
    # The question that shares nothing is all padding.
    ids, scores = SparseIndex(real_docs).search(real_queries[-1:], k=3)
    assert ids.tolist() == [[-1, -1, -1]] and np.isneginf(scores).all()


def test_ties_go_to_the_smaller_id_and_k_cuts_between_them():
    docs = [([1], [2.0]), ([1, 2], [1.0, 1.0]), ([1], [2.0]), ([1], [1.0]), ([], []),
            ([1], [2.0])]
    index = SparseIndex(docs)
    ids, scores = index.search([([1, 2], [1.0, 0.0])], k=4)
    assert ids.tolist() == [[0, 2, 5, 1]]
    assert scores.tolist() == [[2.0, 2.0, 2.0, 1.0]]
    ids, _ = index.search([([1], [-1.0]), ([7], [1.0])], k=6)
    assert ids.tolist() == [[1, 3, 0, 2, 5, -1], [-1] * 6]


def test_add_continues_ids_and_equals_one_build():
    rng = np.random.default_rng(2)
    docs = random_vectors(rng, 120, 30, 6)
    queries = random_vectors(rng, 20, 30, 4)
    index = SparseIndex()
    assert len(index) == 0
    assert index.search(queries, k=2)[0].tolist() == [[-1, -1]] * 20
    assert index.add(docs[:50]) == range(0, 50)
    assert index.add([]) == range(50, 50)
    assert index.add(docs[50:]) == range(50, 120)
    assert len(index) == 120
    whole = SparseIndex(docs)
    for a, b in zip(index.search(queries, k=15), whole.search(queries, k=15)):
        np.testing.assert_array_equal(a, b)
    assert index.term_count == whole.term_count


def test_score_gives_the_dot_product_of_chosen_documents():
    docs, queries, n_terms = bm25_vectors()
    index = SparseIndex(docs)
    ids, scores = index.search(queries, k=len(docs))
    for q in range(len(queries)):
        found = ids[q] >= 0
        np.testing.assert_array_equal(index.score(queries[q], ids[q][found]), scores[q][found])
    assert index.score(([0], [1.0]), []).tolist() == []
    assert index.score(([10**6], [1.0]), [0, 1]).tolist() == [0.0, 0.0]
    with pytest.raises(IndexError, match="document id 12 is not in the index"):
        index.score(queries[0], [0, 12])
    with pytest.raises(IndexError):
        index.score(queries[0], [-1])


@pytest.mark.parametrize("call, error, message", [
    (lambda i: i.search([([1], [1.0])], k=-1), ValueError, "k must be"),
    (lambda i: i.search([([1], [1.0])], threads=0), ValueError, "threads must be"),
    (lambda i: i.search(([1, 2], [1.0, 1.0])), TypeError, "not one pair"),
    (lambda i: i.add([([1], [float("nan")])]), ValueError, "values must be finite"),
    (lambda i: i.search([([1], [float("inf")])]), ValueError, "values must be finite"),
    (lambda i: i.add(SparseVectors([0, 2], [3, 1], [1.0, 1.0])), ValueError,
     "ascending and distinct"),
    (lambda i: i.add([([1, 1], [1.0, 1.0])]), ValueError, "repeated"),
    (lambda i: i._native.add(np.array([0, 1]), np.array([1], np.int64), np.array([1.0], np.float32)),
     TypeError, "incompatible function arguments"),
])
def test_bad_arguments_are_clear_errors_and_change_nothing(call, error, message):
    index = SparseIndex([([1], [1.0])])
    with pytest.raises(error, match=message):
        call(index)
    assert len(index) == 1


def test_save_load_and_pickle_give_the_same_index(tmp_path):
    rng = np.random.default_rng(3)
    docs = random_vectors(rng, 200, 2**32 - 1, 6)  # hashed-like ids
    queries = SparseVectors.from_rows(docs[i] for i in range(0, 200, 7))
    index = SparseIndex(docs)
    want = index.search(queries, k=5)
    path = tmp_path / "index.lsi"
    index.save(path)
    assert path.read_bytes()[:8] == b"LUMOSPIX"
    copies = [SparseIndex.load(path), SparseIndex.load(str(path), mmap=False),
              pickle.loads(pickle.dumps(index))]
    copies.append(pickle.loads(pickle.dumps(copies[0])))
    assert [c.mapped for c in copies] == [True, False, False, False]
    for copy in copies:
        assert len(copy) == 200 and copy.nbytes == index.nbytes
        for a, b in zip(copy.search(queries, k=5), want):
            np.testing.assert_array_equal(a, b)
    # Adding to a mapped index leaves the file alone.
    before = path.read_bytes()
    assert copies[0].add(docs[:3]) == range(200, 203)
    assert not copies[0].mapped and path.read_bytes() == before
    mapped = SparseIndex.load(path)
    assert "mapped" in repr(mapped)
    # A mapped index outlives its file's name.
    path.unlink()
    for a, b in zip(mapped.search(queries, k=5), want):
        np.testing.assert_array_equal(a, b)


def test_damaged_or_foreign_files_raise_value_error(tmp_path):
    index = SparseIndex([([1, 5], [1.0, 2.0]), ([5], [0.5])])
    good = tmp_path / "good.lsi"
    index.save(good)
    data = good.read_bytes()
    flipped = bytearray(data)
    flipped[-9] ^= 1
    cases = {"empty": b"", "text": b"not an index at all, just text" * 3,
             "header only": data[:64], "one short": data[:-1], "one long": data + b"\0",
             "flipped": bytes(flipped), "version": data[:8] + b"\x07" + data[9:]}
    for name, content in cases.items():
        path = tmp_path / (name + ".lsi")
        path.write_bytes(content)
        for mmap in (True, False):
            with pytest.raises(ValueError, match="sparse index file"):
                SparseIndex.load(path, mmap=mmap)
        with pytest.raises(ValueError, match="sparse index file"):
            pylumotext.SparseIndex.from_bytes(content)  # as unpickling does
    with pytest.raises(FileNotFoundError):
        SparseIndex.load(tmp_path / "missing.lsi")


def test_threads_and_concurrent_adds_give_consistent_results():
    rng = np.random.default_rng(4)
    docs = random_vectors(rng, 3000, 500, 12)
    queries = random_vectors(rng, 400, 500, 6)
    index = SparseIndex(docs)
    want = index.search(queries, k=20, threads=1)
    for threads in (2, 7, None):
        for a, b in zip(index.search(queries, k=20, threads=threads), want):
            np.testing.assert_array_equal(a, b)
    # Searches running while another thread adds see the index before or
    # after an add, never a part of one: ids past the first 3000 come in
    # whole batches.
    failures = []

    def search():
        try:
            for _ in range(5):
                ids, _ = index.search(queries, k=20, threads=2)
                assert ids.max() < len(index)
        except Exception as e:  # pragma: no cover - reported below
            failures.append(e)

    workers = [threading.Thread(target=search) for _ in range(3)]
    for w in workers:
        w.start()
    for _ in range(5):
        index.add(docs[:100])
    for w in workers:
        w.join()
    assert failures == [] and len(index) == 3500
