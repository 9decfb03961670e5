#!/usr/bin/env bash
# Builds libSorvik and the example client that edits a page, then runs it:
# the first page of the input (a real PDF of the shared corpus by default)
# gets a line of text and an orange band, loses its first image, and the
# document is saved as the output (by default a file in /tmp named after
# the input), which the client reads back and prints.
#   ./scripts/run-edit-example.sh [in.pdf [out.pdf [text]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vorn_edit
in=${1:-$root/../shared/corpus/pdf/real/ruby-prawn-doc/manual.pdf}
out=${2:-${TMPDIR:-/tmp}/$(basename "$in" .pdf)-edited.pdf}
if [ "$#" -ge 3 ]; then
  "$build/examples/vorn_edit" "$in" "$out" "$3"
else
  "$build/examples/vorn_edit" "$in" "$out"
fi
