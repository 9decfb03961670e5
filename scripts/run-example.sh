#!/usr/bin/env bash
# Builds libSorvik and the example client, then runs the client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vorn_info
"$build/examples/vorn_info" "$@"
