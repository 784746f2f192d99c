#!/usr/bin/env bash
# The test command: installs what is needed, builds, and runs every test
# inside the network sandbox, once in a normal build and once with
# AddressSanitizer + UndefinedBehaviorSanitizer, then the fuzzers briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh

jobs=$(nproc)
run_tests() {
    local dir=$1
    scripts/sandbox.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build

if [ "${KORV_SKIP_SANITIZE:-0}" != 1 ]; then
    scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORV_SANITIZE=ON -DKORV_BUILD_BENCH=OFF
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    run_tests build-asan
fi

if [ -x scripts/fuzz.sh ] && [ "${KORV_SKIP_FUZZ:-0}" != 1 ]; then
    scripts/fuzz.sh
fi
echo "all tests passed"
