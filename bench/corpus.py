"""Corpus-scale figures: batch cuts, the command line on a corpus of a
gigabyte or more, and BM25 over whole corpora.

Each figure's variants, the project's and its peers', run one after another
inside every repetition (in an order that turns from one repetition to the
next), so that a ratio is taken between runs made under the same load; the
table gives the median and the spread of those ratios.

Run through bench/run.sh (part of the full table), or some sections alone:
`python bench/corpus.py cli bm25 --corpus-mb 512` (see --help); `python
bench/corpus.py --forkpool FILE N` is the fork-pool peer the CLI section
starts.
"""

import hashlib
import json
import multiprocessing
import os
import random
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

MB = 1e6
OUT = Path(__file__).resolve().parent.parent / "build" / "bench"


# ---------------------------------------------------------------- method

def interleaved(variants, reps):
    """Seconds of each variant per repetition: {name: [s, ...]}.

    `variants` maps a name to a function that does the work once and returns
    its wall time in seconds (or None when it cannot run).
    """
    names = list(variants)
    times = {name: [] for name in names}
    for rep in range(reps):
        turn = rep % len(names)
        for name in names[turn:] + names[:turn]:
            seconds = variants[name]()
            if seconds is not None:
                times[name].append(seconds)
    return times


def ratios(times, fast, slow):
    """Per repetition: time of `slow` / time of `fast` (above 1: `fast` wins)."""
    return [s / f for f, s in zip(times.get(fast, []), times.get(slow, [])) if f]


def spread(values):
    if not values:
        return "-"
    med = statistics.median(values)
    return f"x{med:.2f} ({min(values):.2f}-{max(values):.2f})"


def wall(fn, *args, **kwargs):
    start = time.perf_counter()
    fn(*args, **kwargs)
    return time.perf_counter() - start


# ---------------------------------------------------------------- inputs

def elements(sentences, size):
    """The sentences joined into elements of about `size` bytes (0: one each)."""
    if size == 0:
        return list(sentences)
    out, part, length = [], [], 0
    for s in sentences:
        part.append(s)
        length += len(s.encode("utf-8"))
        if length >= size:
            out.append("".join(part))
            part, length = [], 0
    if part:
        out.append("".join(part))
    return out


def repeat_sentences(sentences, target_bytes, seed):
    rng = random.Random(seed)
    out, size = [], 0
    base = [s for s in sentences if s]
    while size < target_bytes:
        batch = base[:]
        rng.shuffle(batch)
        for s in batch:
            out.append(s)
            size += len(s.encode("utf-8")) + 1
            if size >= target_bytes:
                break
    return out


def build_corpus(sentences, megabytes):
    """build/bench/corpus-<N>MB.txt: the sentences repeated and shuffled to N MB, one a line."""
    OUT.mkdir(parents=True, exist_ok=True)
    path = OUT / f"corpus-{megabytes}MB.txt"
    stamp = path.with_suffix(".stamp")
    digest = hashlib.sha256("\n".join(sentences).encode("utf-8")).hexdigest()
    want = f"{digest} {megabytes}"
    if path.is_file() and stamp.is_file() and stamp.read_text() == want:
        return path
    rng = random.Random(megabytes)
    base = [s.encode("utf-8") + b"\n" for s in sentences if s]
    target = int(megabytes * MB)
    size = 0
    with open(path, "wb") as f:
        while size < target:
            rng.shuffle(base)
            block = b"".join(base)
            if size + len(block) > target:
                block = block[: block.rfind(b"\n", 0, target - size) + 1] or block
            f.write(block)
            size += len(block)
    stamp.write_text(want)
    return path


def prefix_file(path, megabytes):
    """The first whole lines of `path` up to N MB, as a file of its own."""
    out = path.with_name(f"{path.stem}-prefix-{megabytes}MB.txt")
    if out.is_file() and out.stat().st_mtime >= path.stat().st_mtime:
        return out
    with open(path, "rb") as f:
        data = f.read(int(megabytes * MB))
    out.write_bytes(data[: data.rfind(b"\n") + 1])
    return out


