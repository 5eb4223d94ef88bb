"""BM25.train of two or more builds of pylumotext side by side, with and
without document frequencies (and from an unpickled model), on the
documents of bench/bm25_figures.py, as str tokens and as int tokens (each
distinct token mapped to an id, in order of first occurrence).

    python bench/bm25_train.py [--reps N] [--rank-bm25] [--encoders] DIR [DIR ...]

Each DIR holds a built extension module (pylumotext*.so). Every repetition
runs each build in its own process, in turn (the order rotating from one
repetition to the next), and takes the ratios of the builds to the first
one within the repetition; the table gives medians and spreads. With
--rank-bm25 (installed where this runs: bench/venv.sh's environment),
rank_bm25's BM25Okapi build runs in the same turns. Where pyarrow
imports, BM25.train_arrow of the same documents runs too. With --encoders,
the encoders of a model trained on the documents run in place of training:
encode_document and encode_query in a loop, and encode_documents and
encode_queries on one thread, of str and of int tokens. The documents are the
benchmark text cut by each build (by the first for rank_bm25), repeated
to a million tokens as there.
"""

import argparse
import json
import os
import pickle
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def load_module(directory):
    sys.path.insert(0, str(Path(directory).resolve()))
    import pylumotext

    return pylumotext


def documents(pylumotext):
    """The documents of bench/bm25_figures.py, cut by this build: the same
    token objects repeated, as there."""
    sys.path.insert(0, str(HERE))
    sys.path.insert(0, str(ROOT / "python"))
    import lumotext
    from bm25_figures import bm25_documents
    from inputs import treebank_sentences

    jieba = pylumotext.Jieba(*[str(p) for p in lumotext.default_paths()])
    return bm25_documents(jieba, treebank_sentences())


def worker(directory, first, inner, encoders=False):
    """Tokens per second of `inner` trainings, the best, as one line of JSON
    (after a line describing the documents)."""
    docs, source = documents(load_module(first if directory == "rank_bm25" else directory))
    tokens = sum(map(len, docs))
    print(f"{tokens / 1e6:.2f}M tokens in {len(docs)} documents ({source})")
    if directory == "rank_bm25":
        import rank_bm25

        def build(_):
            rank_bm25.BM25Okapi(docs)

        variants = {"build": build}
    else:
        BM25 = load_module(directory).BM25
        with tempfile.TemporaryDirectory() as tmp:
            seed = BM25()
            seed.train(["seed"])
            seed.save(os.path.join(tmp, "plain.json"))  # without document frequencies
            plain = Path(tmp, "plain.json").read_text(encoding="utf-8")

        # Ids from 1000: small ints are shared objects, most token ids are not.
        ids = {}
        int_docs = [[ids.setdefault(t, 1000 + len(ids)) for t in d] for d in docs]

        def train(start, documents=docs):
            model = BM25()
            if start == "loaded":
                model.load(plain)
            elif start == "unpickled":
                model.train(["seed"])
                model = pickle.loads(pickle.dumps(model))
            assert model.has_doc_frequency == (start != "loaded")
            for d in documents:
                model.train(d)

        # A new model; one that loaded a model file without document
        # frequencies; one restored from a pickled state (its table sized
        # as the state's, so that it grows from elsewhere).
        variants = {"df": lambda _: train("new"), "no df": lambda _: train("loaded"),
                    "df, unpickled": lambda _: train("unpickled"),
                    "int df": lambda _: train("new", int_docs),
                    "int no df": lambda _: train("loaded", int_docs)}
        try:
            import pyarrow as pa
        except ImportError:
            pa = None
        if pa is not None and hasattr(BM25, "train_arrow"):
            # The same documents as Arrow list arrays, made outside the timing.
            str_lists = pa.array(docs, pa.list_(pa.string()))
            int_lists = pa.array(int_docs, pa.list_(pa.int64()))
            variants["arrow"] = lambda _: BM25().train_arrow(str_lists)
            variants["int arrow"] = lambda _: BM25().train_arrow(int_lists)
        if encoders:
            # The encoders of a model trained on the documents, single calls in
            # a loop and the batch forms on one thread, in place of training.
            model = BM25()
            for d in docs:
                model.train(d)

            def loop(encode, lists):
                for d in lists:
                    encode(d)

            variants = {}
            for name in ("encode_document", "encode_query"):
                single = getattr(model, name)
                batch = getattr(model, name.replace("_document", "_documents")
                                .replace("_query", "_queries"))
                for kind, lists in (("", docs), ("int ", int_docs)):
                    variants[kind + name] = lambda _, f=single, ds=lists: loop(f, ds)
                    variants[kind + name + " batch"] = lambda _, f=batch, ds=lists: f(ds, threads=1)
    best = {}
    for _ in range(inner):
        for name, run in variants.items():
            start = time.perf_counter()
            run(None)
            rate = tokens / (time.perf_counter() - start)
            best[name] = max(best.get(name, 0.0), rate)
    print(json.dumps(best))


def spread(values):
    return f"{statistics.median(values):6.2f} [{min(values):.2f}-{max(values):.2f}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="*", help="folders holding a built pylumotext")
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--inner", type=int, default=2, help="trainings per process (best kept)")
    parser.add_argument("--rank-bm25", action="store_true")
    parser.add_argument("--encoders", action="store_true",
                        help="the encoders, single and batch, in place of training")
    parser.add_argument("--worker", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        return worker(args.worker[0], args.worker[1], int(args.worker[2]), args.worker[3] == "1")
    if not args.builds:
        parser.error("give at least one build folder")

    runs = list(args.builds) + (["rank_bm25"] if args.rank_bm25 else [])
    samples = {run: [] for run in runs}
    for rep in range(args.reps):
        order = runs[rep % len(runs):] + runs[: rep % len(runs)]
        for run in order:
            out = subprocess.run([sys.executable, __file__, "--worker", run, args.builds[0],
                                  str(args.inner), str(int(args.encoders))], check=True, capture_output=True,
                                 text=True).stdout.strip().splitlines()
            if rep == 0 and run == order[0]:
                print(out[0])
            samples[run].append(json.loads(out[-1]))
        print(f"rep {rep + 1}: " + "; ".join(
            f"{run} " + ", ".join(f"{k} {v / 1e6:.1f}" for k, v in samples[run][-1].items())
            for run in runs), flush=True)

    print(f"\nM tokens/s, median [min-max] of {args.reps} repetitions; load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    first = args.builds[0]
    for run in runs:
        for name in samples[run][0]:
            rates = [s[name] / 1e6 for s in samples[run]]
            line = f"{run:>24} {name:>13}: {spread(rates)}"
            if run != first and name in samples[first][0]:
                ratios = [s[name] / b[name] for s, b in zip(samples[run], samples[first])]
                line += f"   x{spread(ratios).strip()} of {first}"
            if run != "rank_bm25" and args.rank_bm25:
                ratios = [s[name] / r["build"] for s, r in zip(samples[run], samples["rank_bm25"])]
                line += f"   x{spread(ratios).strip()} of rank_bm25"
            if name in ("df", "int df"):
                # What counting the document frequencies costs, within each process.
                plain = name.replace("df", "no df")
                ratios = [s[name] / s[plain] for s in samples[run]]
                line += f"   x{spread(ratios).strip()} of {plain}"
            if name.startswith("int "):
                # Integer tokens against the same documents' str tokens.
                ratios = [s[name] / s[name[4:]] for s in samples[run]]
                line += f"   x{spread(ratios).strip()} of {name[4:]}"
            print(line)


if __name__ == "__main__":
    main()
