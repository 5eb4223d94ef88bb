"""cut_batch with Arrow output against the list form, on one-sentence
elements, at several thread counts.

    bench/arrow_bench.sh [--mb 32] [--reps 5] [--threads 1,4,8,15] [TEXT_FILE ...]

The sentences are the treebank's raw text in ../shared/data (or the files
given), repeated to about --mb MB. Every repetition runs each form at each
thread count once, in an order that rotates, and takes the ratios within the
repetition; the table shows the median and the spread (min-max) over the
repetitions. Speed-ups are against the same form on one thread.

Each form runs once untimed first. The resident memory of the process is
shown before the calls and after them (what the batch calls keep between
calls: the block cache's buffers and the worker pool). OpenBLAS (loaded with numpy by pyarrow)
is held to one thread: its idle threads spin on cores that the batch's
workers need.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import resource  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
import inputs  # noqa: E402

import pyarrow as pa  # noqa: E402

import lumotext  # noqa: E402


def time_forms(texts, threads, reps, memory=None):
    """Seconds of every (form, threads) run over the repetitions, the runs in
    their table order. A dict given as `memory` gets the resident MB before
    the first timed call under "before"."""
    # Made from the texts' bytes: pa.array(texts) would leave a UTF-8 copy in
    # every str, which the str forms would then read instead of encoding the
    # str, as they must for strs fresh from a file.
    arrow_texts = pa.array([t.encode() for t in texts], pa.large_binary()).cast(pa.large_string())
    jieba = lumotext.load_default()
    jieba.cut_batch(texts[:1000])
    if memory is not None:
        memory["before"] = rss_mb()[0]

    forms = {
        "list": lambda n: jieba.cut_batch(texts, threads=n),
        "arrow": lambda n: jieba.cut_batch(texts, threads=n, output="arrow"),
        "arrow in+out": lambda n: jieba.cut_batch(arrow_texts, threads=n, output="arrow"),
    }
    # One untimed run of each form first: a process's first large call also
    # pays for the kernel gathering huge pages.
    for form in forms.values():
        form(max(threads))
    runs = [(form, n) for form in forms for n in threads]
    seconds = {run: [] for run in runs}
    for rep in range(reps):
        order = runs[rep % len(runs):] + runs[:rep % len(runs)]
        for form, n in order:
            start = time.perf_counter()
            result = forms[form](n)
            seconds[(form, n)].append(time.perf_counter() - start)
            del result
    return runs, seconds


def rss_mb():
    """The resident memory of this process now and at its peak, in MB."""
    with open("/proc/self/statm") as f:
        now = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3
    return now, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("text", nargs="*")
    parser.add_argument("--mb", type=float, default=32)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--threads", default="1,4,8,15")
    args = parser.parse_args()
    sentences, origin = inputs.benchmark_text(args.text)
    if not sentences:
        print("no benchmark text (../shared/data is absent and no file was given); skipped")
        return
    texts = inputs.repeat_to(sentences, inputs.utf8_size, args.mb * 1e6)
    mb = inputs.utf8_size(texts) / 1e6
    threads = [int(t) for t in args.threads.split(",")]
    memory = {}
    runs, seconds = time_forms(texts, threads, args.reps, memory)

    def spread(values, fmt):
        return f"{fmt(statistics.median(values))} ({fmt(min(values))}-{fmt(max(values))})"

    print(f"text: {origin}, {len(texts):,} one-sentence elements, {mb:.1f} MB; "
          f"{args.reps} repetitions; median (min-max)")
    print(f"{'form':<14}{'threads':>8}  {'MB/s':<22}{'x own 1 thread':<22}{'x list, same threads':<22}")
    for form, n in runs:
        rate = [mb / s for s in seconds[(form, n)]]
        own = [seconds[(form, threads[0])][r] / seconds[(form, n)][r] for r in range(args.reps)]
        vs_list = [seconds[("list", n)][r] / seconds[(form, n)][r] for r in range(args.reps)]
        print(f"{form:<14}{n:>8}  {spread(rate, lambda v: f'{v:.1f}'):<22}"
              f"{spread(own, lambda v: f'{v:.2f}'):<22}{spread(vs_list, lambda v: f'{v:.2f}'):<22}")
    now, peak = rss_mb()
    print(f"resident memory: {memory['before']:.0f} MB with the texts, before any timed call; "
          f"{now:.0f} MB after the calls (peak {peak:.0f} MB); "
          f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