def long_line_file(megabytes=102, line_bytes=400_000, char="!", name="long-lines"):
    """Lines of 400 kB of punctuation: the costliest runs for the cut's memory.
    Of a control character, the costliest for --json output, which writes
    each as a ten-byte array item."""
    path = OUT / f"{name}-{megabytes}MB.txt"
    if not path.is_file():
        line = (char * line_bytes + "\n").encode()
        with open(path, "wb") as f:
            for _ in range(int(megabytes * MB) // len(line)):
                f.write(line)
    return path


# ---------------------------------------------------------------- processes

def run_measured(cmd, env=None):
    """Wall time and peak RSS (MB, of the largest process) of a command whose
    output is thrown away, measured from a fresh wrapper process."""
    probe = ("import resource, subprocess, sys, time; t = time.perf_counter(); "
             "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL); "
             "print(r.returncode, time.perf_counter() - t, "
             "resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", probe, *cmd], capture_output=True, text=True,
                         env=dict(os.environ, **(env or {})))
    code, seconds, rss = out.stdout.split()
    if code != "0":
        raise RuntimeError(f"{cmd[:4]} failed: {out.stderr.strip()[-200:]}")
    return float(seconds), int(rss) / 1024


_JIEBA = None


def _cut_lines(lines):
    return "".join(" ".join(w for w in _JIEBA.cut(line) if not w.isspace()) + "\n"
                   for line in lines).encode("utf-8")


def forkpool(path, processes):
    """The peer: what a user writes without our threads, a fork pool of
    `processes` workers over `cut`, each given 1000 lines at a time, the
    output written in order."""
    global _JIEBA
    import lumotext

    _JIEBA = lumotext.load_default()

    def chunks():
        with open(path, encoding="utf-8") as f:
            part = []
            for line in f:
                part.append(line.rstrip("\n"))
                if len(part) == 1000:
                    yield part
                    part = []
            if part:
                yield part

    out = sys.stdout.buffer
    with multiprocessing.get_context("fork").Pool(processes) as pool:
        for text in pool.imap(_cut_lines, chunks(), chunksize=1):
            out.write(text)


# ---------------------------------------------------------------- sections

