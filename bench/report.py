#!/usr/bin/env python3
"""One benchmark run for the figures page: every figure the README's tables
show, with the targets they are held to, and a plot of thread scaling.

    bench/report.sh [--quick] [--out DIR] [--only engine,calls,...]

Runs, one after another in this process (the benchmark's virtual
environment, which bench/report.sh prepares), the measuring functions of

- bench/engine.py, the work tree alone: the native cuts and Python `cut`;
- bench/calls.py: single calls from 1 and 4 Python threads, one sentence
  and 20 kB per call; the command line on 1 to 15 threads, 13 MB and 500 MB;
- bench/arrow_bench.py: `cut_batch`, list and Arrow forms, 1 to 15 threads;
- bench/encoders_bench.py: BM25's batch encoders against a loop of the
  single calls;
- bench/segmenter.py and bench/bm25_figures.py (the table of bench/run.sh):
  the cut and BM25 training against the peers;

and bench/spark_bench.sh (Spark local[4] against the command line), which
has a virtual environment of its own and is skipped without Java 17. Each
benchmark runs its variants in turn within every repetition and every
ratio is taken within one repetition; the page shows the median and the
spread (min-max) over the repetitions.

Writes docs/figures.md (a table per benchmark: figure, median, spread and
target, with the command that measures them alone, and the machine and its
load) and docs/img/thread-scaling.svg (speed-up against threads; the same
bytes for the same figures), and prints a README-sized summary table. --quick runs one repetition on small inputs
and writes to build/report/ instead, for trying the tool out. Without the
benchmark text (../shared/data/ud-zh-gsdsimp) it says so and writes nothing.
MB = 10^6 bytes.
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import time
import traceback
from pathlib import Path
from types import SimpleNamespace

# NumPy's OpenBLAS threads spin on the cores the threads under test use.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
import inputs  # noqa: E402

ROOT = BENCH.parent
THREADS = (1, 2, 4, 8, 15)
PY = "build/bench-venv/bin/python"

# Sizes and repetitions of the full run and of --quick.
FULL = SimpleNamespace(engine_reps=5, engine_mb=20, calls_reps=5, cli_mb=(13, 500), cli_reps=5,
                       arrow_mb=32, arrow_reps=7, encoders_mb=4, encoders_reps=7,
                       peer_reps=3, peer_budget=2.0, peer_mb=20, spark_mb=200, spark_reps=3)
QUICK = SimpleNamespace(engine_reps=1, engine_mb=2, calls_reps=1, cli_mb=(5, 20), cli_reps=1,
                        arrow_mb=2, arrow_reps=1, encoders_mb=0.5, encoders_reps=1,
                        peer_reps=1, peer_budget=0.3, peer_mb=2, spark_mb=10, spark_reps=1)


class Figure:
    """A row of the page: samples (one per repetition), how to show them,
    and the target."""

    def __init__(self, name, samples, unit, target=None, at_least=None, note="", summary=False):
        self.name = name
        self.samples = [s for s in samples if s is not None]
        self.unit = unit
        self.target = target  # text of the target, e.g. ">= 3.6x"
        self.at_least = at_least  # the figure meets the target when its median is >= this
        self.note = note
        self.summary = summary  # a row of the README's summary

    @property
    def median(self):
        return statistics.median(self.samples) if self.samples else None

    def value(self):
        if not self.samples:
            return "not measured" + (f": {self.note}" if self.note else "")
        return show(self.median, self.unit)

    def spread(self):
        if len(self.samples) < 2:
            return "-"
        return f"{show(min(self.samples), self.unit)} - {show(max(self.samples), self.unit)}"

    def verdict(self):
        if self.target is None:
            return ""
        if self.median is None or self.at_least is None:
            return self.target
        return f"{self.target}: {'met' if self.median >= self.at_least else 'NOT met'}"


def show(value, unit):
    """Three significant digits (all digits from 1000 up)."""
    digits = f"{value:#.3g}".rstrip(".") if abs(value) < 1000 else f"{value:.0f}"
    return f"x{digits}" if unit == "x" else f"{digits} {unit}".strip()


def ratios(a, b):
    """a[i] / b[i] for every repetition i."""
    return [x / y for x, y in zip(a, b) if y]


class Section:
    """The figures of one benchmark, or why it has none."""

    def __init__(self, key, title, about):
        self.key = key
        self.title = title
        self.about = about
        self.figures = []
        self.skipped = ""
        self.command = ""  # what measures the section's figures alone
        self.load = os.getloadavg()
        self.seconds = 0.0

    def add(self, *args, **kw):
        figure = Figure(*args, **kw)
        self.figures.append(figure)
        return figure


# ---------------------------------------------------------------- the benchmarks

def engine_section(section, size, sentences):
    import engine

    reps = size.engine_reps
    got = engine.time_work_tree(reps, size.engine_mb, python=True)
    section.command = f"{PY} bench/engine.py --python --reps {reps}"
    add = section.add
    hmm = got["native cut with the HMM, MB/s"]
    add("native cut with the HMM", hmm, "MB/s", ">= 230 MB/s", 230, summary=True)
    add("native cut without the HMM (dictionary path)", got["native dictionary path, MB/s"],
        "MB/s", ">= 250 MB/s", 250)
    add("native search cut with the HMM", got["native search cut with the HMM, MB/s"], "MB/s")
    python = got["Python cut, MB/s"]
    add("Python `cut`, one sentence per call", python, "MB/s",
        ">= 1.5x the 66 MB/s before (99 MB/s)", 99, summary=True)
    add("Python `cut` / native cut with the HMM", ratios(python, hmm), "x")
    add("the native bench's two identical halves, one / other (noise)",
        got["the work tree twice, native cut, one / other"], "x")
    return {}


def calls_section(section, size, sentences):
    import calls
    import lumotext

    reps = size.calls_reps
    got = calls.thread_figures(lumotext.load_default(), sentences, reps, False)
    section.command = f"{PY} bench/calls.py --reps {reps} --skip-memory --skip-cli"
    for series, target in (("one sentence per call", 1.0), ("20 kB per call", 3.0)):
        section.add(f"4 Python threads / 1 thread calling `cut`, {series}", got["ratio"][series],
                    "x", f">= {target:g}x", target, summary=True)
        section.add(f"1 thread calling `cut`, {series}", got["one"][series], "MB/s")
    return {}


def cli_section(section, size, sentences):
    import calls

    reps = size.cli_reps
    got = calls.cli_figures(sentences, size.cli_mb, reps, THREADS)["cut"]
    section.command = (f"{PY} bench/calls.py --skip-threads --skip-memory --cli-mb "
                       f"{' '.join(map(str, size.cli_mb))} --cli-reps {reps} "
                       f"--cli-threads {' '.join(map(str, THREADS))}")
    # The 4-thread targets: every thread busy on a small file, near-linear on a large one.
    targets = dict(zip(size.cli_mb, (2.5, 3.6)))
    scaling = {}
    for megabytes in size.cli_mb:
        figures = got[megabytes]
        label = f"{figures['bytes'] / 1e6:.0f} MB"
        for n in THREADS[1:]:
            at = targets[megabytes] if n == 4 else None
            section.add(f"`lumotext cut --threads {n}` / `--threads 1`, {label}",
                        figures["ratios"][n], "x", f">= {at:g}x" if at else None, at,
                        summary=n == 4)
        for n in (1, 4, 15):
            section.add(f"`lumotext cut --threads {n}`, {label}", figures["rates"][n], "MB/s",
                        summary=n == 15 and megabytes == size.cli_mb[-1])
        scaling[f"command line, {label} file"] = {
            1: [1.0] * reps, **{n: figures["ratios"][n] for n in THREADS[1:]}}
    return scaling


def arrow_section(section, size, sentences):
    import arrow_bench

    reps = size.arrow_reps
    texts = inputs.repeat_to(sentences, inputs.utf8_size, size.arrow_mb * 1e6)
    mb = inputs.utf8_size(texts) / 1e6
    _, seconds = arrow_bench.time_forms(texts, list(THREADS), reps)
    section.command = (f"bench/arrow_bench.sh --threads {','.join(map(str, THREADS))} "
                       f"--mb {size.arrow_mb:g} --reps {reps}")

    def rate(form, n):
        return [mb / s for s in seconds[(form, n)]]

    def speedup(form, n, over=1):
        return ratios(seconds[(form, over)], seconds[(form, n)])

    add = section.add
    add("`cut_batch`, list, 1 thread", rate("list", 1), "MB/s")
    add("`cut_batch`, Arrow out, 1 thread", rate("arrow", 1), "MB/s")
    add("`cut_batch`, Arrow out / list, 1 thread",
        ratios(seconds[("list", 1)], seconds[("arrow", 1)]), "x", ">= 1.5x", 1.5, summary=True)
    add("`cut_batch`, Arrow out, 4 threads / 1 thread", speedup("arrow", 4), "x", ">= 3.6x", 3.6)
    add("`cut_batch`, Arrow out, 15 threads / 1 thread", speedup("arrow", 15), "x", ">= 10x", 10,
        summary=True)
    add("`cut_batch`, list, 15 threads / 8 threads", speedup("list", 15, over=8), "x",
        ">= 1x (no slower)", 1.0)
    add("`cut_batch`, list, 4 threads / 1 thread", speedup("list", 4), "x")
    add("`cut_batch`, list, 15 threads / 1 thread", speedup("list", 15), "x")
    add("`cut_batch`, Arrow in and out, 15 threads / 1 thread", speedup("arrow in+out", 15), "x")
    for form, label in (("list", "list"), ("arrow", "Arrow out"),
                        ("arrow in+out", "Arrow in and out")):
        add(f"`cut_batch`, {label}, 15 threads", rate(form, 15), "MB/s")
    return {f"cut_batch, {label} (one-sentence elements)":
            {n: speedup(form, n) for n in THREADS}
            for form, label in (("list", "lists"), ("arrow", "Arrow"))}


def encoders_section(section, size, sentences):
    import encoders_bench

    reps = size.encoders_reps
    source, docs = encoders_bench.documents(size.encoders_mb)
    tokens = sum(map(len, docs))
    got = encoders_bench.time_encoders(docs, [1, 4], reps)
    section.command = (f"{PY} bench/encoders_bench.py --reps {reps} --mb {size.encoders_mb:g} "
                       "--threads 1 4")
    for batch in ("encode_documents", "encode_queries"):
        times = got[batch]
        for n, target in ((1, 2.0), (4, 3.5)):
            section.add(f"`{batch}`, {n} thread{'s' if n > 1 else ''} / a loop of the single calls",
                        ratios(times["loop"], times[n]), "x", f">= {target:g}x", target,
                        summary=n == 4 and batch == "encode_documents")
        section.add(f"`{batch}`, 4 threads", [tokens / t / 1e6 for t in times[4]], "M tokens/s",
                    note=source)
    return {}


def peers_section(section, size, sentences):
    import bm25_figures
    import lumotext
    import pylumotext
    import segmenter

    reps = size.peer_reps
    args = SimpleNamespace(reps=reps, budget=size.peer_budget, skip_peers=False)
    jieba = pylumotext.Jieba(*[str(p) for p in lumotext.default_paths()])
    corpus = inputs.repeat_to(sentences, inputs.utf8_size, size.peer_mb * 1e6)
    section.command = f"bench/run.sh --skip-corpus --reps {reps}"
    ours, peers = segmenter.section_cut(args, jieba, corpus, sentences)
    cut = ours[0]
    section.add("`cut`, 1 thread", cut.samples, "MB/s")
    targets = {"THULAC seg_only": 2, "snownlp": 50}
    for _, label in segmenter.SEGMENTER_PEERS:
        peer = next((p for p in peers.values() if p.name == label), None)
        got = ratios(cut.samples, peer.samples) if peer and peer.samples else []
        at = targets.get(label)
        why = peer.note.removeprefix("not available: ") if peer else "not run"
        section.add(f"`cut` / {label}", got, "x", f">= {at}x" if at else None, at,
                    note="" if got else why, summary=label == "THULAC seg_only")
    docs, source = bm25_figures.bm25_documents(jieba, sentences)
    rows, bm25_peers = bm25_figures.section_bm25(args, docs, source)
    train = rows[0]
    section.add("`BM25.train`", [s / 1e6 for s in train.samples], "M tokens/s", note=train.note)
    for key, label, at in (("rank_bm25 build", "rank_bm25 `BM25Okapi` build", 3),
                           ("bm25s build", "bm25s index", None)):
        peer = bm25_peers.get(key)
        got = ratios(train.samples, peer.samples) if peer and peer.samples else []
        section.add(f"`BM25.train` / {label}", got, "x", f">= {at}x" if at else None, at,
                    note="" if got else "peer not installed")
    return {}


def spark_section(section, size, sentences):
    out = ROOT / "build" / "report" / "spark.json"
    log = out.with_suffix(".log")
    out.unlink(missing_ok=True)
    cmd = ["bench/spark_bench.sh", "--mb", f"{size.spark_mb:g}", "--reps", str(size.spark_reps)]
    section.command = " ".join(cmd)
    with log.open("w") as f:
        done = subprocess.run([*cmd, "--json", str(out)], cwd=ROOT, stdout=f,
                              stderr=subprocess.STDOUT)
    if done.returncode != 0 or not out.exists():
        lines = log.read_text(errors="replace").strip().splitlines()
        section.skipped = (f"{lines[-1] if lines else f'exit status {done.returncode}'} "
                           f"(log: {log.relative_to(ROOT)})")
        return {}
    got = json.loads(out.read_text())
    t, mb, cores = got["seconds"], got["mb"], got["cores"]
    add = section.add
    add(f"Spark `local[{cores}]` cut per core / `lumotext cut --threads {cores}` per core",
        ratios(t["cli cut"], t["spark cut"]), "x", ">= 0.7x", 0.7, summary=True)
    add(f"Spark `local[{cores}]` `fit_bm25` per core / `lumotext bm25 fit --threads {cores}` "
        "per core", ratios(t["cli fit"], t["spark fit"]), "x", ">= 0.5x", 0.5)
    add(f"Spark `local[{cores}]` cut", [mb / s for s in t["spark cut"]], "MB/s")
    add(f"`lumotext cut --threads {cores}`, the same file", [mb / s for s in t["cli cut"]], "MB/s")
    add(f"Spark `local[{cores}]` cut per core / `lumotext cut --threads 1`",
        [(mb / s / cores) / (mb / o) for s, o in zip(t["spark cut"], t["cli cut 1 thread"])], "x")
    return {}


SECTIONS = (
    ("engine", "The engine and Python `cut`, one core",
     "The bundled data, the benchmark text repeated to {engine_mb} MB, one sentence per call; "
     "native figures from the engine bench built from the work tree, Python `cut` in the same "
     "repetition.", engine_section),
    ("calls", "Single calls from many Python threads",
     "Threads sharing one `Jieba`, 2 MB of sentences and the same text in 20 kB pieces; "
     "4 threads against 1 within each repetition.", calls_section),
    ("cli", "The command line on many threads",
     "`lumotext cut -f FILE --threads N`, wall time of the whole process, on the benchmark "
     "text repeated to {cli_mb_text}; every thread count in turn within each repetition.",
     cli_section),
    ("arrow", "`cut_batch`, lists and Arrow",
     "{arrow_mb} MB of one-sentence elements; every form and thread count in turn within each "
     "repetition.", arrow_section),
    ("encoders", "BM25's batch encoders",
     "A model trained on about {encoders_mb} MB of the cut benchmark text encodes it again; "
     "a Python loop of `encode_document` / `encode_query` against the batch calls.",
     encoders_section),
    ("peers", "Against the peers",
     "The table of `bench/run.sh`: the cut on {peer_mb} MB of the benchmark text against the peer "
     "segmenters, one sentence per call; BM25 training on 1 M tokens against rank_bm25 and bm25s "
     "(peers from `bench/requirements.txt`).", peers_section),
    ("spark", "Spark against the command line",
     "Spark `local[4]` against `--threads 4` on {spark_mb} MB of the benchmark text, the "
     "Spark session started once.", spark_section),
)


# ---------------------------------------------------------------- the outputs

def machine():
    cpu = platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((line.split(":", 1)[1].strip() for line in f
                        if line.startswith("model name")), cpu)
    except OSError:
        pass
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return cores, cpu


def commit():
    got = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                         capture_output=True, text=True)
    # What the figures depend on; the pages and the figures they hold do not count.
    measured = ["csrc", "python", "bench", "CMakeLists.txt", "pyproject.toml"]
    dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--", *measured],
                           capture_output=True, text=True).stdout.strip()
    return (got.stdout.strip() or "?") + (" (with uncommitted changes)" if dirty else "")


def load_text(load):
    return " / ".join(f"{v:.1f}" for v in load)


def cell(text):
    return str(text).replace("|", "\\|")


def write_page(path, sections, run, quick):
    minutes = max(1, round(run["minutes"]))
    lines = [
        "# Figures",
        "",
        "Every figure on this page comes from one run of `bench/report.sh"
        + (" --quick" if quick else "") + f"` (about {minutes} minute{'s' if minutes > 1 else ''}); "
        "the README's tables are taken from it. Each figure is the median over the "
        "repetitions of its benchmark, with the spread (lowest - highest); a ratio A / B says "
        "how many times faster A is than B and is taken within each repetition, so that it "
        "compares runs made under the same load. The targets are the goals the figures are "
        "held to. Under each table, the command that measures its figures alone (`" + PY + "` "
        "is the benchmark's virtual environment, which `bench/run.sh` and `bench/report.sh` "
        "prepare). MB = 10^6 bytes.",
        "",
        f"- date: {run['date']}; commit {run['commit']}",
        f"- machine: {run['cores']} cores ({run['cpu']}), Python {platform.python_version()}, "
        f"{platform.system()}; shared with other work, so absolute figures move by a quarter "
        "or more, ratios less",
        f"- load average (1 / 5 / 15 minutes) before the run: {load_text(run['load_before'])}; "
        f"after: {load_text(run['load_after'])}",
        f"- text: {run['origin']}",
        "",
    ]
    if run["plot"]:
        lines += ["![Speed-up against threads](img/thread-scaling.svg)", "",
                  "Thread scaling: the speed of each form against its own one-thread run "
                  "(medians; the bars span the repetitions), from the tables below.", ""]
    for section in sections:
        lines += [f"## {section.title}", "", section.about,
                  f"Load average at its start {load_text(section.load)}; {section.seconds:.0f} s.",
                  ""]
        if section.skipped:
            lines += [f"Skipped: {section.skipped}", ""]
            continue
        lines += ["| figure | median | spread | target |", "|---|---|---|---|"]
        for f in section.figures:
            lines.append(f"| {cell(f.name)} | {cell(f.value())} | {cell(f.spread())} | "
                         f"{cell(f.verdict())} |")
        lines += ["", f"Measured alone by `{section.command}`.", ""]
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join(lines), encoding="utf-8")


def write_plot(path, scaling):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    matplotlib.rcParams["svg.hashsalt"] = "lumotext-thread-scaling"
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    top = max(THREADS)
    ax.plot([1, top], [1, top], color="0.6", linestyle="--", linewidth=1, label="ideal")
    for label, by_threads in scaling.items():
        xs = [n for n in THREADS if by_threads.get(n)]
        meds = [statistics.median(by_threads[n]) for n in xs]
        low = [m - min(by_threads[n]) for m, n in zip(meds, xs)]
        high = [max(by_threads[n]) - m for m, n in zip(meds, xs)]
        ax.errorbar(xs, meds, yerr=[low, high], marker="o", markersize=4, capsize=3, label=label)
    ax.set_xlabel("threads")
    ax.set_ylabel("speed-up against 1 thread")
    ax.set_xticks(list(THREADS))
    ax.set_xlim(0.5, top + 0.5)
    ax.set_ylim(0, top + 0.5)
    ax.grid(True, color="0.9")
    ax.legend(loc="upper left", fontsize="small")
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, format="svg", metadata={"Date": None})
    plt.close(fig)


def summary_table(sections):
    """The README's table: the figures marked for it, with their targets and
    the script that measures them."""
    lines = ["| figure | median (spread) | target | measured by |", "|---|---|---|---|"]
    for section in sections:
        script = next((w for w in section.command.split() if w.startswith("bench/")), "")
        for f in section.figures:
            if f.summary and f.samples:
                value = f.value() + (f" ({f.spread()})" if len(f.samples) > 1 else "")
                lines.append(f"| {cell(f.name)} | {cell(value)} | {cell(f.verdict() or '-')} | "
                             f"`{script}` |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="one repetition on small inputs, written to build/report/")
    parser.add_argument("--out", help="folder of figures.md and img/ (default docs/, "
                        "build/report/ with --quick)")
    parser.add_argument("--only", help="comma-separated sections to run (" +
                        ",".join(s[0] for s in SECTIONS) + "); the page then holds only those")
    args = parser.parse_args()
    size = QUICK if args.quick else FULL
    out = Path(args.out) if args.out else ROOT / ("build/report" if args.quick else "docs")
    sentences, origin = inputs.benchmark_text([])
    if not sentences:
        print("no benchmark text (../shared/data/ud-zh-gsdsimp is absent): nothing measured, "
              "nothing written")
        return 0
    wanted = set(args.only.split(",")) if args.only else {s[0] for s in SECTIONS}
    (ROOT / "build" / "report").mkdir(parents=True, exist_ok=True)
    cores, cpu = machine()
    run = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "commit": commit(),
           "cores": cores, "cpu": cpu, "load_before": os.getloadavg(), "origin": origin}
    began = time.perf_counter()
    words = dict(vars(size), cli_mb_text=" and ".join(f"{m} MB" for m in size.cli_mb))
    sections, scaling = [], {}
    for key, title, about, measure in SECTIONS:
        if key not in wanted:
            continue
        section = Section(key, title, about.format(**words))
        print(f"== {title} (load average {load_text(section.load)})", flush=True)
        start = time.perf_counter()
        try:
            scaling.update(measure(section, size, sentences))
        except Exception as e:  # one benchmark that fails leaves the others their figures
            traceback.print_exc()
            section.skipped = f"the benchmark failed: {type(e).__name__}: {e}"
            section.figures = []
        section.seconds = time.perf_counter() - start
        if section.skipped:
            print(f"   skipped: {section.skipped}", flush=True)
        sections.append(section)
    run["load_after"] = os.getloadavg()
    run["minutes"] = (time.perf_counter() - began) / 60
    # The batch call's lines first, then the command line's, in the order measured.
    scaling = {k: scaling[k] for k in sorted(scaling, key=lambda k: not k.startswith("cut_batch"))}
    run["plot"] = bool(scaling)
    if scaling:
        write_plot(out / "img" / "thread-scaling.svg", scaling)
    write_page(out / "figures.md", sections, run, args.quick)
    print()
    print(summary_table(sections))
    print()
    print(f"{run['minutes']:.1f} minutes; load average {load_text(run['load_before'])} before, "
          f"{load_text(run['load_after'])} after; wrote {out / 'figures.md'}"
          + (f" and {out / 'img' / 'thread-scaling.svg'}" if scaling else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
