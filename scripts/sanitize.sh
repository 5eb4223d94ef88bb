#!/usr/bin/env bash
# Sanitizer runs:
#   1. the C++ unit tests built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (leak checking on);
#   2. the extension built with the same sanitizers, installed into a
#      private virtual environment and exercised by the Python tests, the
#      sanitizer runtime preloaded into the interpreter;
#   3. the concurrency tests built with ThreadSanitizer.
# Every sanitizer report goes to a log file; any report fails the run, even
# one from a child process whose failure a test expected.
#
#   scripts/sanitize.sh                 all three
#   scripts/sanitize.sh asan tsan       some of them (asan, python, tsan)
#   BUILD_DIR=build/mine scripts/sanitize.sh
#   CMAKE_ARGS=-DLUMOTEXT_WERROR=ON scripts/sanitize.sh    more CMake arguments
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build/sanitize}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
python=${PYTHON:-python3}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(asan python tsan)

# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
require_cxx_test_tools

reports="$build/reports"
rm -rf "$reports"
mkdir -p "$reports"

# Fails when any sanitizer wrote a report under $reports/$1.
check_reports() {
  local found
  found=$(find "$reports" -type f -name "$1.*" 2>/dev/null | sort)
  if [ -n "$found" ]; then
    echo "sanitizer reports:" >&2
    for f in $found; do
      echo "---- $f" >&2
      cat "$f" >&2
    done
    exit 1
  fi
}

common_ubsan="print_stacktrace=1:halt_on_error=1"
# GCC's -Wmaybe-uninitialized misfires inside std::regex and std::function
# under the sanitizers' instrumentation.
quiet_flags="-Wno-maybe-uninitialized"

elapsed() { echo "   ($(( $(date +%s) - $1 )) s)"; }

for part in "${parts[@]}"; do
  start=$(date +%s)
  case "$part" in
    asan)
      echo "== C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
      cmake -S . -B "$build/asan" -DLUMOTEXT_BUILD_TESTS=ON -DLUMOTEXT_BUILD_PYTHON=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMOTEXT_SANITIZE=address,undefined \
        -DCMAKE_CXX_FLAGS="$quiet_flags" ${CMAKE_ARGS:-} >/dev/null
      cmake --build "$build/asan" -j "$jobs"
      ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan" \
      UBSAN_OPTIONS="$common_ubsan:log_path=$reports/asan" \
        ctest --test-dir "$build/asan" --output-on-failure -j "$jobs"
      check_reports asan
      ;;
    python)
      echo "== Python tests against the extension under AddressSanitizer and UndefinedBehaviorSanitizer"
      venv="$build/venv-asan"
      [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
      "$venv/bin/python" -m pip install -q --upgrade pip >/dev/null
      # pyarrow: the Arrow paths of the batch calls are tested too.
      "$venv/bin/python" -m pip install -q "scikit-build-core>=0.10" "pybind11>=2.12" pytest tqdm "numpy>=1.21" scipy \
        "pyarrow>=14"
      "$venv/bin/python" -m pip install -q --no-build-isolation --force-reinstall --no-deps \
        -C build-dir="$build/wheel-asan" -C cmake.build-type=RelWithDebInfo \
        -C cmake.define.LUMOTEXT_SANITIZE=address,undefined ".[test]"
      # The interpreter itself is not instrumented: the runtime must be the
      # first library loaded, and its leak report would only list the
      # interpreter's own allocations that it never frees at exit. The C++
      # runtime is preloaded too, so that the runtime's exception interceptor
      # finds the real __cxa_throw (the interpreter does not link it).
      asan_runtime=$(g++ -print-file-name=libasan.so)
      cxx_runtime=$(g++ -print-file-name=libstdc++.so)
      for lib in "$asan_runtime" "$cxx_runtime"; do
        [ -f "$lib" ] || { echo "no runtime library at $lib" >&2; exit 1; }
      done
      (
        cd "$build"
        LD_PRELOAD="$asan_runtime $cxx_runtime" \
        LUMOTEXT_SANITIZED=address \
        ASAN_OPTIONS="detect_leaks=0:log_path=$reports/python" \
        UBSAN_OPTIONS="$common_ubsan:log_path=$reports/python" \
          "$venv/bin/python" -m pytest -q -c "$root/pyproject.toml" --rootdir "$root" \
          "$root/tests/python" -p no:cacheprovider
      )
      check_reports python
      ;;
    tsan)
      echo "== concurrency tests under ThreadSanitizer"
      cmake -S . -B "$build/tsan" -DLUMOTEXT_BUILD_TESTS=ON -DLUMOTEXT_BUILD_PYTHON=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMOTEXT_SANITIZE=thread \
        -DCMAKE_CXX_FLAGS="$quiet_flags" ${CMAKE_ARGS:-} >/dev/null
      cmake --build "$build/tsan" -j "$jobs" --target concurrency_test shared_words_test batch_runner_test block_cache_test sparse_index_test dict_parse_test arrow_test
      for test in concurrency_test shared_words_test batch_runner_test block_cache_test sparse_index_test dict_parse_test arrow_test; do
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan" \
          "$build/tsan/$test"
      done
      check_reports tsan
      ;;
    *)
      echo "unknown part: $part (asan, python, tsan)" >&2
      exit 2
      ;;
  esac
  elapsed "$start"
done
