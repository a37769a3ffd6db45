#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the example client of
# examples/api against the installed library twice, with find_package and
# with pkg-config; both print the same rows, and those are the rows the
# binary gives for the same table. Usage: library_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/normscan/normscan.hpp"
test -f "$prefix/lib/libnormscan.a"
# The shared library carries its version in its SONAME.
soname=$(objdump -p "$prefix/lib/libnormscan.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libnormscan.so.0.9" ] || { echo "SONAME $soname"; exit 1; }
# No header of the engine is installed: the public ones include only each other.
if grep -h '#include "' "$prefix"/include/normscan/*.hpp; then exit 1; fi

cmake -S "$source/examples/api" -B "$scratch/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/with-cmake" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$scratch/with-cmake/best_normalisers" >"$scratch/cmake.out"

flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs normscan)
# shellcheck disable=SC2086
c++ "$source/examples/api/main.cpp" $flags -o "$scratch/with-pkg-config"
LD_LIBRARY_PATH="$prefix/lib" "$scratch/with-pkg-config" >"$scratch/pkg-config.out"
cmp "$scratch/cmake.out" "$scratch/pkg-config.out"
cat "$scratch/cmake.out"
grep -q "6 genes kept of 7" "$scratch/cmake.out"

# The binary on the same table: k, rank, genes and stability of each row
# (TSV writes every digit; the client prints six, as the stream does).
rows() {
  awk -v measure="$1" '
    /^[a-zA-Z]/ { inside = ($1 == measure); next }
    inside { k = substr($1, 3); rank = $2; value = $NF; $1 = ""; $2 = ""; $NF = "";
             sub(/^ +/, ""); sub(/ +$/, ""); print k "\t" rank "\t" $0 "\t" value }' "$scratch/cmake.out"
}
for measure in geNorm NormFinder; do
  command=$(echo "$measure" | tr 'A-Z' 'a-z')
  groups=()
  [ "$command" = normfinder ] && groups=(--groups 00001111)
  "$build/normscan" "$command" "$source/examples/api/ct.tsv" "${groups[@]}" -k 1-2 --top 5 \
    --quiet --format tsv | awk -F'\t' 'NR > 1 { printf "%s\t%s\t%s\t%g\n", $1, $2, $3, $4 }' >"$scratch/binary"
  rows "$measure" >"$scratch/library"
  [ "$(wc -l <"$scratch/binary")" -eq 10 ]
  diff "$scratch/binary" "$scratch/library"
done
