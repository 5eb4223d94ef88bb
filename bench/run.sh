#!/usr/bin/env bash
# Benchmarks pylumotext against its peers and prints one table.
#
#   bench/run.sh [TEXT_FILE ...]       every figure (text: the treebank's raw
#                                      text in ../shared/data, or the files)
#   bench/run.sh --check-segmentation  compares the default data's segmentation
#                                      of the benchmark text with the stored
#                                      digest (bench/segmentation-digest.json)
#   bench/run.sh --store-segmentation-digest   records that digest
#   bench/run.sh --help                every option
#
# The peers (bench/requirements.txt) and the package itself are installed into
# a virtual environment of the benchmark's own, build/bench-venv; the package
# is rebuilt from the work tree on every run, in build/bench/wheel.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=bench/venv.sh
. "$root/bench/venv.sh"
bench_venv bench

install_peers

echo "== building and installing pylumotext into build/bench-venv"
install_package

exec "$venv/bin/python" bench/bench.py "$@"
