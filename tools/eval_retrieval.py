"""Passage retrieval figures of the sparse encoders on SQuAD-style sets.

The paragraphs of the set are the corpus; each question's one relevant
passage is its own paragraph.  Prints MRR@10, Recall@1/5/20/100 and nDCG@10
for:

- ``encoder``: ``lumotext.SparseEncoder`` with its defaults (and, with
  ``--variants``, a few other settings of it);
- ``raw-tokens``: ``BM25`` over the search cut's raw words (``cut_for_search``
  -> ``train`` -> ``encode_document`` / ``encode_query``);
- ``bm25s-bigrams``: character-bigram BM25 from ``bm25s``, only where it is
  importable (the benchmark environment, ``bench/venv.sh``).

Ranks count ties against the relevant passage: a query whose vector matches
nothing ranks it last.

    python tools/eval_retrieval.py                       # both dev sets
    python tools/eval_retrieval.py --variants
    python tools/eval_retrieval.py path/to/set.json --script traditional

Sets absent from ``../shared/data`` are skipped with one line.  Ranking
needs SciPy (in the benchmark environment, or ``pip install scipy``).
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import Callable, Dict, List, Sequence, Tuple

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "..", "shared", "data")
DEV_SETS = [(os.path.join("cmrc2018-dev", "cmrc2018_dev.json"), "simplified"),
            (os.path.join("drcd-dev", "DRCD_dev.json"), "traditional")]
CUTOFFS = (1, 5, 20, 100)


def read_set(path: str) -> Tuple[List[str], List[str], np.ndarray]:
    """(passages, questions, index of each question's passage)."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)["data"]
    passages, questions, relevant = [], [], []
    for article in data:
        for paragraph in article["paragraphs"]:
            passages.append(paragraph["context"])
            for qa in paragraph["qas"]:
                questions.append(qa["question"])
                relevant.append(len(passages) - 1)
    return passages, questions, np.asarray(relevant)


def ranks_from_scores(scores: np.ndarray, relevant: np.ndarray) -> np.ndarray:
    """Rank of the relevant passage in each row of a dense score matrix."""
    own = scores[np.arange(len(relevant)), relevant]
    return (scores >= own[:, None]).sum(axis=1)


def csr_ranks(docs, queries, relevant: np.ndarray, batch: int = 512) -> np.ndarray:
    """Ranks from document and query SciPy CSR matrices (dot products)."""
    docs_t = docs.T.tocsr()
    ranks = []
    for start in range(0, queries.shape[0], batch):
        scores = (queries[start:start + batch] @ docs_t).toarray()
        ranks.append(ranks_from_scores(scores, relevant[start:start + batch]))
    return np.concatenate(ranks)


def metrics(ranks: np.ndarray) -> Dict[str, float]:
    out = {"MRR@10": float(np.where(ranks <= 10, 1.0 / ranks, 0.0).mean())}
    for k in CUTOFFS:
        out[f"R@{k}"] = float((ranks <= k).mean())
    out["nDCG@10"] = float(np.where(ranks <= 10, 1.0 / np.log2(ranks + 1.0), 0.0).mean())
    return out


def run_encoder(passages, questions, relevant, script, **options) -> np.ndarray:
    import scipy.sparse

    import lumotext

    encoder = lumotext.SparseEncoder(script=script, **options).fit(passages)
    docs = encoder.encode_documents(passages)
    queries = encoder.encode_queries(questions)
    # Hashed ids span 2**32 columns: renumbered densely for the product.
    columns, inverse = np.unique(np.concatenate([docs.indices, queries.indices]),
                                 return_inverse=True)
    split = len(docs.indices)
    shape = len(columns)
    return csr_ranks(
        scipy.sparse.csr_matrix((docs.values, inverse[:split], docs.indptr),
                                shape=(len(docs), shape)),
        scipy.sparse.csr_matrix((queries.values, inverse[split:], queries.indptr),
                                shape=(len(queries), shape)),
        relevant)


def dicts_to_csr(rows: Sequence[dict], vocabulary: Dict[str, int]):
    indptr, indices, values = [0], [], []
    for row in rows:
        for token, weight in row.items():
            indices.append(vocabulary.setdefault(token, len(vocabulary)))
            values.append(weight)
        indptr.append(len(indices))
    return indptr, indices, values


def run_raw_tokens(passages, questions, relevant, script) -> np.ndarray:
    import scipy.sparse

    import lumotext
    import pylumotext

    jieba = lumotext.load_default(script=script)
    model = pylumotext.BM25()
    doc_tokens = [jieba.cut_for_search(p) for p in passages]
    for tokens in doc_tokens:
        if tokens:
            model.train(tokens)
    vocabulary: Dict[str, int] = {}
    docs = [model.encode_document(t) for t in doc_tokens]
    queries = [model.encode_query(jieba.cut_for_search(q)) for q in questions]
    d = dicts_to_csr(docs, vocabulary)
    q = dicts_to_csr(queries, vocabulary)
    n = len(vocabulary)
    docs_m = scipy.sparse.csr_matrix((d[2], d[1], d[0]), shape=(len(docs), n))
    queries_m = scipy.sparse.csr_matrix((q[2], q[1], q[0]), shape=(len(queries), n))
    return csr_ranks(docs_m, queries_m, relevant)


def char_bigrams(text: str) -> List[str]:
    chars = [c for c in text if not c.isspace()]
    return [a + b for a, b in zip(chars, chars[1:])] or chars


def run_bm25s(passages, questions, relevant, script) -> np.ndarray:
    import bm25s

    retriever = bm25s.BM25()
    retriever.index([char_bigrams(p) for p in passages], show_progress=False)
    k = len(passages)
    ranks = np.empty(len(questions), dtype=np.int64)
    vocab = retriever.vocab_dict if hasattr(retriever, "vocab_dict") else None
    for i, q in enumerate(questions):
        tokens = char_bigrams(q)
        if vocab is not None:
            tokens = [t for t in tokens if t in vocab]
        if not tokens:
            ranks[i] = k
            continue
        scores = retriever.get_scores(tokens)
        own = scores[relevant[i]]
        ranks[i] = int((scores >= own).sum())
    return ranks


def methods(variants: bool) -> List[Tuple[str, Callable]]:
    out = [("encoder", lambda *a: run_encoder(*a)),
           ("raw-tokens", run_raw_tokens)]
    if variants:
        for name, options in [
            ("encoder bigrams=False", {"bigrams": False}),
            ("encoder mode=search", {"mode": "search"}),
            ("encoder stop_words=False", {"stop_words": False}),
            ("encoder idf=occurrence", {"idf": "occurrence"}),
            ("encoder ids=hash", {"ids": "hash"}),
            ("encoder bigram_weight=1", {"bigram_weight": 1.0}),
            ("encoder bigram_weight=0.2", {"bigram_weight": 0.2}),
            ("encoder k1=1.5 b=0.75", {"k1": 1.5}),
            ("encoder k1=0.9 b=0.4", {"k1": 0.9, "b": 0.4}),
        ]:
            out.append((name, lambda *a, o=options: run_encoder(*a, **o)))
    try:
        import bm25s  # noqa: F401

        out.append(("bm25s-bigrams", run_bm25s))
    except ImportError:
        print("bm25s not importable: its row is left out (see bench/venv.sh)")
    return out


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sets", nargs="*", help="SQuAD-style JSON files (default: the dev sets)")
    parser.add_argument("--script", default="simplified",
                        help="script of the given sets (the dev sets know theirs)")
    parser.add_argument("--data", default=DATA, help="folder of the dev sets (default: %(default)s)")
    parser.add_argument("--variants", action="store_true", help="also other encoder settings")
    args = parser.parse_args(argv)
    sets = ([(path, args.script) for path in args.sets]
            or [(os.path.join(args.data, path), script) for path, script in DEV_SETS])
    chosen = methods(args.variants)
    for path, script in sets:
        if not os.path.exists(path):
            print(f"skipped: {path} is absent")
            continue
        passages, questions, relevant = read_set(path)
        print(f"\n{os.path.basename(path)} ({script}): {len(passages)} passages, "
              f"{len(questions)} questions")
        header = ["method", "MRR@10"] + [f"R@{k}" for k in CUTOFFS] + ["nDCG@10"]
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for name, run in chosen:
            m = metrics(run(passages, questions, relevant, script))
            print("| " + " | ".join([name] + [f"{m[h]:.4f}" for h in header[1:]]) + " |",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
