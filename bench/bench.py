#!/usr/bin/env python3
"""Speed and memory of pylumotext at corpus scale, against peer libraries.

Run through bench/run.sh, which installs the package and the peers into the
benchmark's own virtual environment. Every figure is the median of repeated
runs; peers are measured in the same run, so the ratios compare like with
like on this machine. The figures come from segmenter.py (the cuts, threads,
further calls, construction and the peer segmenters), bm25_figures.py
(training, encoding and the model file, and the peer BM25 libraries) and
corpus.py (batch calls, the command line and BM25 at corpus scale);
segmentation_check.py compares the default data's cut with the stored
digest.

MB means 10^6 bytes throughout: throughput counts the UTF-8 bytes of the
input, memory counts resident bytes.
"""

import argparse
import json
import os
import sys
import time

import lumotext
import pylumotext

import bm25_figures
import segmenter
from inputs import benchmark_text, repeat_to, utf8_size
from measure import OUT, Row, fmt, machine_header, print_table
from measure import verdict as verdict_row
from segmentation_check import check_segmentation


def targets(rows, cores):
    by = {(r.section, r.name): r for r in rows}

    def get(section, name):
        return by.get((section, name))

    out = []

    def verdict(*target):
        out.append(verdict_row(*target))

    cut = get("segment", "cut, 1 thread")
    for peer, factor in (("THULAC seg_only", 2), ("snownlp", 50)):
        r = cut.ratio_to(peer) if cut else None
        verdict(f"cut >= {factor}x {peer}", r, lambda v, f=factor: v >= f, lambda v: f"x{fmt(v)}")
    four = get("threads", "cut, 4 threads")
    if cores < 4:
        out.append(Row("target", "4 threads >= 3.2x 1 thread", note=f"does not apply: {cores} cores"))
    else:
        r = four.ratio_to("1 thread") if four else None
        verdict("4 threads >= 3.2x 1 thread", r, lambda v: v >= 3.2, lambda v: f"x{fmt(v)}")
    t = get("construct", "Jieba, 350k-word dict, time")
    verdict("350k-word Jieba built in <= 1 s", t.median if t else None, lambda v: v <= 1,
            lambda v: f"{fmt(v)} s")
    m = get("construct", "Jieba, 350k-word dict, RSS growth")
    verdict("350k-word Jieba grows RSS <= 200 MB", m.median if m else None, lambda v: v <= 200,
            lambda v: f"{fmt(v)} MB")
    train = get("BM25", "train")
    verdict("BM25.train >= 5M tokens/s", train.median if train else None, lambda v: v >= 5e6,
            lambda v: f"{fmt(v)} tokens/s")
    r = train.ratio_to("rank_bm25 build") if train else None
    verdict("BM25.train >= 3x rank_bm25 build", r, lambda v: v >= 3, lambda v: f"x{fmt(v)}")
    for op in ("dump", "load"):
        row = get("BM25 file", f"{op}, 1M entries")
        verdict(f"{op} of 1M entries <= 2 s", row.median if row else None, lambda v: v <= 2,
                lambda v: f"{fmt(v)} s")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("text", nargs="*", help="text files to cut instead of the treebank's raw text")
    parser.add_argument("--reps", type=int, default=5, help="repetitions of every figure (default 5)")
    parser.add_argument("--budget", type=float, default=2.0,
                        help="seconds of one pass for the slow peers (default 2)")
    parser.add_argument("--skip-peers", action="store_true", help="measure pylumotext alone")
    parser.add_argument("--check-segmentation", action="store_true",
                        help="compare the default data's segmentation of the text with the stored digest")
    parser.add_argument("--store-segmentation-digest", action="store_true",
                        help="record the digest that --check-segmentation compares with")
    parser.add_argument("--skip-corpus", action="store_true",
                        help="leave out the corpus-scale figures (batch cuts, the command line "
                             "on a large corpus, BM25 over a corpus)")
    parser.add_argument("--corpus-mb", type=int, default=1500,
                        help="size of the corpus the command line cuts (default 1500)")
    parser.add_argument("--single-mb", type=int, default=256,
                        help="its prefix for the BM25 command-line runs (default 256)")
    parser.add_argument("--batch-mb", type=int, default=32,
                        help="text of each batch-cut figure (default 32)")
    parser.add_argument("--corpus-reps", type=int, default=3,
                        help="repetitions of the corpus figures (default 3)")
    args = parser.parse_args()

    if args.check_segmentation or args.store_segmentation_digest:
        return check_segmentation(args)
    if args.reps < 1:
        parser.error("--reps must be at least 1")

    began = time.perf_counter()
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    sentences, origin = benchmark_text(args.text)
    default_paths = [str(p) for p in lumotext.default_paths()]
    jieba = pylumotext.Jieba(*default_paths)
    corpus = repeat_to(sentences, utf8_size, segmenter.TEXT_BYTES)

    rows = []
    print("== segmentation and the peer segmenters, in turn", flush=True)
    cut_rows, peers = segmenter.section_cut(args, jieba, corpus, sentences)
    rows += cut_rows
    rows += segmenter.section_threads(args, jieba, corpus)
    rows += segmenter.section_further_calls(args, jieba, sentences)
    rows += peers.values()
    print("== construction", flush=True)
    rows += segmenter.section_construct(args, default_paths)
    print("== BM25", flush=True)
    docs, source = bm25_figures.bm25_documents(jieba, sentences)
    bm25_rows, bm25_peers = bm25_figures.section_bm25(args, docs, source)
    rows += bm25_rows
    rows += bm25_peers.values()
    rows += bm25_figures.section_bm25_files(args)
    rows += targets(rows, cores)
    if not args.skip_corpus:
        import corpus as corpus_figures

        print("== corpus scale", flush=True)
        batch_rows, batch = corpus_figures.section_batch(Row, args, jieba, sentences, cores)
        cli_rows, cli = corpus_figures.section_cli(Row, args, jieba, sentences, cores)
        # The module stands for the API the corpus figures call.
        bm25_rows, bm25 = corpus_figures.section_bm25_corpus(Row, args, pylumotext, jieba,
                                                             sentences, cores)
        rows += batch_rows + cli_rows + bm25_rows
        rows += corpus_figures.targets(Row, cores, batch, cli, bm25)

    header = machine_header(cores, origin)
    print_table(rows, header)
    print(f"median of {args.reps} runs per figure; MB = 10^6 bytes; "
          f"whole run {time.perf_counter() - began:.0f} s")
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "results.json").write_text(json.dumps({
        "header": header,
        "rows": [{"figure": f"{r.section}: {r.name}", "samples": r.samples, "median": r.median,
                  "unit": r.unit, "ratios": r.ratios, "note": r.note} for r in rows],
    }, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
