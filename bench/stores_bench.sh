#!/usr/bin/env bash
# Milvus Lite against Qdrant's local mode through lumotext.stores, on the
# same vectors (bench/stores_bench.py).
#
#   bench/stores_bench.sh                      10,000 documents, 500 queries
#   bench/stores_bench.sh --docs 20000 --reps 5
#   bench/stores_bench.sh --help               every option
#
# The package and the two clients are installed into a virtual environment
# of the benchmark's own, build/stores-bench-venv.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=bench/venv.sh
. "$root/bench/venv.sh"
bench_venv stores-bench

echo "== building and installing pylumotext and the store clients into build/stores-bench-venv"
pip install -q "scikit-build-core>=0.10" "pybind11>=2.12" "numpy>=1.21" \
  "pymilvus>=2.4" "milvus-lite>=2.4" "qdrant-client>=1.10" >>"$log" 2>&1 || install_failed
install_package

exec "$venv/bin/python" bench/stores_bench.py "$@"
