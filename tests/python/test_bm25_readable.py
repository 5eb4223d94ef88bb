"""What a BM25 shows of itself: its parameters and statistics, len(), ==,
its repr, and the model file by path (save / from_file)."""

import copy
import pickle

import pytest

import lumotext
from pylumotext import BM25


def test_root_package_names_the_extension_classes():
    import pylumotext

    assert (lumotext.BM25, lumotext.Jieba, lumotext.set_log_handler) == (
        pylumotext.BM25, pylumotext.Jieba, pylumotext.set_log_handler)


def test_parameters_and_statistics_are_read_only_properties(corpus):
    assert (corpus.b, corpus.k1, corpus.doc_count, corpus.doc_length_average, len(corpus)) == (
        0.75, 1.2, 2, 2.5, 3)
    fresh = BM25(k1=2, b=0.5)
    assert (fresh.b, fresh.k1, fresh.doc_count, fresh.doc_length_average, len(fresh)) == (
        0.5, 2.0, 0, 0.0, 0)
    for name in ("b", "k1", "doc_count", "doc_length_average"):
        with pytest.raises(AttributeError):
            setattr(corpus, name, 1)
    assert repr(corpus) == "<pylumotext.BM25 b=0.75 k1=1.2 documents=2 vocabulary=3>"


def test_integer_tokens_count_under_their_text():
    bm25 = BM25()
    bm25.train([7, 7, 42])
    bm25.train(["42"])
    assert (len(bm25), bm25.doc_count, bm25.doc_length_average) == (2, 2, 2.0)


def trained(*documents, b=0.75, k1=1.2):
    bm25 = BM25(b, k1)
    for d in documents:
        bm25.train(d)
    return bm25


@pytest.mark.parametrize("left, right, equal", [
    (BM25(), BM25(), True),
    (trained(["a", "b"], ["b"]), trained(["b"], ["a", "b"]), True),  # order does not count
    (trained(["a"]), trained(["a"], b=0.5), False),
    (trained(["a"]), trained(["a"], k1=2.0), False),
    (trained(["a", "b"]), trained(["a", "c"]), False),
    (trained(["a", "a"]), trained(["a"]), False),
    (trained(["a"], ["a"]), trained(["a", "a"]), False),  # two documents against one
])
def test_equality_compares_every_statistic(left, right, equal):
    assert (left == right, left != right) == (equal, not equal)


def test_copies_equal_their_original_and_models_are_unhashable(corpus):
    for same in (pickle.loads(pickle.dumps(corpus)), copy.deepcopy(corpus), copy.copy(corpus)):
        assert same == corpus and same is not corpus
    assert corpus != "corpus" and not (corpus == 1)
    with pytest.raises(TypeError):
        hash(corpus)


def test_a_loaded_model_differs_from_the_trained_one(corpus, tmp_path):
    # The model file holds no length total, so the loaded model is not the
    # same state, though it encodes alike.
    corpus.save(tmp_path / "model.json")
    loaded = BM25.from_file(tmp_path / "model.json")
    assert loaded != corpus
    assert loaded.encode_query(["a", "c"]) == corpus.encode_query(["a", "c"])


@pytest.mark.parametrize("as_path", [str, lambda p: p, lambda p: str(p).encode()])
def test_save_and_from_file_round_trip_by_path(corpus, tmp_path, as_path):
    path = tmp_path / "model.json"
    corpus.save(as_path(path))
    assert path.read_bytes() == (corpus.dump(tmp_path / "dumped.json") or
                                 (tmp_path / "dumped.json").read_bytes())
    loaded = BM25.from_file(as_path(path))
    assert (loaded.b, loaded.k1, loaded.doc_count, loaded.doc_length_average, len(loaded)) == (
        0.75, 1.2, 2, 2.5, 3)
    restored = BM25()
    restored.load(path.read_text())
    assert restored == loaded


def test_from_file_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        BM25.from_file(tmp_path / "missing.json")
    with pytest.raises(IsADirectoryError):
        BM25.from_file(tmp_path)
    (tmp_path / "empty.json").write_bytes(b"")
    with pytest.raises(RuntimeError, match="^json data should not be empty$"):
        BM25.from_file(tmp_path / "empty.json")
    with pytest.raises(TypeError):
        BM25.from_file(3.5)


def test_an_untrained_model_is_still_true():
    assert bool(BM25()) and len(BM25()) == 0