def section_batch(Row, args, jieba, sentences, cores):
    """cut_batch on 1, 2, 4, 8 threads and every core against a loop of cut."""
    rows, verdicts = [], {}
    if jieba is None or not sentences or not hasattr(jieba, "cut_batch"):
        return [Row("batch", "cut_batch", note="not available: no text or no cut_batch")], verdicts
    base = repeat_sentences(sentences, args.batch_mb * MB, seed=1)
    counts = sorted({1, 2, 4, 8, cores})
    for size, label in ((0, "one sentence"), (2000, "2 kB"), (100_000, "100 kB")):
        items = elements(base, size)
        total = sum(len(s.encode("utf-8")) for s in items)
        jieba.cut_batch(items[: max(1, len(items) // 50)])  # warm-up

        def on_new_strs(cut):
            # Each run gets strs just decoded, as text read from a file is: a
            # str keeps the UTF-8 form a cut asks of it, which a run on the
            # same objects would then find made.
            texts = [s.encode("utf-8").decode("utf-8") for s in items]
            return wall(cut, texts)

        variants = {"loop": lambda: on_new_strs(lambda texts: [jieba.cut(s) for s in texts])}
        for n in counts:
            variants[n] = lambda n=n: on_new_strs(lambda texts: jieba.cut_batch(texts, n))
        times = interleaved(variants, args.reps)
        loop = Row("batch", f"cut loop, {label} elements", [total / t / MB for t in times["loop"]],
                   "MB/s", f"{total / MB:.0f} MB, {len(items)} elements, lists kept")
        rows.append(loop)
        for n in counts:
            vs_loop = ratios(times, n, "loop")
            vs_one = ratios(times, n, 1)
            note = f"{spread(vs_loop)} cut loop"
            if n != 1:
                note += f", {spread(vs_one)} 1 thread"
            rows.append(Row("batch", f"cut_batch, {n} thread{'s' if n > 1 else ''}, {label}",
                            [total / t / MB for t in times[n]], "MB/s", note))
            verdicts[(label, n)] = (statistics.median(vs_loop) if vs_loop else None,
                                    statistics.median(vs_one) if vs_one else None)
        print(f"   cut_batch {label}: " + ", ".join(
            f"{n}: {statistics.median(times[n]) and total / statistics.median(times[n]) / MB:.0f}"
            for n in counts) + " MB/s", flush=True)
    return rows, verdicts


def section_cli(Row, args, jieba, sentences, cores):
    """lumotext cut -f on a corpus of a gigabyte or more, every thread count
    on the whole corpus."""
    rows, verdicts = [], {}
    if jieba is None or not sentences or not hasattr(jieba, "cut_block"):
        return [Row("CLI", "lumotext cut", note="not available: no text or no cut_block")], verdicts
    print(f"   building a {args.corpus_mb} MB corpus in build/bench", flush=True)
    corpus = build_corpus(sentences, args.corpus_mb)
    size = corpus.stat().st_size
    with open(corpus, "rb") as f:
        native_block = f.read(min(size, 64 * 1024 * 1024))
    native_block = native_block[: native_block.rfind(b"\n") + 1]
    lumotext = [sys.executable, "-m", "lumotext"]
    measured = {}

    def cli(path, threads, key):
        def run():
            seconds, rss = run_measured(lumotext + ["cut", "-f", str(path), "--threads", str(threads)])
            measured.setdefault(key, []).append(rss)
            return seconds
        return run

    def pool(path, n, key):
        def run():
            seconds, rss = run_measured([sys.executable, __file__, "--forkpool", str(path), str(n)])
            measured.setdefault(key, []).append(rss)
            return seconds
        return run

    variants = {
        "native": lambda: wall(jieba.cut_block, native_block, threads=1),
        "cli1": cli(corpus, 1, "cli1"),
        "pool4": pool(corpus, 4, "pool4"),
        "cli4": cli(corpus, 4, "cli4"),
        "cliall": cli(corpus, cores, "cliall"),
    }
    started = time.perf_counter()
    times = interleaved(variants, args.corpus_reps)
    print(f"   CLI: {args.corpus_reps} repetitions in {time.perf_counter() - started:.0f} s",
          flush=True)
    native = [len(native_block) / t / MB for t in times["native"]]
    rows.append(Row("CLI", "native cut (cut_block, 1 thread, in process)", native, "MB/s",
                    f"{len(native_block) / MB:.0f} MB of the corpus"))
    cli1 = [size / t / MB for t in times["cli1"]]
    vs_native = [c / n for c, n in zip(cli1, native)]
    rows.append(Row("CLI", f"cut --threads 1, {size / MB:.0f} MB corpus", cli1, "MB/s",
                    f"{spread(vs_native)} of the native cut; peak RSS "
                    f"{max(measured['cli1']):.0f} MB"))
    four_vs_one = ratios(times, "cli4", "cli1")
    vs_pool = ratios(times, "cli4", "pool4")
    rows.append(Row("CLI", f"cut --threads 4, {size / MB:.0f} MB corpus", times["cli4"], "s",
                    f"{size / times['cli4'][0] / MB if times['cli4'] else 0:.0f} MB/s first run; "
                    f"{spread(four_vs_one)} --threads 1; {spread(vs_pool)} the fork pool; "
                    f"peak RSS {max(measured['cli4']):.0f} MB", higher_is_better=False))
    rows.append(Row("CLI", f"cut --threads {cores} (all cores), {size / MB:.0f} MB corpus",
                    times["cliall"], "s",
                    f"{spread(ratios(times, 'cliall', 'cli4'))} --threads 4; "
                    f"peak RSS {max(measured['cliall']):.0f} MB", higher_is_better=False))
    rows.append(Row("CLI", f"peer: 4-process fork pool over cut, {size / MB:.0f} MB corpus",
                    times["pool4"], "s", f"peak RSS of its largest process "
                    f"{max(measured['pool4']):.0f} MB", higher_is_better=False))
    verdicts["cli1 vs native"] = statistics.median(vs_native) if vs_native else None
    verdicts["cli4 vs cli1"] = statistics.median(four_vs_one) if four_vs_one else None
    verdicts["cli4 vs pool"] = statistics.median(vs_pool) if vs_pool else None
    verdicts["1.5 GB at 4 threads"] = (statistics.median(times["cli4"]) * 1.5e9 / size
                                       if times["cli4"] else None)
    # Memory whatever the line lengths: long runs without a separator.
    long_path = long_line_file()
    rss = []
    for n in (4, cores):
        seconds, peak = run_measured(lumotext + ["cut", "-f", str(long_path), "--threads", str(n)])
        rss.append(peak)
        rows.append(Row("CLI", f"cut --threads {n}, 102 MB of 400 kB punctuation lines",
                        [seconds], "s", f"peak RSS {peak:.0f} MB", higher_is_better=False))
    control_path = long_line_file(char="\x01", name="control-lines")
    for n in (4, cores):
        seconds, peak = run_measured(lumotext + ["cut", "-f", str(control_path), "--json",
                                                 "--threads", str(n)])
        rss.append(peak)
        rows.append(Row("CLI", f"cut --json --threads {n}, 102 MB of 400 kB control-character lines",
                        [seconds], "s", f"peak RSS {peak:.0f} MB", higher_is_better=False))
    rss.extend(max(v) for v in measured.values())
    verdicts["peak RSS"] = max(rss)
    print(f"   CLI: {spread(four_vs_one)} 4 vs 1 thread, {spread(vs_pool)} the fork pool", flush=True)
    return rows, verdicts


def section_bm25_corpus(Row, args, api, jieba, sentences, cores):
    """bm25 fit on raw text against cut of the same file; encoders against
    a pure-Python version and their batch forms against loops."""
    rows, verdicts = [], {}
    if jieba is None or not sentences or api.BM25 is None:
        return [Row("BM25 corpus", "fit", note="not available")], verdicts
    corpus = build_corpus(sentences, args.corpus_mb)
    small = prefix_file(corpus, args.single_mb)
    lumotext = [sys.executable, "-m", "lumotext"]
    model_path = OUT / "bench-model.json"
    fit = lumotext + ["bm25", "fit", "-o", str(model_path), str(small), "--threads", "4"]
    run_measured(fit)  # the model that encode reads
    variants = {
        "cut": lambda: run_measured(lumotext + ["cut", "-f", str(small), "--threads", "4"])[0],
        "fit": lambda: run_measured(fit)[0],
        "encode": lambda: run_measured(lumotext + ["bm25", "encode", str(model_path), str(small),
                                                   "--threads", "4"])[0],
    }
    times = interleaved(variants, args.corpus_reps)
    fit_vs_cut = ratios(times, "cut", "fit")
    size_mb = small.stat().st_size / MB
    rows.append(Row("BM25 corpus", f"bm25 fit --threads 4, {size_mb:.0f} MB raw text",
                    times["fit"], "s", f"{spread(fit_vs_cut)} the time of cut --threads 4",
                    higher_is_better=False))
    rows.append(Row("BM25 corpus", f"bm25 encode --threads 4, {size_mb:.0f} MB raw text",
                    times["encode"], "s",
                    f"{spread(ratios(times, 'cut', 'encode'))} the time of cut --threads 4",
                    higher_is_better=False))
    verdicts["fit vs cut"] = statistics.median(fit_vs_cut) if fit_vs_cut else None

    docs = [d for d in jieba.cut_batch(repeat_sentences(sentences, 4 * MB, seed=2)) if d]
    tokens = sum(map(len, docs))
    model = api.BM25()
    for d in docs:
        model.train(d)
    # The model's own parameters and average document length.
    b, k1 = 0.75, 1.2
    average = tokens / len(docs)

    def train_all():
        fresh = api.BM25()
        for d in docs:
            fresh.train(d)

    def python_encode_document(tokens):
        counts = {}
        for t in tokens:
            counts[t] = counts.get(t, 0) + 1
        norm = ((len(tokens) / average) * b + (1.0 - b)) * k1
        return {t: c / (norm + c) for t, c in sorted(counts.items())}

    variants = {
        "python": lambda: wall(lambda: [python_encode_document(d) for d in docs]),
        "encode_document": lambda: wall(lambda: [model.encode_document(d) for d in docs]),
        "encode_query": lambda: wall(lambda: [model.encode_query(d) for d in docs]),
        "train": lambda: wall(train_all),
    }
    if hasattr(model, "encode_documents"):
        variants["encode_documents"] = lambda: wall(model.encode_documents, docs)
        variants["encode_queries"] = lambda: wall(model.encode_queries, docs)
    if hasattr(model, "train_batch"):
        variants["train_batch"] = lambda: wall(api.BM25().train_batch, docs)
    times = interleaved(variants, args.reps)
    rate = lambda name: [tokens / t for t in times[name]]
    rows.append(Row("BM25 corpus", "pure-Python dict encode_document", rate("python"), "tokens/s",
                    f"{tokens / 1e6:.1f}M tokens of segmented text"))
    vs_python = ratios(times, "encode_document", "python")
    rows.append(Row("BM25 corpus", "encode_document", rate("encode_document"), "tokens/s",
                    f"{spread(vs_python)} the pure-Python version"))
    verdicts["encode_document vs python"] = statistics.median(vs_python) if vs_python else None
    rows.append(Row("BM25 corpus", "encode_query", rate("encode_query"), "tokens/s",
                    "weighs each query; the BM25 peers score every document instead, "
                    "so there is no like peer"))
    rows.append(Row("BM25 corpus", "train", rate("train"), "tokens/s"))
    for batch, single in (("encode_documents", "encode_document"),
                          ("encode_queries", "encode_query"), ("train_batch", "train")):
        if batch in times:
            rows.append(Row("BM25 corpus", batch, rate(batch), "tokens/s",
                            f"{spread(ratios(times, batch, single))} a loop of {single}"))
    return rows, verdicts


def targets(Row, cores, batch, cli, bm25):
    from measure import verdict as verdict_row

    out = []

    def verdict(*target):
        out.append(verdict_row(*target))

    x = lambda v: f"x{v:.2f}"
    for label in ("one sentence", "2 kB", "100 kB"):
        four = batch.get((label, 4), (None, None))[1]
        verdict(f"cut_batch 4 threads >= 3.6x 1 thread, {label}", four, lambda v: v >= 3.6, x)
        every = batch.get((label, cores), (None, None))[1]
        verdict(f"cut_batch {cores} threads >= {0.7 * cores:.1f}x 1 thread, {label}", every,
                lambda v: v >= 0.7 * cores, x)
        one = batch.get((label, 1), (None, None))[0]
        verdict(f"cut_batch 1 thread >= 1.2x cut loop, {label}", one, lambda v: v >= 1.2, x)
    verdict("CLI --threads 1 >= 0.8x native cut", cli.get("cli1 vs native"), lambda v: v >= 0.8, x)
    verdict("CLI --threads 4 >= 3.5x --threads 1", cli.get("cli4 vs cli1"), lambda v: v >= 3.5, x)
    verdict("CLI --threads 4 >= 1.2x 4-process fork pool", cli.get("cli4 vs pool"),
            lambda v: v >= 1.2, x)
    verdict("1.5 GB in <= 15 s with 4 threads", cli.get("1.5 GB at 4 threads"), lambda v: v <= 15,
            lambda v: f"{v:.1f} s")
    verdict("CLI peak RSS <= 300 MB", cli.get("peak RSS"), lambda v: v <= 300,
            lambda v: f"{v:.0f} MB")
    verdict("bm25 fit within 1.3x the time of cut", bm25.get("fit vs cut"), lambda v: v <= 1.3, x)
    verdict("encode_document >= 3x pure-Python dict version", bm25.get("encode_document vs python"),
            lambda v: v >= 3, x)
    return out


def main(argv):
    """Some sections on their own, with bench.py's inputs and table."""
    import argparse

    import lumotext
    import pylumotext

    from inputs import benchmark_text
    from measure import Row, machine_header, print_table

    parser = argparse.ArgumentParser(description="corpus-scale figures alone")
    parser.add_argument("sections", nargs="+", choices=("batch", "cli", "bm25"))
    parser.add_argument("--text", nargs="*", default=[], help="text files instead of the treebank's")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--corpus-reps", type=int, default=3)
    parser.add_argument("--corpus-mb", type=int, default=1500)
    parser.add_argument("--single-mb", type=int, default=256)
    parser.add_argument("--batch-mb", type=int, default=32)
    args = parser.parse_args(argv)
    cores = len(os.sched_getaffinity(0))
    sentences, origin = benchmark_text(args.text)
    jieba = pylumotext.Jieba(*[str(p) for p in lumotext.default_paths()])
    rows, batch, cli, bm25 = [], {}, {}, {}
    if "batch" in args.sections:
        more, batch = section_batch(Row, args, jieba, sentences, cores)
        rows += more
    if "cli" in args.sections:
        more, cli = section_cli(Row, args, jieba, sentences, cores)
        rows += more
    if "bm25" in args.sections:
        more, bm25 = section_bm25_corpus(Row, args, pylumotext, jieba, sentences, cores)
        rows += more
    rows += [r for r in targets(Row, cores, batch, cli, bm25) if "not measured" not in r.note]
    print_table(rows, machine_header(cores, origin))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--forkpool":
        forkpool(sys.argv[2], int(sys.argv[3]))
    else:
        main(sys.argv[1:])
