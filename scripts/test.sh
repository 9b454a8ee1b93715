#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build. ctest is the runner.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Debian's own tools first: version-manager shims (python3 through pyenv) start seconds slower,
# which peers started by the tests cannot afford under a full parallel run.
export PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH"
jobs=$(nproc)
bash scripts/check-format.sh
python3 scripts/check-includes.py

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

echo "== normal build =="
run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== main job =="
bash scripts/demo.sh
if ls fuzz/*.cmake >/dev/null 2>&1; then
  echo "== fuzz targets (brief runs) =="
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DSTELLWICK_FUZZ=ON -DBUILD_TESTING=OFF -DSTELLWICK_BENCH=OFF
  cmake --build build/fuzz -j "$jobs"
  bash fuzz/run-all.sh build/fuzz
fi
# Last, so that the run ends on ctest's summary.
# GCC 12's leak checker guesses where a library's dynamic thread storage lies from a header that
# glibc stopped writing in 2.25; a block that happens to sit 16 bytes into a page is read as a
# bogus range, and the checker crashes at exit. Those blocks come from malloc now and are found
# through the thread's own pointers, so the guess is turned off.
echo "== sanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DSTELLWICK_SANITIZE=ON -DSTELLWICK_BENCH=OFF
