#!/usr/bin/env python3
"""BM25's batch encoders against a loop of the single calls, with the
lumotext this interpreter imports.

    python bench/encoders_bench.py [--reps N] [--mb 4] [--threads 1 4]
                                   [--source text|synthetic|both]

The documents are the benchmark text's sentences cut by the default
segmenter (about --mb MB of text: the treebank's sentences repeated, so
each document occurs many times), and synthetic documents of 5 to 40
tokens drawn from 20,000 made-up words by a Zipf law, which almost never
repeat; both by default, the text skipped when the treebank is absent. A
model trained on them encodes them as documents and as queries: a Python
loop of encode_document / encode_query, then encode_documents /
encode_queries on each thread count, all in turn within each repetition,
each ratio taken within it. A dict per document made and freed
(dict.fromkeys, no weights) shows the part that must hold the interpreter
lock whatever the threads do. Figures: million tokens per second and the
ratio to the loop, median (lowest .. highest) over the repetitions.
"""

import argparse
import gc
import os
import random
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from inputs import repeat_to, treebank_sentences, utf8_size  # noqa: E402

MB = 1e6


def text_documents(mb):
    """The benchmark text's sentences cut by the default segmenter, repeated
    to about mb MB; None when the treebank is absent."""
    sentences = treebank_sentences()
    if not sentences:
        return None
    import lumotext

    jieba = lumotext.load_default()
    text = repeat_to(sentences, utf8_size, mb * MB)
    docs = [d for d in jieba.cut_batch(text) if d]
    copies = len(docs) / len(set(map(tuple, docs)))
    return f"benchmark text documents (each about x{copies:.0f})", docs


def synthetic_documents(mb):
    """Documents of 5 to 40 tokens drawn from 20,000 made-up words by a Zipf
    law, about mb MB of them; almost none repeats another."""
    rng = random.Random(7)
    words = [f"w{rng.getrandbits(40):x}" for _ in range(20000)]
    docs, tokens = [], 0
    while tokens < mb * MB / 6:
        d = [words[min(int(rng.paretovariate(1.1)) - 1, len(words) - 1)]
             for _ in range(rng.randint(5, 40))]
        docs.append(d)
        tokens += len(d)
    return "synthetic documents", docs


def documents(mb):
    """(where from, documents): the benchmark text's, or the synthetic ones
    when the treebank is absent."""
    return text_documents(mb) or synthetic_documents(mb)


def wall(f):
    gc.collect()
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def spread(values, fmt="{:.2f}"):
    return (f"{fmt.format(statistics.median(values))} "
            f"({fmt.format(min(values))} .. {fmt.format(max(values))})")


ENCODERS = (("encode_document", "encode_documents"), ("encode_query", "encode_queries"))


def time_encoders(docs, threads, reps):
    """Seconds of each variant (the loop, the dicts, each thread count) by
    batch encoder, over the repetitions, with a model trained on docs."""
    from pylumotext import BM25

    model = BM25()
    model.train_batch(docs)
    figures = {}
    for single, batch in ENCODERS:
        one, many = getattr(model, single), getattr(model, batch)
        assert many(docs, 1) == [one(d) for d in docs]
        variants = {"loop": lambda: [one(d) for d in docs],
                    "dicts": lambda: [dict.fromkeys(d) for d in docs]}
        for n in threads:
            variants[n] = lambda n=n: many(docs, n)
        times = {name: [] for name in variants}
        for _ in range(reps):
            for name, f in variants.items():
                times[name].append(wall(f))
        figures[batch] = times
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--mb", type=float, default=4)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--source", choices=["text", "synthetic", "both"], default="both")
    args = parser.parse_args()

    sources = {"text": [text_documents], "synthetic": [synthetic_documents],
               "both": [text_documents, synthetic_documents]}[args.source]
    for make in sources:
        made = make(args.mb)
        if made is None:
            print("(no benchmark text: ../shared/data is absent)")
            continue
        show(*made, args)


def show(source, docs, args):
    tokens = sum(map(len, docs))
    figures = time_encoders(docs, args.threads, args.reps)
    for single, batch in ENCODERS:
        times = figures[batch]
        print(f"{batch}: {len(docs)} {source}, {tokens / 1e6:.2f}M tokens, "
              f"{args.reps} repetitions, median (lowest .. highest), "
              f"load average {os.getloadavg()[0]:.1f}")
        rate = lambda name: [tokens / t / 1e6 for t in times[name]]
        print(f"  loop of {single}: {spread(rate('loop'))} M tokens/s")
        ratio = [loop / t for loop, t in zip(times["loop"], times["dicts"])]
        print(f"  a dict per document alone (dict.fromkeys): x{spread(ratio)} the loop")
        for n in args.threads:
            ratio = [loop / t for loop, t in zip(times["loop"], times[n])]
            print(f"  {batch}, threads={n}: {spread(rate(n))} M tokens/s, "
                  f"x{spread(ratio)} the loop")


if __name__ == "__main__":
    main()
