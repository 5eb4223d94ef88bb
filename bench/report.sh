#!/usr/bin/env bash
# One benchmark run for the figures page (bench/report.py): the figures the
# README's tables show, docs/figures.md and docs/img/thread-scaling.svg.
#
#   bench/report.sh            the full run (about 5 minutes on 15 cores)
#   bench/report.sh --quick    one repetition on small inputs, written to
#                              build/report/ instead of docs/
#
# Runs in the benchmark's virtual environment, build/bench-venv (the peers,
# pyarrow and matplotlib of bench/requirements.txt); the Spark figures come
# from bench/spark_bench.sh, in a virtual environment of its own.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=bench/venv.sh
. "$root/bench/venv.sh"
bench_venv bench
install_peers

echo "== building and installing pylumotext into build/bench-venv"
install_package

exec "$venv/bin/python" bench/report.py "$@"
