"""lumotext.SparseEncoder: terms, vectors, ids, statistics and persistence."""

import pickle

import numpy as np
import pytest

import lumotext
import pylumotext

DOCS = ["我爱北京天安门。", "北京大学的学生很多，", "今天天气很好", "他在北京大学读书"]


@pytest.fixture(scope="module")
def jieba():
    return lumotext.load_default()


def encoder(jieba, **options):
    return lumotext.SparseEncoder(jieba, **options)


def rows(vectors, vocabulary):
    return [{vocabulary[i]: v for i, v in row.items()} for row in vectors.to_dicts()]


def test_terms_drop_punctuation_whitespace_and_stop_words(jieba):
    words = encoder(jieba, bigrams=False).fit(["我爱 北京天安门。", "北京大学的学生！！"])
    assert words.vocabulary() == ["爱", "北京", "天安", "门", "大学", "学生"]
    kept = encoder(jieba, bigrams=False, stop_words=False).fit(["北京大学的学生"])
    assert kept.vocabulary() == ["北京", "大学", "的", "学生"]
    both = encoder(jieba).fit(["天安门。北京"])
    # The words first, then the bigrams of each run of letters, marked apart.
    assert both.vocabulary() == ["天安", "门", "北京", "\x01天安", "\x01安门", "\x01北京"]
    assert both.doc_count == 1


def test_vectors_are_csr_rows_with_finite_non_negative_weights(jieba):
    model = encoder(jieba, stop_words=False).fit(DOCS)
    queries = ["北京大学的学生", "", "的的的", "从未见过的词", "。，"]
    q = model.encode_queries(queries)
    d = model.encode_documents(DOCS + [""])
    for vectors, n in ((q, len(queries)), (d, len(DOCS) + 1)):
        assert len(vectors) == n
        assert vectors.indptr.dtype == np.int64 and vectors.indices.dtype == np.uint32
        assert vectors.values.dtype == np.float32
        for indices, values in vectors:
            assert np.all(np.diff(indices.astype(np.int64)) > 0)
            assert np.all(np.isfinite(values)) and np.all(values >= 0)
    sums = [float(values.sum()) for _, values in q]
    assert sums[0] == pytest.approx(1.0, abs=1e-6) and sums[2] == pytest.approx(1.0, abs=1e-6)
    # Empty texts, punctuation and words outside the vocabulary give empty rows.
    assert [len(q[i][0]) for i in (1, 4)] == [0, 0]
    assert len(d[len(DOCS)][0]) == 0
    vocabulary = model.vocabulary()
    assert set(rows(q, vocabulary)[3]) <= set(vocabulary)


def test_the_query_ranks_its_own_passage_first(jieba):
    model = encoder(jieba).fit(DOCS)
    docs = model.encode_documents(DOCS).to_dicts()
    queries = model.encode_queries(["天安门在北京", "谁在大学读书", "天气怎么样"]).to_dicts()
    scores = [[sum(w * d.get(i, 0.0) for i, w in q.items()) for d in docs] for q in queries]
    assert [int(np.argmax(row)) for row in scores] == [0, 3, 2]


def test_occurrence_idf_is_the_bm25_query_weight(jieba):
    # Texts without punctuation or stop words: the terms are the search cut's words.
    texts = ["我爱北京天安门", "北京大学学生很多", "北京北京北京"]
    model = encoder(jieba, mode="search", bigrams=False, stop_words=False,
                    idf="occurrence").fit(texts)
    bm25 = pylumotext.BM25()
    for text in texts:
        bm25.train(jieba.cut_for_search(text))
    vocabulary = model.vocabulary()
    for query in ["北京天安门", "北京大学"]:
        got = rows(model.encode_queries([query]), vocabulary)[0]
        want = bm25.encode_query(jieba.cut_for_search(query))
        assert got == pytest.approx(want, rel=1e-6)
    doc = rows(model.encode_documents([texts[2]]), vocabulary)[0]
    assert doc == pytest.approx(bm25.encode_document(jieba.cut_for_search(texts[2])), rel=1e-6)


