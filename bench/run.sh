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

# Peers are installed once per version of the requirement files; a peer that
# failed is tried again on the next run.
stamp="$venv/.bench-requirements"
want=$(cat bench/requirements-build.txt bench/requirements.txt | sha256sum | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  echo "== installing the peers into build/bench-venv (log: build/bench/install.log)"
  pip install -q --upgrade pip >>"$log" 2>&1
  pip install -q -r bench/requirements-build.txt >>"$log" 2>&1
  failed=()
  while read -r req; do
    if ! pip install -q --no-build-isolation "$req" >>"$log" 2>&1; then
      failed+=("$req")
    fi
  done < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' bench/requirements.txt)
  if [ ${#failed[@]} -eq 0 ]; then
    echo "$want" >"$stamp"
  else
    echo "== could not install: ${failed[*]} (they are reported as missing)"
  fi
fi

echo "== building and installing pylumotext into build/bench-venv"
install_package

exec "$venv/bin/python" bench/bench.py "$@"
