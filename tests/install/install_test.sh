#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, checks what lands there,
# then builds the example client against the installed copy twice, through
# pkg-config and as a CMake package, and runs both builds on a real PDF.
#
# Arguments: cmake, build tree, source tree, C compiler, library folder and
# header folder below the prefix, and the flags the example client is built
# with in this build tree (a sanitizer build's library needs its client
# built with the same sanitizers).
set -euo pipefail
cmake=$1 build=$2 source=$3 cc=$4 libdir=$5 includedir=$6 flags=$7
build=$(cd "$build" && pwd) source=$(cd "$source" && pwd)
read -r -a client_flags <<<"$flags"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

command -v pkg-config >/dev/null || skip "pkg-config not installed"
corpus=${SORVIK_CORPUS:-$source/../shared/corpus}
sample=$corpus/pdf/real/ruby-prawn-doc/manual.pdf
[ -f "$sample" ] || skip "no corpus PDF at $sample"

top=$(mktemp -d "${TMPDIR:-/tmp}/sorvik-install.XXXXXX")
trap 'rm -rf "$top"' EXIT
prefix=$top/prefix
work=$top/work
mkdir -p "$work"

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

# Exactly the shared object with its links, the public headers, the
# pkg-config file and the CMake package: nothing internal.
expected=$work/expected
{
  for header in "$source"/include/*.h; do echo "$includedir/sorvik/$(basename "$header")"; done
  printf '%s\n' "$libdir/libSorvik.so" "$libdir/libSorvik.so.11" "$libdir/libSorvik.so.11.0" \
    "$libdir/pkgconfig/sorvik.pc" "$libdir/cmake/Sorvik/SorvikConfig.cmake" \
    "$libdir/cmake/Sorvik/SorvikConfigVersion.cmake" "$libdir/cmake/Sorvik/SorvikTargets.cmake" \
    "$libdir/cmake/Sorvik/SorvikTargets-CONFIG.cmake"
} | LC_ALL=C sort >"$expected"
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||; s|SorvikTargets-[a-z]*\.cmake$|SorvikTargets-CONFIG.cmake|') |
  LC_ALL=C sort >"$work/installed"
diff -u "$expected" "$work/installed" || fail "installed files differ from the expected layout"

[ -f "$prefix/$libdir/libSorvik.so.11.0" ] && [ ! -L "$prefix/$libdir/libSorvik.so.11.0" ] ||
  fail "libSorvik.so.11.0 is not a regular file"
[ "$(readlink "$prefix/$libdir/libSorvik.so.11")" = libSorvik.so.11.0 ] || fail "libSorvik.so.11 link"
[ "$(readlink "$prefix/$libdir/libSorvik.so")" = libSorvik.so.11 ] || fail "libSorvik.so link"
if command -v readelf >/dev/null; then
  dynamic=$(readelf -d "$prefix/$libdir/libSorvik.so.11.0")
  grep -q 'SONAME.*\[libSorvik\.so\.11\]' <<<"$dynamic" || fail "SONAME"
fi

# The client's output must carry a page count that the page tree agrees
# with (and qpdf, where installed), and the library must shut down.
check_output() {
  local out=$1 count
  grep -q '^libSorvik terminated$' "$out" || { cat "$out"; fail "$2: no clean termination"; }
  count=$(sed -n 's|^  pages: \([0-9]*\)$|\1|p' "$out")
  [ -n "${count:-}" ] && [ "$count" -gt 0 ] || { cat "$out"; fail "$2: page count line"; }
  if command -v qpdf >/dev/null; then
    [ "$count" = "$(qpdf --show-npages "$sample")" ] || fail "$2: $count pages, qpdf counts $(qpdf --show-npages "$sample")"
  fi
  echo "$2: $count pages"
}

# 1. pkg-config, the way a C client builds by hand.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion sorvik)" = 11.0.0 ] || fail "pkg-config version $(pkg-config --modversion sorvik)"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs sorvik)"
"$cc" "${client_flags[@]}" -o "$work/vorn_info_pc" "$source/examples/vorn_info.c" "${pc_flags[@]}" ||
  fail "example client does not build with pkg-config"
loaded=$(LD_LIBRARY_PATH=$prefix/$libdir ldd "$work/vorn_info_pc")
grep -q "libSorvik\.so\.11 => $prefix/$libdir/" <<<"$loaded" ||
  fail "pkg-config build does not load the installed libSorvik"
status=0
LD_LIBRARY_PATH=$prefix/$libdir "$work/vorn_info_pc" "$sample" >"$work/pc.out" || status=$?
[ "$status" -eq 0 ] || { cat "$work/pc.out"; fail "pkg-config build exits with $status"; }
check_output "$work/pc.out" pkg-config

# 2. find_package(Sorvik) and the imported target, no extra include or
# library paths: the build tree's run path leads to the installed copy.
consumer=(-S "$source/tests/install/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc"
  -DCMAKE_C_FLAGS="$flags" -DSORVIK_EXAMPLE="$source/examples/vorn_info.c")
"$cmake" "${consumer[@]}" -B "$work/consumer" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "find_package configure"; }
grep -q "Sorvik package: $prefix/$libdir/cmake/Sorvik (version 11.0.0)" "$work/consumer.log" ||
  { cat "$work/consumer.log"; fail "find_package found another Sorvik"; }
"$cmake" --build "$work/consumer" >"$work/consumer-build.log" 2>&1 || { cat "$work/consumer-build.log"; fail "find_package build"; }
status=0
"$work/consumer/vorn_info" "$sample" >"$work/cmake.out" || status=$?
[ "$status" -eq 0 ] || { cat "$work/cmake.out"; fail "find_package build exits with $status"; }
check_output "$work/cmake.out" find_package

# A newer major version is not compatible.
if "$cmake" "${consumer[@]}" -B "$work/consumer12" -DSORVIK_WANTED_VERSION=12 >"$work/consumer12.log" 2>&1; then
  fail "find_package(Sorvik 12) accepted version 11"
fi
echo "install test passed"