def murmur3_x86_32(data, seed=0):
    """MurmurHash3 x86_32 written from the algorithm's description."""
    mask = 0xFFFFFFFF

    def rotl(x, r):
        return ((x << r) | (x >> (32 - r))) & mask

    def mix(k):
        return rotl(k * 0xCC9E2D51 & mask, 15) * 0x1B873593 & mask

    h = seed
    whole = len(data) // 4 * 4
    for i in range(0, whole, 4):
        h = rotl(h ^ mix(int.from_bytes(data[i:i + 4], "little")), 13)
        h = (h * 5 + 0xE6546B64) & mask
    if len(data) > whole:
        h ^= mix(int.from_bytes(data[whole:], "little"))
    h ^= len(data)
    for shift, factor in ((16, 0x85EBCA6B), (13, 0xC2B2AE35)):
        h = (h ^ (h >> shift)) * factor & mask
    return h ^ (h >> 16)


def test_murmur3_matches_an_independent_implementation(jieba):
    import random

    rng = random.Random(7)
    for length in range(40):  # every length mod 4, tails and whole blocks
        for _ in range(8):
            data = rng.randbytes(length)
            seed = rng.getrandbits(32)
            assert pylumotext.murmur3_32(data, seed) == murmur3_x86_32(data, seed)
            assert pylumotext.murmur3_32(data) == murmur3_x86_32(data)
    # Hashed ids of words and of marked bigrams are the hashes of their UTF-8.
    hashed = encoder(jieba, ids="hash", stop_words=False).fit(["北京"])
    terms = jieba.cut("天安门很好") + ["\x01" + a + b for a, b in ("天安", "安门", "门很", "很好")]
    want = sorted({murmur3_x86_32(t.encode()) for t in terms})
    assert hashed.encode_queries(["天安门很好"])[0][0].tolist() == want


def test_hash_ids_are_murmur3_of_the_utf8(jieba):
    assert pylumotext.murmur3_32("") == 0
    assert pylumotext.murmur3_32("hello") == 0x248BFA47
    assert pylumotext.murmur3_32("北京".encode()) == pylumotext.murmur3_32("北京")
    hashed = encoder(jieba, ids="hash", bigrams=False).fit(DOCS)
    # A word never fitted still gets its id (and matches nothing).
    indices, values = hashed.encode_queries(["北京 从未见过"])[0]
    terms = ["北京", "从未", "见过"]
    assert sorted(indices.tolist()) == sorted(pylumotext.murmur3_32(t) for t in terms)
    assert np.all(values > 0)


def test_results_do_not_depend_on_threads(jieba):
    texts = [f"{DOCS[i % 4]}第{i}次" for i in range(3000)]
    one = encoder(jieba).fit(texts, threads=1)
    many = encoder(jieba).fit(texts, threads=4)
    assert one == many and one.vocabulary() == many.vocabulary()
    for method in ("encode_documents", "encode_queries"):
        assert getattr(one, method)(texts, threads=1) == getattr(many, method)(texts, threads=4)


def test_fit_again_merge_pickle_save_and_load(jieba, tmp_path):
    whole = encoder(jieba, k1=0.1 + 0.2, b=1 / 3).fit(DOCS)
    again = encoder(jieba, k1=0.1 + 0.2, b=1 / 3).fit(DOCS[:2]).fit(DOCS[2:])
    merged = encoder(jieba, k1=0.1 + 0.2, b=1 / 3).fit(DOCS[:1])
    merged.merge(encoder(jieba, k1=0.1 + 0.2, b=1 / 3).fit(DOCS[1:]))
    assert whole == again == merged
    with pytest.raises(ValueError, match="different options"):
        merged.merge(encoder(jieba).fit(DOCS))

    path = tmp_path / "encoder.json"
    whole.save(path)
    loaded = lumotext.SparseEncoder.load(path, jieba)
    copied = pickle.loads(pickle.dumps(whole))
    for other in (loaded, copied):
        assert other == whole
        assert (other.k1, other.b) == (0.1 + 0.2, 1 / 3)
        assert other.encode_documents(DOCS) == whole.encode_documents(DOCS)
        assert other.encode_queries(DOCS) == whole.encode_queries(DOCS)

    path.write_text('{"format": "other"}')
    with pytest.raises(ValueError, match="not a SparseEncoder file"):
        lumotext.SparseEncoder.load(path)
    path.write_text("not json")
    with pytest.raises(ValueError, match="not a SparseEncoder file"):
        lumotext.SparseEncoder.load(path)


