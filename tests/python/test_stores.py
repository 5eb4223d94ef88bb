"""The store helpers against real stores: Milvus Lite (an embedded server on a
local file) and Qdrant in local mode.  What a store returns is checked
against the dot products computed here."""

import itertools
import pathlib
import re

import numpy as np
import pytest

import lumotext
from lumotext import SparseVectors, stores
from pylumotext import BM25

# Short texts with 的 in nearly every one, often twice, so that its
# occurrence count passes the number of texts.
TEXTS = [
    "北京大学的学生在图书馆里看书",
    "清华大学的老师和学生一起做实验",
    "我的家乡在南方的一个小城市",
    "今天的天气很好，我们去公园散步",
    "他的哥哥是一名医生，在北京的医院工作",
    "学校的图书馆周末也开门",
    "这本书的作者是一位有名的作家",
    "城市的交通越来越方便了",
    "学生们的作业写完了",
    "医生说我的身体很健康",
    "公园里的花开得很漂亮",
    "南方的冬天不太冷",
    "老师的办公室在三楼",
    "我们的实验做得很成功",
    "北京的秋天最美",
    "作家写了一本新书",
]
QUERIES = ["北京大学的学生", "图书馆", "南方的城市", "医生", "实验", "没有的词语"]

BIG = 2**32 - 2  # the largest index that every store takes


def _milvus_client(path):
    pytest.importorskip("milvus_lite", reason="needs pymilvus and milvus-lite (pip install '.[milvus]')")
    from pymilvus import MilvusClient

    return MilvusClient(str(path))


def _qdrant_client(path=None):
    pytest.importorskip("qdrant_client", reason="needs qdrant-client (pip install '.[qdrant]')")
    from qdrant_client import QdrantClient

    return QdrantClient(path=str(path)) if path else QdrantClient(":memory:")


class Store:
    """One open store and its three helpers, with a fresh collection per
    ``put``."""

    names = itertools.count()

    def __init__(self, kind, client):
        self.kind, self.client = kind, client
        self.create, self.insert, self.search = (getattr(stores, f"{kind}_{verb}")
                                                 for verb in ("create", "insert", "search"))

    def put(self, vectors, ids=None, payload=None, **create):
        collection = f"c{next(self.names)}"
        self.create(self.client, collection, **create)
        self.insert(self.client, collection, vectors, ids, payload)
        return collection


@pytest.fixture(scope="module", params=["milvus", "qdrant"])
def store(request, tmp_path_factory):
    if request.param == "milvus":
        client = _milvus_client(tmp_path_factory.mktemp("milvus") / "store.db")
    else:
        client = _qdrant_client()
    yield Store(request.param, client)
    client.close()


@pytest.fixture(scope="module")
def bm25_vectors(jieba):
    """The texts' document vectors and the queries' vectors from today's
    BM25, with the words numbered in first-seen order."""
    docs = [jieba.cut(t) for t in TEXTS]
    bm25 = BM25()
    bm25.train_batch(docs)
    vocabulary = {}
    for words in docs:
        for w in words:
            vocabulary.setdefault(w, len(vocabulary))

    def rows(encoded):
        # A query word outside the vocabulary matches no document: left out.
        return SparseVectors.from_rows(
            ([vocabulary[w] for w in v if w in vocabulary],
             [x for w, x in v.items() if w in vocabulary]) for v in encoded)

    queries = [bm25.encode_query(jieba.cut(q)) for q in QUERIES]
    return rows(bm25.encode_documents(docs)), rows(queries), vocabulary


def _random_vectors(rng, n, indices, entries):
    return SparseVectors.from_rows(
        (idx, rng.uniform(0.05, 1.0, len(idx)))
        for idx in (rng.choice(indices, rng.integers(1, entries + 1), replace=False)
                    for _ in range(n)))


def _dot_products(docs, queries):
    """Each query's dot product with each document, and whether they share
    an index with a nonzero weight on both sides."""
    columns = np.union1d(docs.indices, queries.indices)

    def dense(v):
        m = np.zeros((len(v), len(columns)))
        rows = np.repeat(np.arange(len(v)), np.diff(v.indptr))
        m[rows, np.searchsorted(columns, v.indices)] = v.values
        return m

    d, q = dense(docs), dense(queries)
    return q @ d.T, (q != 0).astype(int) @ (d != 0).T.astype(int) > 0


