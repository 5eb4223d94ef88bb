"""SparseEncoder on Spark against one process: fitting and encoding the same
corpus through lumotext.spark on Spark local[N] and through the encoder's
own fit and encode_documents with threads=N.

Run by bench/spark_bench.sh (SPARK_BENCH=spark_encoder_bench), which builds
the package and PySpark into a virtual environment of their own. Each
repetition runs the four jobs one after another (in-process fit, Spark fit,
in-process encode, Spark encode), so that every ratio compares figures
measured side by side; the median and the spread of the ratios over the
repetitions are printed. Spark's vectors are written to the "noop" sink, so
that they are made but not stored; the in-process ones stay in memory.
MB = 10^6 bytes.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import sys
import tempfile
from typing import Callable, Dict, List

from spark_bench import local_session, timed, write_corpus


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*", help="text to repeat (default: the treebank)")
    parser.add_argument("--mb", type=float, default=50.0, help="corpus size (default 50)")
    parser.add_argument("--cores", type=int, default=4, help="N of local[N] and threads=N")
    parser.add_argument("--reps", type=int, default=3, help="repetitions (default 3)")
    parser.add_argument("--partitions", type=int, default=0,
                        help="Spark input partitions (default 4 per core)")
    args = parser.parse_args()

    os.environ["PYSPARK_PYTHON"] = sys.executable

    import lumotext
    import lumotext.spark as ls

    work = tempfile.mkdtemp(prefix="lumotext-spark-encoder-bench-")
    try:
        corpus = os.path.join(work, "corpus.txt")
        size = write_corpus(corpus, args.files, args.mb)
        mb = size / 1e6
        with open(corpus, encoding="utf-8") as f:
            texts = f.read().splitlines()
        partitions = args.partitions or 4 * args.cores
        spark = local_session(args.cores, size, partitions)
        lines = spark.read.text(corpus).withColumnRenamed("value", "text")
        fitted: Dict[str, lumotext.SparseEncoder] = {}

        def local_fit() -> None:
            fitted["local"] = lumotext.SparseEncoder(ids="hash").fit(texts, threads=args.cores)

        def spark_fit() -> None:
            fitted["spark"] = ls.fit_sparse_encoder(lines, "text")

        def local_encode() -> None:
            fitted["local"].encode_documents(texts, threads=args.cores)

        def spark_encode() -> None:
            (ls.encode_sparse(lines, fitted["spark"], "text").write.format("noop")
             .mode("overwrite").save())

        jobs: Dict[str, Callable[[], None]] = {
            "local fit": local_fit, "spark fit": spark_fit,
            "local encode": local_encode, "spark encode": spark_encode}
        spark_fit()  # the first job starts the Python workers and loads the data
        times: Dict[str, List[float]] = {name: [] for name in jobs}
        for rep in range(args.reps):
            for name, job in jobs.items():
                times[name].append(timed(job))
                print(f"  rep {rep + 1} {name}: {times[name][-1]:.2f} s", file=sys.stderr)
        if fitted["spark"] != fitted["local"]:
            sys.exit("spark_encoder_bench: Spark's encoder differs from the in-process one")
        partitions = lines.rdd.getNumPartitions()
        spark.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"corpus {mb:.0f} MB ({len(texts)} lines), {args.cores} cores, {partitions} Spark "
          f"partitions, {args.reps} repetitions; medians (spread)")
    print(f"{'job':8} {'local s':>8} {'Spark s':>8} {'local MB/s':>11} {'Spark MB/s':>11} "
          f"{'Spark/local time':>17}")
    for job in ("fit", "encode"):
        local_t, spark_t = times[f"local {job}"], times[f"spark {job}"]
        ratios = [s / c for s, c in zip(spark_t, local_t)]
        print(f"{job:8} {statistics.median(local_t):8.2f} {statistics.median(spark_t):8.2f} "
              f"{mb / statistics.median(local_t):11.2f} {mb / statistics.median(spark_t):11.2f} "
              f"{statistics.median(ratios):9.2f} ({min(ratios):.2f}-{max(ratios):.2f})")


if __name__ == "__main__":
    main()
