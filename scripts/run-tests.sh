#!/usr/bin/env bash
# Builds libSorvik and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite; then, in a build
# of its own, runs the tests that use threads under ThreadSanitizer.
# Arguments go to the first ctest (and skip the second run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/sanitize"
jobs=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSORVIK_SANITIZE=ON -DSORVIK_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@")
(($#)) && exit 0

threaded='^(Client|AtomLifecycle|AtomTable|AtomThreads|CryptoRandomTest|ErrorMessagesTest|ExceptionsTest|HFTRace|HFTTest'
threaded+='|Lifecycle|NumbersTest|NumbersDigitsTest|ObjectBases|RamFileSysSpillTest|ReentrantLock|SmallBlock|StmRegistry)'
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=Debug -DSORVIK_TSAN=ON -DSORVIK_BUILD_TESTS=ON >/dev/null
cmake --build "$tsan" -j "$jobs"
cd "$tsan"
TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" -R "$threaded"
