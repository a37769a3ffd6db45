#!/usr/bin/env bash
# Installs the build into a scratch prefix, packs it as a .deb, unpacks the
# package into a scratch root and runs the installed binary on a bundled
# example; lintian checks the package.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR [library|binary]
# (library: the build made libnormscan, which the package must carry too)
set -euo pipefail
build=$1
source=$2
contents=${3:-library}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/normscan"
zcat "$scratch/prefix/share/man/man1/normscan.1.gz" | grep -q "^\.B normscan normfinder"

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
dpkg-deb --field "$deb" Depends | grep -q "libgomp1"
# lintian accepts the package: no error (its warnings are printed).
lintian --fail-on error "$deb" 2>&1 | { grep -v "running with root privileges" || true; }
listing=$(dpkg-deb --contents "$deb")
grep -q " ./usr/share/man/man1/normscan.1.gz$" <<<"$listing"
grep -q " ./usr/share/doc/normscan/copyright$" <<<"$listing"
# One package carries the binary and the library with its headers.
if [ "$contents" = library ]; then
  grep -q "include/normscan/study.hpp" <<<"$listing"
  grep -q "libnormscan.so.0.9" <<<"$listing"
fi
dpkg -x "$deb" "$scratch/root"
out=$("$scratch/root/usr/bin/normscan" normfinder "$source/examples/reference_genes_ct.csv" \
  --groups-file "$source/examples/reference_genes_groups.tsv" --top 3 --quiet)
echo "$out"
echo "$out" | head -n 1 | grep -q "^rank	gene	stability	intragroup	"
[ "$(echo "$out" | wc -l)" -eq 4 ]
"$scratch/root/usr/bin/normscan" --version | grep -q "^normscan "