def _assert_top_k(found_ids, found_scores, docs, queries, ids, k):
    """The store's top k are the best k of the documents that share an index
    with the query, best first, and each carries its own dot product; equal
    scores may come in any order."""
    expected, matches = _dot_products(docs, queries)
    position = {int(i): p for p, i in enumerate(ids)}
    assert found_ids.shape == found_scores.shape == (len(queries), k)
    for q in range(len(queries)):
        best = np.sort(expected[q, matches[q]])[::-1][:k]
        n = len(best)
        assert (found_ids[q, n:] == -1).all() and np.isneginf(found_scores[q, n:]).all(), q
        got = [position[int(i)] for i in found_ids[q, :n]]
        assert len(set(got)) == n, q
        np.testing.assert_allclose(found_scores[q, :n], best, rtol=1e-5, atol=0, err_msg=str(q))
        np.testing.assert_allclose(expected[q, got], found_scores[q, :n], rtol=1e-5, atol=0,
                                   err_msg=str(q))


def test_top_k_of_bm25_vectors_are_the_dot_products(store, bm25_vectors):
    docs, queries, _ = bm25_vectors
    if store.kind == "milvus":
        # Milvus refuses the queries with a negative weight (see below).
        queries = SparseVectors.from_rows(q for q in queries if (q[1] >= 0).all())
        assert len(queries) >= 3
    collection = store.put(docs)
    found = store.search(store.client, collection, queries, k=4)
    _assert_top_k(*found, docs, queries, np.arange(len(docs)), 4)


def test_top_k_of_random_vectors_are_the_dot_products(store):
    rng = np.random.default_rng(7)
    # Indices from 0 up to the largest that both stores take, so that one
    # that is cut to 31 or 16 bits, or to a signed int, would show.
    space = np.concatenate([np.arange(40), 2**31 + np.arange(-3, 3), BIG - np.arange(6)])
    docs = _random_vectors(rng, 80, space, 8)
    ids = 10**12 + 7 * rng.permutation(len(docs))
    some = _random_vectors(rng, 10, space, 4)
    queries = SparseVectors.from_rows(
        list(some)
        + [(i, v * np.float32(1e-30)) for i, v in some]   # every weight tiny
        + [([], []),                                     # empty
           ([BIG], [1.0]), ([BIG - 1, 3], [0.5, 2.0]),     # near 2**32 - 1
           ([10**6, 10**9], [1.0, 1.0])])                  # nothing matches
    collection = store.put(docs, ids)
    found = store.search(store.client, collection, queries, k=6)
    _assert_top_k(*found, docs, queries, ids, 6)
    # A k past the collection's size pads every query.
    far_ids, far_scores = store.search(store.client, collection, queries[:2], k=100)
    assert (far_ids[:, 80:] == -1).all() and np.isneginf(far_scores[:, 80:]).all()


def test_payloads_and_ids_are_stored_under_any_field_names(store):
    """Fields named otherwise than the helpers' defaults, and a payload
    field called "id" beside them."""
    vectors = SparseVectors.from_rows([([1, 2], [1.0, 0.5]), ([2], [2.0]), ([9], [1.0])])
    payload = [{"title": "一", "id": "a"}, {"title": "二", "id": "b"}, {"title": "三", "id": "c"}]
    names = {"vector_field": "v", "id_field": "pk"} if store.kind == "milvus" else {"vector_name": "v"}
    collection = f"named_{store.kind}"
    store.create(store.client, collection, **names)
    store.insert(store.client, collection, vectors, [30, 10, 20], payload, **names)
    two = SparseVectors.from_rows([([2], [1.0])])
    ids, scores = store.search(store.client, collection, two, k=3, **names)
    assert ids.tolist() == [[10, 30, -1]] and scores[0, :2].tolist() == [2.0, 0.5]
    if store.kind == "milvus":
        got = store.client.get(collection, ids=[10, 20], output_fields=["title", "id"])
        stored = sorted((e["pk"], e["title"], e["id"]) for e in got)
        only = 'title == "一"'
    else:
        from qdrant_client import models

        got = store.client.retrieve(collection, ids=[10, 20])
        stored = sorted((p.id, p.payload["title"], p.payload["id"]) for p in got)
        only = models.Filter(must=[models.FieldCondition(key="title",
                                                         match=models.MatchValue(value="一"))])
    assert stored == [(10, "二", "b"), (20, "三", "c")]
    ids, _ = store.search(store.client, collection, two, k=3, filter=only, **names)
    assert ids.tolist() == [[30, -1, -1]]


