#!/usr/bin/env bash
# The sparse index against bm25s's index and retrieve (bench/index_bench.py).
#
#   bench/index_bench.sh                      the CMRC 2018 dev paragraphs
#   bench/index_bench.sh --synthetic          10 M synthetic short documents
#   bench/index_bench.sh --help               every option
#
# The package, NumPy, SciPy and bm25s (the version of bench/requirements.txt)
# are installed into a virtual environment of the benchmark's own,
# build/index-bench-venv.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=bench/venv.sh
. "$root/bench/venv.sh"
bench_venv index-bench

echo "== building and installing pylumotext and bm25s into build/index-bench-venv"
pip install -q "scikit-build-core>=0.10" "pybind11>=2.12" "numpy>=1.21" scipy \
  "$(grep '^bm25s==' bench/requirements.txt)" >>"$log" 2>&1 || install_failed
install_package

exec "$venv/bin/python" bench/index_bench.py "$@"
