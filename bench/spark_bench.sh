#!/usr/bin/env bash
# Spark against one machine: lumotext.spark on Spark local[N] against the
# lumotext command with --threads N, on the same corpus (bench/spark_bench.py).
#
#   bench/spark_bench.sh                 200 MB of the treebank's raw text
#   bench/spark_bench.sh --mb 1000       1 GB
#   bench/spark_bench.sh my.txt --reps 5 your own text, repeated to --mb
#   bench/spark_bench.sh --help          every option
#   SPARK_BENCH=spark_encoder_bench bench/spark_bench.sh   SparseEncoder on Spark
#                                        against one process (bench/spark_encoder_bench.py)
#
# The package and PySpark are installed into a virtual environment of the
# benchmark's own, build/spark-bench-venv; Spark needs Java 17 or later
# (Debian: openjdk-17-jre-headless), installed here with apt-get when root.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
want_java
has_java_17 || { echo "spark_bench: no Java 17 or later" >&2; exit 1; }

# shellcheck source=bench/venv.sh
. "$root/bench/venv.sh"
bench_venv spark-bench

echo "== building and installing pylumotext and PySpark into build/spark-bench-venv"
pip install -q "scikit-build-core>=0.10" "pybind11>=2.12" tqdm \
  "pyspark>=3.5" "pyarrow>=11" "pandas>=1.5,<3" >>"$log" 2>&1 || install_failed
install_package

exec "$venv/bin/python" "bench/${SPARK_BENCH:-spark_bench}.py" "$@"
