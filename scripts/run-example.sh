#!/usr/bin/env bash
# Builds libSorvik and the example client, then runs it on the PDF files
# named on the command line (a real PDF of the shared corpus by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vorn_info
# Without arguments the client opens a real PDF of the shared corpus.
if [ "$#" -eq 0 ]; then
  sample="$root/../shared/corpus/pdf/real/ruby-prawn-doc/manual.pdf"
  [ -f "$sample" ] && set -- "$sample"
fi
"$build/examples/vorn_info" "$@"
