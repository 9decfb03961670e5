#!/usr/bin/env bash
# Builds libSorvik and its tests with ThreadSanitizer (a build of its own:
# it cannot be combined with the address sanitizer) and runs the tests that
# use threads. Arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

threaded='^(Client|AtomLifecycle|AtomTable|AtomThreads|CryptoRandomTest|ErrorMessagesTest|ExceptionsTest|HFTRace|HFTTest'
threaded+='|Lifecycle|NumbersTest|NumbersDigitsTest|ObjectBases|ObjStmPacker|ObjStmPacking|ObjStmPipeSave|RamFileSysSpillTest'
threaded+='|ReentrantLock|SmallBlock|StmRegistry)'
build="$root/build/tsan"
jobs=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSORVIK_TSAN=ON -DSORVIK_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" -R "$threaded" "$@"
