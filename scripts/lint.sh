#!/usr/bin/env bash
# Checks the code against the style configurations of the repository:
# ruff (ruff.toml) on every Python file, clang-format (.clang-format) on the
# C++ files listed below. The tools go into a virtual environment of their
# own, at pinned versions, so that every machine judges alike.
#
#   scripts/lint.sh
#   BUILD_DIR=build/mine scripts/lint.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build/lint}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
python=${PYTHON:-python3}

# The C++ files already in the clang-format style; a file joins the list
# once it has been formatted (clang-format -i FILE).
formatted=(
  csrc/pybind/bind_errors.cc
  csrc/pybind/bind_errors.h
  csrc/pybind/bind_bm25/bind_bm25_model.cc
  csrc/pybind/bind_bm25/bind_bm25_model.h
  tests/cpp/file_open_error_test.cc
  csrc/tokenizer/jieba/DataImage.hpp
  csrc/tokenizer/jieba/ImageIO.hpp
  tests/cpp/data_image_test.cc
  tools/write_data_image.cc
  fuzz/data_image_fuzzer.cc
)

venv="$build/venv"
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q "ruff==0.17.8" "clang-format==23.1.8"

echo "== ruff"
"$venv/bin/ruff" check .
echo "== clang-format (${#formatted[@]} files)"
"$venv/bin/clang-format" --dry-run --Werror "${formatted[@]}"
