#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer and runs each for a bounded time, all at
# once, starting from the seed corpus in fuzz/corpus/<target>/. Inputs the
# fuzzer finds go to the build folder, never into the tree; a crashing
# input is kept there as <build>/artifacts/<target>-crash-... and fails the
# run.
#
#   scripts/fuzz.sh               60 seconds per target
#   scripts/fuzz.sh 10            a short smoke run
#   scripts/fuzz.sh 60 cut hmm    some targets only
#   BUILD_DIR=build/mine scripts/fuzz.sh
#   CMAKE_ARGS=-DLUMOTEXT_WERROR=ON scripts/fuzz.sh    more CMake arguments
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${BUILD_DIR:-build/fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(json_load bm25_load bm25_roundtrip bm25_state cut dict user_dict hmm keyword_dicts
    train_views word_spans line_writer sparse_index_load data_image)

# clang and its libFuzzer runtime (Debian: clang, libclang-rt-14-dev).
clangxx=""
for candidate in clang++ clang++-14; do
  if command -v "$candidate" >/dev/null; then clangxx=$candidate; break; fi
done
has_fuzzer_runtime() {
  [ -n "$clangxx" ] &&
    [ -f "$("$clangxx" -print-file-name=libclang_rt.fuzzer-x86_64.a)" ] ||
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1
}
if [ -z "$clangxx" ] || ! has_fuzzer_runtime; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "== installing clang libclang-rt-14-dev with apt-get"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
    for candidate in clang++ clang++-14; do
      if command -v "$candidate" >/dev/null; then clangxx=$candidate; break; fi
    done
  else
    echo "missing: clang with libFuzzer (Debian: apt-get install clang libclang-rt-14-dev)" >&2
    exit 1
  fi
fi
command -v cmake >/dev/null || { echo "missing: cmake" >&2; exit 1; }

echo "== building the fuzz targets with $clangxx"
cmake -S . -B "$build/cmake" -DCMAKE_CXX_COMPILER="$clangxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMOTEXT_BUILD_PYTHON=OFF \
  -DLUMOTEXT_BUILD_TESTS=OFF -DLUMOTEXT_BUILD_FUZZERS=ON \
  -DLUMOTEXT_SANITIZE=address,undefined ${CMAKE_ARGS:-} >/dev/null
# The default target is the engine library and the fuzz targets.
cmake --build "$build/cmake" -j "$jobs"

echo "== fuzzing ${targets[*]} for $seconds s each"
mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  # New inputs go to the first folder; the seeds are only read.
  "$build/cmake/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-14s %10s %10s %8s %8s %6s\n' target runs exec/s cov ft corpus
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$build/logs/$t.log"
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-14s %10s %10s %8s %8s %6s\n' "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  if [ "$status" != 0 ]; then
    failed=1
    echo "---- $t failed (exit $status); log: $log" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20 >&2 || true
  fi
done
exit $failed