@pytest.mark.parametrize("call, message", [
    (lambda s, c, v: s.insert(s.client, c, v, ids=[1]), "one id per vector"),
    (lambda s, c, v: s.insert(s.client, c, v, ids=[1, 1]), "distinct"),
    (lambda s, c, v: s.insert(s.client, c, v, ids=[-1, 2]), "whole numbers"),
    (lambda s, c, v: s.insert(s.client, c, v, ids=[0.5, 2]), "whole numbers"),
    (lambda s, c, v: s.insert(s.client, c, v, payload=[{}]), "one mapping per vector"),
    (lambda s, c, v: s.search(s.client, c, v, k=0), "k must be"),
])
def test_bad_arguments_are_refused(store, call, message):
    vectors = SparseVectors.from_rows([([1], [1.0]), ([2], [1.0])])
    collection = store.put(vectors)
    with pytest.raises(ValueError, match=message):
        call(store, collection, vectors)
    with pytest.raises(TypeError, match="SparseVectors"):
        store.insert(store.client, collection, [{1: 1.0}])


def test_what_milvus_refuses_is_refused_before_sending(store):
    """Milvus takes neither an empty vector nor the index 2**32 - 1, and a
    payload must not name the id or vector field; Qdrant takes all three."""
    empty = SparseVectors.from_rows([([1], [1.0]), ([], []), ([2], [0.0])])
    top = SparseVectors.from_rows([([1, 2**32 - 1], [1.0, 1.0])])
    collection = store.put(empty[:0])  # an empty batch inserts nothing, in either
    if store.kind == "milvus":
        with pytest.raises(ValueError, match="vector 1 has no nonzero weight \\(2 such"):
            store.insert(store.client, collection, empty)
        with pytest.raises(ValueError, match="vector 0 has the index 2\\*\\*32 - 1"):
            store.insert(store.client, collection, top)
        with pytest.raises(ValueError, match="payload 0 has a field named 'id'"):
            store.insert(store.client, collection, empty[:1], payload=[{"id": 3}])
        assert store.client.query(collection, filter="", output_fields=["count(*)"]) == [
            {"count(*)": 0}]
    else:
        store.insert(store.client, collection, top)
        ids, scores = store.search(store.client, collection,
                                   SparseVectors.from_rows([([2**32 - 1], [2.0])]), k=1)
        assert ids.tolist() == [[0]] and scores.tolist() == [[2.0]]
        store.insert(store.client, collection, empty, ids=[1, 2, 3], payload=[{"id": 3}] * 3)


def test_occurrence_idf_queries_can_be_negative_and_milvus_refuses_them(store, bm25_vectors):
    """Today's query weights divide each word's occurrence idf by their sum:
    a word that occurs more often than there are documents (的 here) gets a
    negative weight.  Milvus refuses such a query outright; Qdrant scores
    it."""
    docs, queries, vocabulary = bm25_vectors
    query = queries[QUERIES.index("北京大学的学生")]
    weights = dict(zip(query[0].tolist(), query[1].tolist()))
    assert weights[vocabulary["的"]] < 0 < weights[vocabulary["学生"]]
    one = SparseVectors.from_rows([query])
    collection = store.put(docs)
    if store.kind == "milvus":
        with pytest.raises(ValueError, match="query 0 has a weight of -.*non-negative"):
            store.search(store.client, collection, one)
        # The server itself, asked directly, says the same.
        from pymilvus import MilvusException

        with pytest.raises(MilvusException, match="non-negative"):
            store.client.search(collection, data=one.to_dicts(), anns_field="sparse", limit=3)
    else:
        found = store.search(store.client, collection, one, k=3)
        _assert_top_k(*found, docs, one, np.arange(len(docs)), 3)


def test_qdrant_idf_makes_bm25_of_term_weights_and_unit_queries(tmp_path, bm25_vectors):
    """Documents with today's term weights, queries with weights of one:
    Qdrant's IDF modifier gives each document the sum of its weights times
    ln(1 + (N - n + 0.5) / (n + 0.5)) over the query's words, with n the
    documents that hold the word."""
    docs, queries, _ = bm25_vectors
    store = Store("qdrant", _qdrant_client(tmp_path / "qdrant"))
    collection = store.put(docs, idf=True)
    ones = SparseVectors(queries.indptr, queries.indices, np.ones_like(queries.values))
    n = np.bincount(docs.indices, minlength=int(docs.indices.max()) + 1)[ones.indices]
    idf = np.log1p((len(docs) - n + 0.5) / (n + 0.5))
    found = store.search(store.client, collection, ones, k=5)
    _assert_top_k(*found, docs, SparseVectors(ones.indptr, ones.indices, idf), np.arange(len(docs)), 5)
    assert (found[1][np.isfinite(found[1])] > 0).all()
    store.client.close()


