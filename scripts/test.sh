#!/usr/bin/env bash
# Builds the C++ unit tests and runs them with CTest, then installs the
# package into a private virtual environment and runs the Python tests
# against that installed copy.
#
#   scripts/test.sh            everything
#   BUILD_DIR=build/mine scripts/test.sh    use another build folder
#   CMAKE_ARGS=-DLUMOTEXT_WERROR=ON scripts/test.sh    more CMake arguments
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build/test}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
python=${PYTHON:-python3}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
require_cxx_test_tools

echo "== C++ unit tests"
cmake -S . -B "$build/cpp" -DLUMOTEXT_BUILD_TESTS=ON -DLUMOTEXT_BUILD_PYTHON=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build/cpp" -j "$jobs"
ctest --test-dir "$build/cpp" --output-on-failure -j "$jobs"

echo "== C++ examples on the installed package"
rm -rf "$build/install"
cmake --install "$build/cpp" --prefix "$build/install" >/dev/null
cmake -S examples/cpp -B "$build/examples" -DCMAKE_PREFIX_PATH="$build/install" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$build/examples" -j "$jobs"

echo "== Python tests"
venv="$build/venv"
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip >/dev/null
"$venv/bin/python" -m pip install -q "scikit-build-core>=0.10" "pybind11>=2.12" pytest tqdm mypy "numpy>=1.21" scipy
# The Spark tests: what the "spark" extra of pyproject.toml installs, and Java.
"$venv/bin/python" -m pip install -q "pyspark>=3.5" "pyarrow>=14" "pandas>=1.5,<3"
want_java
# The store tests: what the "milvus" and "qdrant" extras install.  A machine
# where they do not install still runs the rest; those tests then skip.
"$venv/bin/python" -m pip install -q "pymilvus>=2.4" "milvus-lite>=2.4" "qdrant-client>=1.10" \
  || echo "test.sh: the vector store clients did not install; their tests skip" >&2
"$venv/bin/python" -m pip install -q --no-build-isolation --force-reinstall --no-deps \
  -C build-dir="$build/wheel" ".[test]"
# The example cutter gives the command line's words, with blanks beyond
# ASCII (an ideographic space, a no-break space) among the lines.
printf '我是中国人\n南京市长江大桥\n\n  x y \n我\343\200\200是\n a\302\240b \n%.0s' $(seq 300) >"$build/examples/lines.txt"
"$build/examples/corpus_cut" python/lumotext/data 4 <"$build/examples/lines.txt" >"$build/examples/cut.txt"
"$venv/bin/python" -m lumotext cut -f "$build/examples/lines.txt" | cmp - "$build/examples/cut.txt"
# The encoder takes the cutter's words, blank lines (empty documents) and all.
"$build/examples/bm25_encode" <"$build/examples/cut.txt" >"$build/examples/weights.txt"
[ "$(wc -l <"$build/examples/weights.txt")" = "$(wc -l <"$build/examples/cut.txt")" ]
# Run from outside the tree so that only the installed copy can be imported.
cd "$build"
"$venv/bin/python" -m pytest -c "$root/pyproject.toml" --rootdir "$root" "$root/tests/python" "$@"

echo "== Typing: the stub against the module, a user's script under mypy --strict"
export MYPY_CACHE_DIR="$build/mypy-cache"
"$venv/bin/python" -m mypy.stubtest pylumotext --allowlist "$root/tests/typing/stubtest-allowlist.txt"
"$venv/bin/python" -m mypy --strict "$root/tests/typing/usage.py"
