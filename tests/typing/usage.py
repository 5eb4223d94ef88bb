"""A user's script that makes every call of the public surface, for
``mypy --strict`` (scripts/test.sh): each result must have the precise type
that ``assert_type`` states. It is type-checked, never run."""

import pathlib
import pickle
from typing import Dict, List, Optional, Tuple, Union

from typing_extensions import assert_type

import lumotext
import pylumotext
from lumotext import BM25, Jieba, SparseVectors, load_default, set_log_handler

# The segmenter.
jieba = load_default()
assert_type(jieba, Jieba)
assert_type(load_default("mine.txt", script="both", user_words=["云计算", ("区块链", 12, "n")]), Jieba)
paths = lumotext.default_paths()
assert_type(paths, lumotext.DataPaths)
assert_type(Jieba(*paths), Jieba)
assert_type(pylumotext.Jieba(*map(pathlib.Path, paths)), pylumotext.Jieba)
assert_type(jieba.cut("我们在北京大学学习"), List[str])
assert_type(jieba.cut(b"\xe4\xb8\xad", hmm=False), List[str])
assert_type(jieba.cut_for_search("中国科学院"), List[str])
assert_type(jieba.cut_all("中国科学院"), List[str])
assert_type(jieba.tokenize("中国科学院", mode="search"), List[Tuple[str, int, int]])
assert_type(jieba.tag("北京iPhone12"), List[Tuple[str, str]])
assert_type(jieba.extract_keywords("教区下辖218个堂区", 5), List[str])
assert_type(jieba.extract_keywords("教区", 5, allowed_tags={"x"}), List[str])
assert_type(jieba.extract_keywords("教区", 5, with_weights=True), List[Tuple[str, float]])
assert_type(jieba.extract_keywords("教区", None, True), List[Tuple[str, float]])
assert_type(jieba.cut_batch(["网易杭研大厦"], hmm=False), List[List[str]])
assert_type(jieba.cut_for_search_batch(["中国科学院"], 4), List[List[str]])
assert_type(jieba.cut_all_batch([b"x"], threads=1), List[List[str]])
assert_type(jieba.tokenize_batch(["x"], mode="full"), List[List[Tuple[str, int, int]]])
assert_type(jieba.tag_batch(["x"]), List[List[Tuple[str, str]]])
assert_type(jieba.extract_keywords_batch(["x"], 3), List[List[str]])
assert_type(jieba.extract_keywords_batch(["x"], 3, with_weights=True), List[List[Tuple[str, float]]])
assert_type(jieba.cut_block(b"x\n", json=True, threads=2), bytes)
assert_type(jieba.cut_block(memoryview(b"x\n"), out=bytearray()), bytearray)
for words in lumotext.cut_lines(jieba, ["一行", "两行"], threads=2):
    assert_type(words, List[str])
copied: Jieba = pickle.loads(pickle.dumps(jieba))

# The log handler.
records: List[Tuple[str, str, Optional[str], Optional[int]]] = []


def keep(level: str, message: str, path: Optional[str], line: Optional[int]) -> None:
    records.append((level, message, path, line))


previous = set_log_handler(keep)
set_log_handler(previous)
try:
    Jieba("none.dict", *paths[1:])
except pylumotext.DataFileNotFoundError as error:
    assert_type(error, pylumotext.DataFileNotFoundError)
    assert_type(error.strerror, Optional[str])
except FileNotFoundError:
    pass

# BM25.
bm25 = BM25()
assert_type(BM25(k1=2.0, b=0.5), BM25)
bm25.train(["a", "b", "a"])
bm25.train([7, 42])
bm25.train_batch([["a", "b"], ["b", "c"]])
assert_type(bm25.b, float)
assert_type(bm25.k1, float)
assert_type(bm25.doc_count, int)
assert_type(bm25.doc_length_average, float)
assert_type(len(bm25), int)
assert_type(bm25 == BM25(), bool)
assert_type(bm25.encode_document(["a", "b"]), Dict[str, float])
assert_type(bm25.encode_document([7]), Dict[int, float])
assert_type(bm25.encode_query(("a", "c")), Dict[str, float])
assert_type(bm25.encode_query([42, 5]), Dict[int, float])
assert_type(bm25.encode_documents([["a", "b"], ["c"]]), List[Dict[str, float]])
assert_type(bm25.encode_documents([[7, 42]]), List[Dict[int, float]])
assert_type(bm25.encode_queries([["a"], ("b", "c")]), List[Dict[str, float]])
assert_type(bm25.encode_queries([[42]]), List[Dict[int, float]])
mixed: List[Union[List[str], List[int]]] = [["a"], [7]]
assert_type(bm25.encode_queries(mixed), List[Union[Dict[str, float], Dict[int, float]]])
assert_type(bm25.train_block(jieba, b"x\n", stop_words=["的"]), int)
assert_type(bm25.encode_block(jieba, b"x\n", query=True), bytes)
bm25.dump("model.json")
bm25.load(open("model.json", "rb").read())
bm25.save(pathlib.Path("model.json"))
assert_type(BM25.from_file("model.json"), BM25)
bm25.merge(BM25())
bm25 += BM25()
assert_type(bm25 + BM25(), BM25)
assert_type(sum([BM25(), BM25()], BM25()), BM25)

# Sparse vectors.
vectors = SparseVectors.from_rows([([1, 5], [0.5, 0.25])])
assert_type(len(vectors), int)
assert_type(vectors[0:1], SparseVectors)
assert_type(vectors.to_dicts(), List[Dict[int, float]])
