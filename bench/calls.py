#!/usr/bin/env python3
"""Single calls from many Python threads, and the command line on few and
many threads, with the lumotext this interpreter imports.

    python bench/calls.py [--reps N] [--sweep] [--skip-threads] [--skip-memory]
                          [--skip-cli] [--cli-mb 13 500] [--cli-reps N]
                          [--cli-threads 1 4] [--cli-commands cut bm25-fit bm25-encode]

- Python threads sharing one Jieba: 4 threads against 1, one sentence of
  the benchmark text per call and 20 kB per call, the thread counts in turn
  within each repetition and the ratio taken within it;
- with --sweep, that ratio for calls of 64 B to 16 kB: where giving the
  interpreter lock up during a cut starts to pay;
- Python `cut` on one thread, one sentence per call, MB/s;
- the command line, `lumotext cut -f FILE` with --threads 1 and 4 (or the
  --cli-threads given, each against the first) on files made by repeating
  the benchmark text (13 MB and 500 MB by default), the runs in turn within
  each repetition; wall time of the whole process; with --cli-commands,
  `lumotext bm25 fit` and `lumotext bm25 encode` (a model fitted on the
  smallest file) on the same files too;
- resident memory of a fresh process: what `lumotext.load_default()` adds,
  then what cutting the benchmark text once adds on one thread and on four
  more (the strs of dictionary words each thread's results share).

Each figure is the median over the repetitions with its spread (lowest to
highest). MB = 10^6 bytes. To compare two versions, run it with the
Python of each (bench/engine.py --python installs both into
build/engine-bench/venv-before and venv-after). Files go to
build/calls-bench.
"""

import argparse
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from inputs import repeat_to, treebank_sentences, utf8_size  # noqa: E402
from measure import cut_in_threads  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "build" / "calls-bench"
MB = 1e6
SENTENCE_BYTES = 2 * 1000 * 1000  # text of each sentence-per-call figure
DOCUMENT_BYTES = 20 * 1000
SWEEP = (64, 256, 512, 1024, 2048, 4096, 16384)


