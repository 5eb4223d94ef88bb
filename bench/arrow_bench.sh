#!/usr/bin/env bash
# cut_batch with Arrow output against the list form (bench/arrow_bench.py).
#
#   bench/arrow_bench.sh                     32 MB of the treebank's raw text
#   bench/arrow_bench.sh --threads 1,8,15 --mb 64 --reps 7
#
# The package and pyarrow are installed into a virtual environment of the
# benchmark's own, build/arrow-bench-venv.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=bench/venv.sh
. "$root/bench/venv.sh"
bench_venv arrow-bench

echo "== building and installing pylumotext and pyarrow into build/arrow-bench-venv"
pip install -q "scikit-build-core>=0.10" "pybind11>=2.12" "numpy>=1.21" "pyarrow>=14" \
  >>"$log" 2>&1 || install_failed
install_package

exec "$venv/bin/python" bench/arrow_bench.py "$@"