@pytest.mark.parametrize("options, error", [
    ({"mode": "full"}, ValueError),
    ({"idf": "bm25"}, ValueError),
    ({"ids": "crc"}, ValueError),
    ({"script": "latin"}, ValueError),
    ({"k1": float("nan")}, ValueError),
    ({"bigram_weight": 0}, ValueError),
    ({"b": "0.75"}, TypeError),
    # Outside these ranges a document weight can be negative or infinite.
    ({"k1": -1.0}, ValueError),
    ({"b": 1.5}, ValueError),
    ({"b": -0.25}, ValueError),
])
def test_bad_options(jieba, options, error):
    with pytest.raises(error):
        encoder(jieba, **options)


@pytest.mark.parametrize("b", [0.0, 0.75])
def test_documents_of_a_corpus_without_terms_are_refused(jieba, b):
    # An average length of 0 would make every document weight NaN or 0.
    model = encoder(jieba, ids="hash", b=b).fit(["", "。"])
    with pytest.raises(RuntimeError, match="SparseEncoder has not been fitted"):
        model.encode_documents(["北京大学"])
    assert len(model.encode_documents([""])[0][0]) == 0
    assert np.all(np.isfinite(model.encode_queries(["北京大学"]).values))


def test_errors_of_the_calls(jieba):
    with pytest.raises(RuntimeError, match="SparseEncoder has not been fitted"):
        encoder(jieba).encode_queries(["北京"])
    assert len(encoder(jieba).encode_queries([""])[0][0]) == 0
    with pytest.raises(TypeError, match="element 1"):
        encoder(jieba).fit(["北京", 3])
    with pytest.raises(TypeError, match="not a single text"):
        encoder(jieba).fit("北京")
    fitted = encoder(jieba).fit(DOCS)
    before = pickle.dumps(fitted)
    with pytest.raises(ValueError, match="text 1 is not valid UTF-8"):
        fitted.fit(["北京", b"\xff\xfe"])
    assert pickle.dumps(fitted) == before  # a failed fit changes nothing
    with pytest.raises(ValueError):
        encoder(jieba).fit(DOCS, threads=0)


def test_fit_and_encode_from_threads_at_once(jieba):
    import threading

    model = encoder(jieba).fit(DOCS)
    texts = [DOCS[i % 4] * 20 for i in range(400)]
    errors = []

    def encode():
        try:
            for _ in range(5):
                model.encode_documents(texts, threads=2)
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=encode) for _ in range(2)]
    for thread in threads:
        thread.start()
    for _ in range(5):
        model.fit(texts, threads=2)
    for thread in threads:
        thread.join()
    assert not errors
    assert model.doc_count == len(DOCS) + 5 * len(texts)
    base = encoder(jieba).fit(DOCS).vocabulary()
    assert model.vocabulary()[:len(base)] == base  # the ids only grew


def test_saves_from_threads_at_once_each_write_a_whole_file(jieba, tmp_path):
    import threading

    models = [encoder(jieba).fit(DOCS[: i + 1]) for i in range(4)]
    path = tmp_path / "encoder.json"
    errors = []

    def save(model):
        try:
            for _ in range(20):
                model.save(path)
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=save, args=(m,)) for m in models]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert lumotext.SparseEncoder.load(path, jieba) in models
    assert [p.name for p in tmp_path.iterdir()] == ["encoder.json"]

