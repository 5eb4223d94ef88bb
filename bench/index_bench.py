"""lumotext.SparseIndex against bm25s, side by side, on the same tokens.

Corpus mode (the default): the paragraphs of the CMRC 2018 dev set
(../shared/data/cmrc2018-dev/cmrc2018_dev.json, skipped when absent) as
documents and its questions as queries, both cut into character bigrams.
bm25s indexes and retrieves those tokens; lumotext weighs them with
pylumotext.BM25 into SparseVectors and indexes and searches the vectors.
Each repetition runs every figure once, one after the other, and each ratio
is taken within a repetition; the table shows the median and the spread
(lowest to highest) over the repetitions.

Synthetic mode (--synthetic): N short documents (default 10 M) of random
terms with a skewed frequency, generated here; builds, saves, maps and
queries the index and reports each step's time and the peak resident
memory.

    build/index-bench-venv/bin/python bench/index_bench.py [--reps 5]
    build/index-bench-venv/bin/python bench/index_bench.py --synthetic [--docs 10000000]

(bench/index_bench.sh installs that environment and runs this.)
"""

import argparse
import gc
import json
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from inputs import shared_data  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
CMRC = "cmrc2018-dev/cmrc2018_dev.json"


def cmrc_path():
    """The data set in the shared data; None when it is absent."""
    return shared_data(CMRC)


def bigrams(text):
    return [text[i:i + 2] for i in range(len(text) - 1)] or [text]


def load_cmrc(path):
    data = json.loads(path.read_text(encoding="utf-8"))
    paragraphs, questions, seen = [], [], set()
    for article in data["data"]:
        for paragraph in article["paragraphs"]:
            if paragraph["context"] not in seen:
                seen.add(paragraph["context"])
                paragraphs.append(paragraph["context"])
            questions.extend(qa["question"] for qa in paragraph["qas"])
    return paragraphs, questions


def timed(call):
    gc.collect()
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def summary(samples):
    return statistics.median(samples), min(samples), max(samples)


def show(name, samples, unit, fmt="{:.4g}"):
    med, lo, hi = summary(samples)
    print(f"  {name:<46} {fmt.format(med):>10} {unit:<8} ({fmt.format(lo)} .. {fmt.format(hi)})")


def lumotext_vectors(doc_tokens, query_tokens):
    """Documents and queries as SparseVectors of BM25 weights, the tokens
    given vocabulary ids in first-seen order."""
    import pylumotext
    from lumotext import SparseVectors

    vocabulary = {}
    doc_ids = [[vocabulary.setdefault(t, len(vocabulary)) for t in doc] for doc in doc_tokens]
    query_ids = [[vocabulary.get(t, -1) for t in q] for q in query_tokens]
    query_ids = [[t for t in q if t >= 0] for q in query_ids]
    model = pylumotext.BM25()
    model.train_batch(doc_ids)

    def rows(dicts):
        return SparseVectors.from_rows((list(d.keys()), list(d.values())) for d in dicts)

    return (lambda: rows(model.encode_documents(doc_ids)),
            lambda: rows(model.encode_queries(query_ids)))


MEMORY_PROBE = r"""
import sys, os
def rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
kind, path = sys.argv[1], sys.argv[2]
if kind == "bm25s":
    import bm25s
    before = rss()
    index = bm25s.BM25.load(path, mmap=False)
    index.retrieve([["的"]], k=1, show_progress=False)
else:
    import lumotext, pylumotext
    before = rss()
    index = lumotext.SparseIndex.load(path, mmap=(kind == "lumotext-mapped"))
    index.search([([0], [1.0])], k=1)
print(rss() - before)
"""


def memory_of(kind, path):
    out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, kind, str(path)],
                         capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-1])


