#!/usr/bin/env bash
# Installs what is missing, then builds and runs the tests three times: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build and a ThreadSanitizer build; clang-tidy reads
# the normal build's sources. ctest is the runner.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Debian's own tools first: version-manager shims (python3 through pyenv) start seconds slower,
# which peers started by the tests cannot afford under a full parallel run.
export PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH"
jobs=$(nproc)
bash scripts/check-format.sh
python3 scripts/check-includes.py

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}
run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "$@"
}

echo "== normal build =="
build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build/release
echo "== clang-tidy =="
bash scripts/check-tidy.sh build/release
echo "== main job =="
bash scripts/demo.sh
if ls fuzz/*.cmake >/dev/null 2>&1; then
  echo "== fuzz targets (brief runs) =="
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DSTELLWICK_FUZZ=ON -DBUILD_TESTING=OFF -DSTELLWICK_BENCH=OFF
  cmake --build build/fuzz -j "$jobs"
  bash fuzz/run-all.sh build/fuzz
fi
# The rooms whose threads share state: the service, the engine and what they stand on, built and
# tested alone. The desktop programs (and the service's stand-alone window) stay out: Qt's threads
# run code built without the sanitizer, whose accesses it cannot see. So do the integration and
# script tests (the same code, driven from outside).
echo "== thread sanitizer build =="
tsan_rooms=(platform messages common ocspext engine service provider)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTELLWICK_SANITIZE_THREAD=ON -DSTELLWICK_BENCH=OFF
tsan_targets=()
for room in "${tsan_rooms[@]}"; do tsan_targets+=("tests/$room/all"); done
cmake --build build/tsan -j "$jobs" --target "${tsan_targets[@]}"
# Left out here, run by the other two stages: a test that counts the process's threads (the
# sanitizer starts one of its own beside the first thread a program makes). Address-space
# randomisation is off for the run: GCC 12's sanitizer cannot place its shadow memory where a
# kernel randomises mappings with more bits than it expects.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-suppressions.txt \
  setarch "$(uname -m)" -R \
  ctest --test-dir build/tsan -j "$jobs" --output-on-failure --timeout 600 \
  -L "^($(IFS='|'; echo "${tsan_rooms[*]}"))\$" \
  -E '^PipeHostTest\.ConnectionsServedAtOnceLeaveNoThreadBehindAfterStop$'
# Last, so that the run ends on ctest's summary.
# GCC 12's leak checker guesses where a library's dynamic thread storage lies from a header that
# glibc stopped writing in 2.25; a block that happens to sit 16 bytes into a page is read as a
# bogus range, and the checker crashes at exit. Those blocks come from malloc now and are found
# through the thread's own pointers, so the guess is turned off.
echo "== sanitizer build =="
build build/asan -DCMAKE_BUILD_TYPE=Debug -DSTELLWICK_SANITIZE=ON -DSTELLWICK_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build/asan
