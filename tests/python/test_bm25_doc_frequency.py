"""BM25 document frequencies: every training path, pickling and the model file."""

import pickle

import pytest

import lumotext
from pylumotext import BM25

LINES = ["北京大学的学生在北京", "我爱北京天安门", "", "学生学生学生"]


@pytest.fixture(scope="module")
def jieba():
    return lumotext.load_default()


def test_every_training_path_gives_the_same_document_idf(jieba):
    docs = [jieba.cut(line) for line in LINES if line]
    one = BM25()
    for words in docs:
        one.train(words)
    batch = BM25()
    batch.train_batch(docs)
    block = BM25()
    block.train_block(jieba, "\n".join(LINES).encode())
    for token in ["北京", "学生", "天安门", "从未"]:
        want = one.document_idf(token)
        assert batch.document_idf(token) == want and block.document_idf(token) == want
        assert want >= 0
    assert one.document_idf("北京") < one.document_idf("天安门")
    # 学生 occurs four times in two of three documents: a negative occurrence
    # idf (the query weight), a positive document idf.
    assert one.encode_query(["学生", "天安门"])["学生"] < 0 < one.document_idf("学生")


def test_pickle_merge_and_the_model_file(tmp_path, jieba):
    model = BM25()
    for line in LINES[:2]:
        model.train(jieba.cut(line))
    copy = pickle.loads(pickle.dumps(model))
    assert copy.document_idf("北京") == model.document_idf("北京")
    model.merge(copy)
    assert model.has_doc_frequency

    full, plain = tmp_path / "full.json", tmp_path / "plain.json"
    model.dump(str(full), doc_frequency=True)
    model.dump(str(plain))
    assert '"_doc_frequency"' in full.read_text() and '"_doc_frequency"' not in plain.read_text()
    loaded = BM25()
    loaded.load(full.read_text())
    assert loaded.document_idf("北京") == model.document_idf("北京")
    old = BM25()
    old.load(plain.read_text())
    assert not old.has_doc_frequency
    with pytest.raises(RuntimeError, match="_doc_frequency"):
        old.document_idf("北京")
    assert old.encode_query(["北京"]) == {"北京": 1.0}  # the occurrence paths work as before


def test_a_document_read_in_pieces_drops_the_document_frequencies(jieba):
    whole = BM25()
    whole.train_piece(jieba, "北京大学的学生".encode(), last=True)
    assert whole.has_doc_frequency and whole.document_idf("北京") >= 0
    pieces = BM25()
    words = pieces.train_piece(jieba, "北京大学".encode())
    pieces.train_piece(jieba, "的学生北京".encode(), words_before=words, last=True)
    assert not pieces.has_doc_frequency
    with pytest.raises(RuntimeError, match="_doc_frequency"):
        pieces.document_idf("北京")
    assert pieces.encode_query(["北京", "学生"])  # the occurrence paths still work