def corpus_mode(args):
    path = cmrc_path()
    if path is None:
        print(f"skipped: ../{CMRC} is absent")
        return
    try:
        import bm25s
    except ImportError:
        print("skipped: bm25s is not installed (run bench/index_bench.sh)")
        return
    from lumotext import SparseIndex, SparseVectors

    paragraphs, questions = load_cmrc(path)
    doc_tokens = [bigrams(p) for p in paragraphs]
    query_tokens = [bigrams(q) for q in questions]
    print(f"corpus: {len(paragraphs)} paragraphs, {len(questions)} questions "
          f"(CMRC 2018 dev), character bigrams; {args.reps} repetitions, "
          f"median (lowest .. highest)")
    encode_docs, encode_queries = lumotext_vectors(doc_tokens, query_tokens)
    docs, queries = encode_docs(), encode_queries()
    index = SparseIndex(docs)
    # The batch is small (milliseconds); ten copies of it show what the
    # threads give when their start is a smaller part of the call.
    queries_x10 = SparseVectors.from_rows(list(queries) * 10)
    peer = bm25s.BM25()
    peer.index(doc_tokens, show_progress=False)

    figures = {}

    def add(name, value):
        figures.setdefault(name, []).append(value)

    for _ in range(args.reps):
        add("build ours", timed(lambda: SparseIndex(docs))[0])
        add("build ours from tokens", timed(lambda: SparseIndex(encode_docs()))[0])
        add("build bm25s", timed(lambda: bm25s.BM25().index(doc_tokens, show_progress=False))[0])
        for k in (10, 100):
            for threads in (1, 4):
                t_ours = timed(lambda: index.search(queries, k=k, threads=threads))[0]
                t_enc = timed(lambda: index.search(encode_queries(), k=k, threads=threads))[0]
                t_peer = timed(lambda: peer.retrieve(query_tokens, k=k, show_progress=False,
                                                     n_threads=threads))[0]
                add(f"search k={k} t={threads}", len(questions) / t_ours)
                add(f"encode+search k={k} t={threads}", len(questions) / t_enc)
                add(f"bm25s k={k} t={threads}", len(questions) / t_peer)
                t_x10 = timed(lambda: index.search(queries_x10, k=k, threads=threads))[0]
                add(f"search x10 k={k} t={threads}", len(queries_x10) / t_x10)

    n = args.reps
    ratio = lambda a, b: [figures[a][i] / figures[b][i] for i in range(n)]  # noqa: E731
    print("build (s)")
    show("SparseIndex(vectors)", figures["build ours"], "s")
    show("tokens -> BM25 vectors -> SparseIndex", figures["build ours from tokens"], "s")
    show("bm25s BM25().index(tokens)", figures["build bm25s"], "s")
    show("speed-up of SparseIndex(vectors) over bm25s",
         ratio("build bm25s", "build ours"), "x")
    show("speed-up of tokens -> SparseIndex over bm25s",
         ratio("build bm25s", "build ours from tokens"), "x")
    for k in (10, 100):
        print(f"queries per second, k={k}")
        for t in (1, 4):
            show(f"SparseIndex.search, {t} thread(s)", figures[f"search k={k} t={t}"], "q/s",
                 "{:.0f}")
            show(f"encode_queries + search, {t} thread(s)",
                 figures[f"encode+search k={k} t={t}"], "q/s", "{:.0f}")
            show(f"bm25s retrieve, n_threads={t}", figures[f"bm25s k={k} t={t}"], "q/s",
                 "{:.0f}")
            show(f"search / bm25s, {t} thread(s)",
                 ratio(f"search k={k} t={t}", f"bm25s k={k} t={t}"), "x")
        show("search 4 threads / 1 thread", ratio(f"search k={k} t=4", f"search k={k} t=1"), "x")
        show("the same on ten copies of the questions",
             ratio(f"search x10 k={k} t=4", f"search x10 k={k} t=1"), "x")

    with tempfile.TemporaryDirectory() as tmp:
        ours = Path(tmp) / "index.lsi"
        index.save(ours)
        peer.save(str(Path(tmp) / "bm25s"))
        peer_size = sum(f.stat().st_size for f in (Path(tmp) / "bm25s").iterdir())
        print("memory of the loaded index (resident growth of a fresh process, MB)")
        mem = {kind: memory_of(kind, ours if kind != "bm25s" else Path(tmp) / "bm25s")
               for kind in ("lumotext", "lumotext-mapped", "bm25s")}
        print(f"  {'SparseIndex.load(mmap=False)':<46} {mem['lumotext'] / 1e6:>10.2f} MB")
        print(f"  {'SparseIndex.load(mmap=True)':<46} {mem['lumotext-mapped'] / 1e6:>10.2f} MB")
        print(f"  {'bm25s BM25.load(mmap=False)':<46} {mem['bm25s'] / 1e6:>10.2f} MB")
        print(f"  {'postings held (SparseIndex.nbytes)':<46} {index.nbytes / 1e6:>10.2f} MB")
        print(f"  {'file size: ours / bm25s':<46} {ours.stat().st_size / 1e6:>10.2f} MB"
              f" / {peer_size / 1e6:.2f} MB")


