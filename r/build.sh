#!/bin/sh
# Makes the source package normscan_VERSION.tar.gz in the current folder:
# r/normscan with the C++ core copied into its src/core (R CMD build copies
# only the package's folder), so it installs without the repository.
# Usage: sh r/build.sh   (R CMD check --no-manual normscan_*.tar.gz checks it)
set -e
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$here/normscan" "$work/normscan"
(cd "$work/normscan" && sh ./cleanup && rm -f src/*.o src/*.so)
sh "$here/normscan/tools/copy-core" "$repo" "$work/normscan/src/core"
R CMD build --no-build-vignettes "$work/normscan"