def pieces(text, size):
    """The text in pieces of about `size` UTF-8 bytes (whole code points)."""
    chars = max(1, size * len(text) // max(1, len(text.encode("utf-8"))))
    return [text[i:i + chars] for i in range(0, len(text), chars)]


def summary(values, unit=""):
    med = statistics.median(values)
    return f"{med:.3g}{unit} ({min(values):.3g}-{max(values):.3g})"


def thread_figures(jieba, sentences, reps, sweep):
    """Prints, and returns, the one-thread MB/s and the 4-thread ratios by series."""
    corpus = repeat_to(sentences, utf8_size, SENTENCE_BYTES)
    text = "".join(corpus)
    series = [("one sentence per call", corpus),
              (f"{DOCUMENT_BYTES // 1000} kB per call", pieces(text, DOCUMENT_BYTES))]
    if sweep:
        series += [(f"{size} B per call", pieces(text, size)) for size in SWEEP]
    size = utf8_size(corpus)
    for _, items in series:  # warm-up
        cut_in_threads(jieba.cut, items[: len(items) // 20 + 1], 4)
    one = {name: [] for name, _ in series}
    ratio = {name: [] for name, _ in series}
    single = []
    for _ in range(reps):
        start = time.perf_counter()
        for s in corpus:
            jieba.cut(s)
        single.append(size / (time.perf_counter() - start) / MB)
        for name, items in series:
            t1 = cut_in_threads(jieba.cut, items, 1)
            t4 = cut_in_threads(jieba.cut, items, 4)
            one[name].append(size / t1 / MB)
            ratio[name].append(t1 / t4)
    print(f"Python cut, 1 thread, one sentence per call: {summary(single, ' MB/s')}")
    for name, _ in series:
        print(f"Python threads, {name}: 4 threads x{summary(ratio[name])} of 1 thread "
              f"({summary(one[name], ' MB/s')} on 1)")
    return {"single": single, "one": one, "ratio": ratio}


def write_repeated(sentences, megabytes):
    OUT.mkdir(parents=True, exist_ok=True)
    path = OUT / f"text-{megabytes}MB.txt"
    target = megabytes * 1000 * 1000
    if path.exists() and path.stat().st_size >= target:
        return path
    block = ("\n".join(sentences) + "\n").encode("utf-8")
    with path.open("wb") as f:
        written = 0
        while written < target:
            f.write(block)
            written += len(block)
    return path


# The command-line runs measured: arguments before the file's.
CLI_COMMANDS = {
    "cut": ["cut", "-f"],
    "bm25-fit": ["bm25", "fit", "-o", "fit-model.json"],
    "bm25-encode": ["bm25", "encode", "encode-model.json"],
}


def cli_figures(sentences, sizes, reps, threads=(1, 4), commands=("cut",)):
    """Prints, and returns by command ("cut", ...) and file size, MB/s at each thread
    count and the ratio to the first."""
    threads = list(threads)
    figures = {}
    if "bm25-encode" in commands:
        # The encoder's model: fitted once on the smallest file.
        model_input = write_repeated(sentences, min(sizes))
        subprocess.run([sys.executable, "-m", "lumotext", "bm25", "fit", "-o", "encode-model.json",
                        str(model_input)], check=True, stderr=subprocess.DEVNULL, cwd=OUT)
    for command in commands:
        for megabytes in sizes:
            path = write_repeated(sentences, megabytes)
            size = path.stat().st_size

            def run(threads):
                cmd = [sys.executable, "-m", "lumotext", *CLI_COMMANDS[command], str(path),
                       "--threads", str(threads)]
                start = time.perf_counter()
                subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=OUT)
                return time.perf_counter() - start

            run(threads[-1])  # warm-up: the file in the page cache
            rates = {n: [] for n in threads}
            ratios = {n: [] for n in threads[1:]}
            for rep in range(reps):
                order = threads[rep % len(threads):] + threads[:rep % len(threads)]
                times = {n: run(n) for n in order}
                for n in times:
                    rates[n].append(size / times[n] / MB)
                for n in ratios:
                    ratios[n].append(times[threads[0]] / times[n])
            name = "cut" if command == "cut" else command.replace("-", " ")
            if not ratios:
                print(f"CLI {name}, {size / MB:.0f} MB: {summary(rates[threads[0]], ' MB/s')} on "
                      f"--threads {threads[0]}")
            for n in ratios:
                print(f"CLI {name}, {size / MB:.0f} MB: --threads {n} x{summary(ratios[n])} of "
                      f"--threads {threads[0]} ({summary(rates[threads[0]], ' MB/s')} on "
                      f"{threads[0]}, {summary(rates[n], ' MB/s')} on {n})")
            figures.setdefault(command, {})[megabytes] = {"bytes": size, "rates": rates,
                                                          "ratios": ratios}
    return figures


MEMORY = r"""
import json, sys, threading
sys.path.insert(0, sys.argv[1])
from inputs import treebank_sentences
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
sentences = treebank_sentences()
import lumotext
r0 = rss()
jieba = lumotext.load_default()
r1 = rss()
for s in sentences:
    jieba.cut(s)
r2 = rss()
def work():
    for s in sentences:
        jieba.cut(s)
threads = [threading.Thread(target=work) for _ in range(4)]
for t in threads: t.start()
for t in threads: t.join()
print(json.dumps({"load": r1 - r0, "one": r2 - r1, "four": rss() - r2}))
"""


def memory_figures(reps):
    import json
    got = []
    for _ in range(reps):
        out = subprocess.run([sys.executable, "-c", MEMORY, str(Path(__file__).resolve().parent)],
                             check=True, capture_output=True, text=True, cwd=OUT).stdout
        got.append(json.loads(out.strip().splitlines()[-1]))
    for key, what in (("load", "lumotext.load_default()"),
                      ("one", "then the benchmark text cut once on 1 thread"),
                      ("four", "then on 4 more threads")):
        print(f"RSS growth, {what}: {summary([g[key] / MB for g in got], ' MB')}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--sweep", action="store_true", help="the 4-thread ratio by call size")
    parser.add_argument("--skip-threads", action="store_true")
    parser.add_argument("--skip-cli", action="store_true")
    parser.add_argument("--cli-mb", type=int, nargs="+", default=[13, 500])
    parser.add_argument("--cli-reps", type=int, default=3)
    parser.add_argument("--cli-threads", type=int, nargs="+", default=[1, 4],
                        help="thread counts of the command line, each against the first")
    parser.add_argument("--cli-commands", nargs="+", choices=sorted(CLI_COMMANDS), default=["cut"],
                        help="the command-line runs: cut, and bm25 fit and encode on raw text "
                             "(the encoder's model fitted on the smallest file)")
    parser.add_argument("--skip-memory", action="store_true")
    args = parser.parse_args()
    sentences = treebank_sentences()
    if not sentences:
        print("no benchmark text (../shared/data/ud-zh-gsdsimp is absent): nothing to do")
        return 0
    import lumotext
    if not args.skip_threads:
        thread_figures(lumotext.load_default(), sentences, args.reps, args.sweep)
    if not args.skip_memory:
        OUT.mkdir(parents=True, exist_ok=True)
        memory_figures(3)
    if not args.skip_cli:
        cli_figures(sentences, args.cli_mb, args.cli_reps, args.cli_threads, args.cli_commands)
    return 0


if __name__ == "__main__":
    sys.exit(main())