def synthetic_vectors(rng, n, vocabulary, mean_terms):
    """n vectors of about mean_terms distinct terms each, term t drawn with a
    skew (small ids common), values in (0, 4)."""
    width = 2 * mean_terms
    lengths = rng.integers(1, width + 1, size=n)
    terms = (rng.random((n, width), dtype=np.float32) ** 3 * vocabulary).astype(np.uint32)
    terms[np.arange(width)[None, :] >= lengths[:, None]] = np.uint32(0xFFFFFFFF)
    terms.sort(axis=1)
    keep = terms != 0xFFFFFFFF
    keep[:, 1:] &= terms[:, 1:] != terms[:, :-1]
    indptr = np.zeros(n + 1, np.int64)
    np.cumsum(keep.sum(axis=1), out=indptr[1:])
    indices = terms[keep]
    del terms, keep
    values = (rng.random(len(indices), dtype=np.float32) * 4).astype(np.float32)
    from lumotext import SparseVectors

    return SparseVectors(indptr, indices, values)


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def synthetic_mode(args):
    from lumotext import SparseIndex

    rng = np.random.default_rng(0)
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="index-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        print(f"synthetic: {args.docs} documents of 1 to {2 * args.terms} terms over a "
              f"vocabulary of {args.vocabulary}; {args.queries} queries of 1 to 8 terms")
        t, docs = timed(lambda: synthetic_vectors(rng, args.docs, args.vocabulary, args.terms))
        print(f"  generated {len(docs.indices)} entries in {t:.1f} s; peak RSS "
              f"{peak_rss_mb():.0f} MB")
        queries = synthetic_vectors(rng, args.queries, args.vocabulary, 4)
        t, index = timed(lambda: SparseIndex(docs))
        print(f"  built in {t:.1f} s ({index.nbytes / 1e6:.0f} MB of postings); peak RSS "
              f"{peak_rss_mb():.0f} MB")
        path = work / "synthetic.lsi"
        t, _ = timed(lambda: index.save(path))
        print(f"  saved {path.stat().st_size / 1e6:.0f} MB in {t:.1f} s")
        del index, docs
        gc.collect()
        t, mapped = timed(lambda: SparseIndex.load(path))
        print(f"  mapped and checked in {t:.1f} s")
        for k in (10, 100):
            for threads in (1, 4):
                times = [timed(lambda: mapped.search(queries, k=k, threads=threads))[0]
                         for _ in range(args.reps)]
                show(f"search k={k}, {threads} thread(s)",
                     [args.queries / s for s in times], "q/s", "{:.0f}")
        print(f"  peak RSS of the whole run {peak_rss_mb():.0f} MB")
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reps", type=int, default=5, help="repetitions (default 5)")
    parser.add_argument("--synthetic", action="store_true", help="the synthetic corpus mode")
    parser.add_argument("--docs", type=int, default=10_000_000,
                        help="synthetic documents (default 10 M)")
    parser.add_argument("--terms", type=int, default=6,
                        help="synthetic terms per document, on average about this")
    parser.add_argument("--vocabulary", type=int, default=1_000_000,
                        help="synthetic vocabulary size (default 1 M)")
    parser.add_argument("--queries", type=int, default=10_000, help="synthetic queries")
    parser.add_argument("--work", help="folder for the synthetic index file (default: a "
                        "temporary one, removed)")
    args = parser.parse_args()
    (synthetic_mode if args.synthetic else corpus_mode)(args)


if __name__ == "__main__":
    main()
