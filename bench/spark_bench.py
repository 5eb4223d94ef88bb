"""Spark against one machine: the same corpus cut, and cut plus BM25
fitting, through lumotext.spark on Spark local[N] and through the lumotext
command with --threads N.

Run by bench/spark_bench.sh, which builds the package and PySpark into a
virtual environment of their own. Each repetition runs the eight jobs one
after another (CLI cut, Spark cut, CLI fit, Spark copying the text uncut,
Spark handing the text through its Python workers and back uncut, Spark
fit, Spark fit with the words coming back from the JVM, CLI cut on one
thread), so that every ratio compares figures measured side by side;
the median and the spread of the ratios over the repetitions are printed. The
command's threads share one interpreter, so its one-thread cut stands for
what one core of one machine does. MB = 10^6 bytes.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Callable, Dict, List

from inputs import treebank_sentences


def write_corpus(path: str, sources: List[str], megabytes: float) -> int:
    if sources:
        lines: List[str] = []
        for source in sources:
            with open(source, encoding="utf-8") as f:
                lines += [line.rstrip("\n") for line in f]
    else:
        lines = treebank_sentences()
    lines = [line for line in lines if line.strip()]
    if not lines:
        sys.exit("spark_bench: no text: give files, or put the treebank in ../shared/data")
    target = int(megabytes * 1e6)
    written = 0
    with open(path, "w", encoding="utf-8") as out:
        while written < target:
            for line in lines:
                out.write(line + "\n")
                written += len(line.encode()) + 1
                if written >= target:
                    break
    return written


def timed(job: Callable[[], None]) -> float:
    start = time.perf_counter()
    job()
    return time.perf_counter() - start


def local_session(cores: int, size: int, partitions: int):
    """A quiet Spark session on local[cores] that reads a file of `size`
    bytes in `partitions` parts."""
    from pyspark.sql import SparkSession

    spark = (SparkSession.builder.master(f"local[{cores}]")
             .config("spark.ui.enabled", "false")
             .config("spark.ui.showConsoleProgress", "false")
             .config("spark.driver.memory", "4g")
             .config("spark.sql.files.maxPartitionBytes", str(-(-size // partitions)))
             .config("spark.sql.files.openCostInBytes", "0")
             .getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    return spark


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*", help="text to repeat (default: the treebank)")
    parser.add_argument("--mb", type=float, default=200.0, help="corpus size (default 200)")
    parser.add_argument("--cores", type=int, default=4, help="N of local[N] and --threads N")
    parser.add_argument("--reps", type=int, default=3, help="repetitions (default 3)")
    parser.add_argument("--partitions", type=int, default=0,
                        help="Spark input partitions (default 4 per core, so that the last "
                        "wave of tasks keeps every core busy)")
    parser.add_argument("--json", help="also write the seconds of every job to this file")
    parser.add_argument("--arrow-batch", type=int, default=0,
                        help="rows per Arrow batch to the Python workers "
                        "(spark.sql.execution.arrow.maxRecordsPerBatch; default Spark's 10000)")
    args = parser.parse_args()

    os.environ["PYSPARK_PYTHON"] = sys.executable
    from pyspark.sql import functions as F

    import lumotext.spark as ls

    work = tempfile.mkdtemp(prefix="lumotext-spark-bench-")
    try:
        corpus = os.path.join(work, "corpus.txt")
        size = write_corpus(corpus, args.files, args.mb)
        mb = size / 1e6
        partitions = args.partitions or 4 * args.cores
        spark = local_session(args.cores, size, partitions)
        if args.arrow_batch:
            spark.conf.set("spark.sql.execution.arrow.maxRecordsPerBatch", str(args.arrow_batch))
        cli = [sys.executable, "-m", "lumotext"]
        threads = ["--threads", str(args.cores)]

        def cli_cut(threads: List[str] = threads) -> None:
            with open(os.path.join(work, "cli-cut.txt"), "wb") as out:
                subprocess.run(cli + ["cut", "-f", corpus] + threads, stdout=out, check=True)

        def cli_cut_one_thread() -> None:
            cli_cut(["--threads", "1"])

        def cli_fit() -> None:
            subprocess.run(cli + ["bm25", "fit", "-o", os.path.join(work, "cli.json"), corpus]
                           + threads, stdout=subprocess.DEVNULL, check=True)

        def lines():
            return spark.read.text(corpus).withColumnRenamed("value", "text")

        def spark_cut() -> None:
            # Written out as the command writes: the words of a line joined
            # by spaces, one line per input line.
            out = os.path.join(work, "spark-cut")
            shutil.rmtree(out, ignore_errors=True)
            words = ls.cut(lines(), "text", "words")
            words.select(F.array_join("words", " ")).write.text(out)

        def spark_copy() -> None:
            # The text read and written back uncut: what Spark itself spends
            # on the cut job's input and output.
            out = os.path.join(work, "spark-copy")
            shutil.rmtree(out, ignore_errors=True)
            lines().write.text(out)

        def spark_trip() -> None:
            # The text through the Python workers and back uncut, as the cut
            # hands it over: what any cut on mapInArrow spends besides its own.
            out = os.path.join(work, "spark-trip")
            shutil.rmtree(out, ignore_errors=True)
            lines().mapInArrow(lambda batches: batches, "text string").write.text(out)

        def spark_fit() -> None:
            words = ls.cut(lines(), "text", "words")
            ls.fit_bm25(words, "words").dump(os.path.join(work, "spark.json"))

        def spark_fit_words_back() -> None:
            # Another DataFrame than the cut's: its words come back from the
            # JVM to be trained, as a stored words column would.
            words = ls.cut(lines(), "text", "words").select("words")
            ls.fit_bm25(words, "words").dump(os.path.join(work, "spark-back.json"))

        jobs: Dict[str, Callable[[], None]] = {
            "cli cut": cli_cut, "spark cut": spark_cut, "cli fit": cli_fit,
            "spark copy": spark_copy, "spark trip": spark_trip, "spark fit": spark_fit,
            "spark fit words back": spark_fit_words_back,
            "cli cut 1 thread": cli_cut_one_thread}
        spark_fit()  # the first job starts the Python workers and loads the data
        times: Dict[str, List[float]] = {name: [] for name in jobs}
        for rep in range(args.reps):
            for name, job in jobs.items():
                times[name].append(timed(job))
                print(f"  rep {rep + 1} {name}: {times[name][-1]:.2f} s", file=sys.stderr)
        partitions = lines().rdd.getNumPartitions()
        spark.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"mb": mb, "cores": args.cores, "partitions": partitions, "seconds": times}, f)

    def spread(values: List[float]) -> str:
        return f"{min(values):.2f}-{max(values):.2f}"

    batch = f", {args.arrow_batch} rows per Arrow batch" if args.arrow_batch else ""
    print(f"corpus {mb:.0f} MB, {args.cores} cores, {partitions} Spark partitions{batch}, "
          f"{args.reps} repetitions; medians (spread); load average at the end "
          + " ".join(f"{load:.1f}" for load in os.getloadavg()))
    print(f"{'job':10} {'CLI s':>8} {'Spark s':>8} {'CLI MB/s/core':>14} "
          f"{'Spark MB/s/core':>16} {'Spark/CLI time':>15}")
    for job in ("cut", "fit"):
        cli_t, spark_t = times[f"cli {job}"], times[f"spark {job}"]
        ratios = [s / c for s, c in zip(spark_t, cli_t)]
        per_core = lambda t: mb / t / args.cores  # noqa: E731
        print(f"{job:10} {statistics.median(cli_t):8.2f} {statistics.median(spark_t):8.2f} "
              f"{per_core(statistics.median(cli_t)):14.2f} "
              f"{per_core(statistics.median(spark_t)):16.2f} "
              f"{statistics.median(ratios):9.2f} ({spread(ratios)})")
    back = [w / c for w, c in zip(times["spark fit words back"], times["cli fit"])]
    print(f"{'fit, words back from the JVM':29} {statistics.median(times['spark fit words back']):.2f} s, "
          f"Spark/CLI time {statistics.median(back):.2f} ({spread(back)})")
    copy = [w / c for w, c in zip(times["spark copy"], times["cli cut"])]
    print(f"{'copy, the text read and written back uncut':29} "
          f"{statistics.median(times['spark copy']):.2f} s, "
          f"Spark/CLI cut time {statistics.median(copy):.2f} ({spread(copy)})")
    trip = [w / c for w, c in zip(times["spark trip"], times["cli cut"])]
    print(f"{'trip, the text through Python and back uncut':29} "
          f"{statistics.median(times['spark trip']):.2f} s, "
          f"Spark/CLI cut time {statistics.median(trip):.2f} ({spread(trip)})")
    one, spark_cut_t = times["cli cut 1 thread"], times["spark cut"]
    shares = [(mb / s / args.cores) / (mb / o) for s, o in zip(spark_cut_t, one)]
    print(f"cut: the command on 1 thread {mb / statistics.median(one):.2f} MB/s; Spark per core "
          f"{statistics.median(shares):.2f} ({min(shares):.2f}-{max(shares):.2f}) of that")


if __name__ == "__main__":
    main()