@pytest.mark.parametrize("kind", ["milvus", "qdrant"])
def test_a_reopened_store_searches_what_was_inserted(tmp_path, kind):
    path = tmp_path / ("store.db" if kind == "milvus" else "store")
    open_client = _milvus_client if kind == "milvus" else _qdrant_client
    vectors = SparseVectors.from_rows([([1, 5], [1.0, 0.5]), ([5], [2.0])])
    first = Store(kind, open_client(path))
    collection = first.put(vectors)
    first.client.close()
    again = Store(kind, open_client(path))
    ids, scores = again.search(again.client, collection, SparseVectors.from_rows([([5], [1.0])]), k=2)
    again.client.close()
    assert ids.tolist() == [[1, 0]] and scores.tolist() == [[2.0, 0.5]]


def test_the_documented_example_runs(tmp_path, monkeypatch, capsys):
    pytest.importorskip("milvus_lite", reason="needs pymilvus and milvus-lite (pip install '.[milvus]')")
    pytest.importorskip("qdrant_client", reason="needs qdrant-client (pip install '.[qdrant]')")
    page = pathlib.Path(__file__).resolve().parents[2] / "docs" / "vector-stores.md"
    blocks = re.findall(r"```python\n(.*?)```", page.read_text(encoding="utf-8"), re.S)
    if not hasattr(lumotext, "SparseEncoder"):
        blocks = [b for b in blocks if "SparseEncoder" not in b]
    monkeypatch.chdir(tmp_path)
    exec(compile("\n".join(blocks), str(page), "exec"), {"__name__": "example"})
    printed = [line.split("print(")[1].split("#")[1].strip()
               for line in "\n".join(blocks).splitlines() if line.startswith("print(")]
    assert capsys.readouterr().out.splitlines() == printed


@pytest.mark.parametrize("ids", ["vocabulary", "hash"])
def test_texts_go_through_the_encoder_into_the_store(store, jieba, ids):
    """Text to SparseEncoder to store: the document idf makes every query
    weight non-negative, so Milvus takes every query, and the store ranks
    as the encoder's own dot products.  Qdrant's IDF mode over the same
    documents and unit queries gives the same scores, each query's scaled
    by its idf sum."""
    if not hasattr(lumotext, "SparseEncoder"):
        pytest.skip("this build has no lumotext.SparseEncoder")
    encoder = lumotext.SparseEncoder(jieba, ids=ids).fit(TEXTS)
    docs = encoder.encode_documents(TEXTS)
    queries = encoder.encode_queries(QUERIES)
    assert (queries.values >= 0).all() and (np.diff(docs.indptr) > 0).all()
    collection = store.put(docs)
    found = store.search(store.client, collection, queries, k=3)
    _assert_top_k(*found, docs, queries, np.arange(len(docs)), 3)
    library = TEXTS[found[0][QUERIES.index("图书馆"), 0]]
    assert "图书馆" in library
    if store.kind == "qdrant":
        # Qdrant's IDF mode weighs each query term by its idf alone, as the
        # encoder does with bigram_weight=1 (documents do not depend on it).
        queries = lumotext.SparseEncoder(jieba, ids=ids, bigram_weight=1.0).fit(
            TEXTS).encode_queries(QUERIES)
        collection = store.put(docs, idf=True)
        ones = SparseVectors(queries.indptr, queries.indices, np.ones_like(queries.values))
        idf_ids, idf_scores = store.search(store.client, collection, ones, k=3)
        n = np.array([np.count_nonzero(docs.indices == i) for i in queries.indices])
        idf = np.log1p((len(docs) - n + 0.5) / (n + 0.5))
        sums = np.array([idf[lo:hi].sum() or 1.0
                         for lo, hi in zip(queries.indptr[:-1], queries.indptr[1:])])
        _assert_top_k(idf_ids, idf_scores / sums[:, None], docs, queries, np.arange(len(docs)), 3)
