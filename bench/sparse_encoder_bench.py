"""Speed of lumotext.SparseEncoder against character-bigram BM25 in bm25s,
on one thread, side by side.

Documents: SparseEncoder.fit + encode_documents from raw text, against bm25s
indexing the same passages from character bigrams made in Python (the
bigrams included).  Queries: SparseEncoder.encode_queries, against bm25s
scoring the questions' bigrams (bigrams made in Python, get_scores for each
question, which is bm25s's whole query side: it has no query vectors).
The two sides run interleaved in every repetition; each repetition gives a
ratio; the median and spread of the ratios are printed.

    build/bench-venv/bin/python bench/sparse_encoder_bench.py [--repeat 5]

Reads the dev sets from ../shared/data (or --data); skips when absent.
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from eval_retrieval import DATA, DEV_SETS, char_bigrams, read_set  # noqa: E402


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default=DATA)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--copies", type=int, default=4, help="copies of the passages")
    args = parser.parse_args()
    try:
        import bm25s
    except ImportError:
        print("bm25s is not importable: run in the benchmark environment (bench/venv.sh)")
        return 0
    import lumotext

    for path, script in DEV_SETS:
        path = os.path.join(args.data, path)
        if not os.path.exists(path):
            print(f"skipped: {path} is absent")
            continue
        passages, questions, _ = read_set(path)
        passages = passages * args.copies
        segmenter = lumotext.load_default(script=script)
        segmenter.cut("预热")
        mb = sum(len(p.encode()) for p in passages) / 1e6

        def ours_documents():
            encoder = lumotext.SparseEncoder(segmenter, script=script)
            encoder.fit(passages, threads=1)
            encoder.encode_documents(passages, threads=1)

        def bm25s_documents():
            retriever = bm25s.BM25()
            retriever.index([char_bigrams(p) for p in passages], show_progress=False)

        encoder = lumotext.SparseEncoder(segmenter, script=script).fit(passages, threads=1)
        retriever = bm25s.BM25()
        retriever.index([char_bigrams(p) for p in passages], show_progress=False)
        vocab = retriever.vocab_dict

        def ours_queries():
            encoder.encode_queries(questions, threads=1)

        def bm25s_queries():
            for q in questions:
                tokens = [t for t in char_bigrams(q) if t in vocab]
                if tokens:
                    retriever.get_scores(tokens)

        rows = {"documents": ([], [], []), "queries": ([], [], [])}
        for _ in range(args.repeat):
            for name, ours, peer in (("documents", ours_documents, bm25s_documents),
                                     ("queries", ours_queries, bm25s_queries)):
                a = timed(ours)
                b = timed(peer)
                rows[name][0].append(a)
                rows[name][1].append(b)
                rows[name][2].append(b / a)
        print(f"\n{os.path.basename(path)}: {len(passages)} passages ({mb:.1f} MB), "
              f"{len(questions)} questions, one thread, {args.repeat} repetitions")
        print("| side | SparseEncoder s | bm25s s | bm25s / SparseEncoder (median, min-max) |")
        print("|---|---|---|---|")
        for name, (ours, peer, ratios) in rows.items():
            print(f"| {name} | {statistics.median(ours):.3f} | {statistics.median(peer):.3f} | "
                  f"x{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f}) |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
