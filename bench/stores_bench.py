#!/usr/bin/env python3
"""Inserts and searches of lumotext.stores in Milvus Lite and in Qdrant's
local mode, on the same sparse vectors, interleaved within each repetition.

Run through bench/stores_bench.sh. The vectors are random: each document
holds --entries distinct indices drawn from a Zipf-like law over a
vocabulary of 50,000 (as words are), weights in (0, 1); each query five
indices with weights of one. Prints, per store and step, the median seconds
and their spread (min-max) over the repetitions, the helpers' own share (the
conversion of the NumPy arrays into what the client takes), and the ratio
Qdrant / Milvus taken within each repetition.
"""

import argparse
import statistics
import tempfile
import time
from pathlib import Path

import numpy as np

from lumotext import SparseVectors, stores

VOCABULARY = 50_000


def random_vectors(rng, n, entries, ones=False):
    p = 1.0 / np.arange(1, VOCABULARY + 1)
    p /= p.sum()
    rows = []
    for _ in range(n):
        idx = rng.choice(VOCABULARY, entries, replace=False, p=p)
        rows.append((idx, np.ones(entries) if ones else rng.uniform(0.01, 1.0, entries)))
    return SparseVectors.from_rows(rows)


def seconds(step):
    start = time.perf_counter()
    step()
    return time.perf_counter() - start


def one_repetition(folder, rep, docs, queries, k):
    from pymilvus import MilvusClient
    from qdrant_client import QdrantClient

    out = {}
    milvus = MilvusClient(str(folder / f"milvus{rep}.db"))
    qdrant = QdrantClient(path=str(folder / f"qdrant{rep}"))
    stores.milvus_create(milvus, "docs")
    stores.qdrant_create(qdrant, "docs")
    out["milvus insert"] = seconds(lambda: stores.milvus_insert(milvus, "docs", docs))
    out["qdrant insert"] = seconds(lambda: stores.qdrant_insert(qdrant, "docs", docs))
    out["milvus search"] = seconds(lambda: stores.milvus_search(milvus, "docs", queries, k))
    out["qdrant search"] = seconds(lambda: stores.qdrant_search(qdrant, "docs", queries, k))
    out["milvus conversion"] = seconds(lambda: (stores._milvus_rows(docs), stores._milvus_rows(queries)))
    out["qdrant conversion"] = seconds(lambda: (stores._qdrant_vectors(docs), stores._qdrant_vectors(queries)))
    milvus.close()
    qdrant.close()
    return out


def spread(values, unit="s"):
    return (f"{statistics.median(values):8.3f} {unit}  ({min(values):.3f}-{max(values):.3f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", type=int, default=10_000)
    parser.add_argument("--entries", type=int, default=40)
    parser.add_argument("--queries", type=int, default=500)
    parser.add_argument("--k", type=int, default=10)
    parser.add_argument("--reps", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    docs = random_vectors(rng, args.docs, args.entries)
    queries = random_vectors(rng, args.queries, 5, ones=True)
    print(f"{args.docs} documents of {args.entries} entries, {args.queries} queries of 5, "
          f"k = {args.k}, {args.reps} repetitions: median (min-max)")
    runs = []
    with tempfile.TemporaryDirectory() as folder:
        for rep in range(args.reps):
            runs.append(one_repetition(Path(folder), rep, docs, queries, args.k))
    for step in runs[0]:
        print(f"{step:20s} {spread([r[step] for r in runs])}")
    for step in ("insert", "search"):
        ratios = [r[f"qdrant {step}"] / r[f"milvus {step}"] for r in runs]
        print(f"qdrant / milvus {step:6s} {spread(ratios, 'x')}")


if __name__ == "__main__":
    main()
