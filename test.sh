#!/usr/bin/env bash
# Builds and runs every test: the format check, the layer check, the plain
# build (with the benchmarks compiled, not run), the Python package and its
# tests in a fresh virtual environment, the AddressSanitizer +
# UndefinedBehaviorSanitizer build, the MPI build (its cluster tests run
# under mpirun), the fuzz targets (clang++ and libFuzzer: every corpus
# replayed once, and with CI=true each target fuzzed for 30 s), and the CUDA
# build where nvcc is installed.
# Usage: bash test.sh
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

# What the builds and tests need, from Debian's packages, installed when
# missing: the compilers and CMake, GoogleTest, CLI11, groff and man-db (the
# man page rendered), dpkg-dev and lintian (the package), Chromium, Python
# and poppler-utils (the report's browser test and its printed pages),
# OpenMPI (the MPI build), OpenBLAS (a benchmark), clang with its libFuzzer
# runtime and OpenMP (the fuzz targets), venv and the headers of Python (the
# Python package), libzip and expat (RDML files), OpenSSL's libcrypto (the
# SHA-256 of the input files), cpp-httplib and chromium-driver (`normscan
# serve` and its page's browser test), R with Rcpp, jsonlite, testthat and
# SummarizedExperiment (the R package).
packages=(cmake g++ clang-format libgtest-dev libcli11-dev groff-base man-db dpkg-dev lintian
  chromium poppler-utils python3 libopenmpi-dev openmpi-bin libopenblas-dev libopenblas-serial-dev clang libclang-rt-dev
  libomp-dev
  python3-venv python3-dev libzip-dev libexpat1-dev libssl-dev libcpp-httplib-dev chromium-driver
  r-base-dev r-cran-rcpp r-cran-jsonlite r-cran-testthat r-bioc-summarizedexperiment)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
echo "== format check"
git ls-files '*.cpp' '*.hpp' '*.cu' '*.cuh' | xargs clang-format --dry-run --Werror
echo "== layer check"
tools/check-layers

build_and_test() {
  local dir=$1
  shift
  echo "== $dir: $*"
  cmake -S . -B "$dir" -DNORMSCAN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

build_and_test build-test -DNORMSCAN_BENCH=ON

# The page of `normscan serve` in headless Chromium driven by WebDriver
# (selenium from PyPI in its own virtual environment); the screenshots stay
# in build-test/serve-screenshots.
echo "== the web page: selenium and chromium-driver"
rm -rf build-test/serve-venv
python3 -m venv build-test/serve-venv
build-test/serve-venv/bin/pip install -q selenium
build-test/serve-venv/bin/python tests/serve/page_test.py build-test/normscan examples \
  build-test/serve-screenshots

# The Python package, built once by pip (its build dependencies and the
# tests' from PyPI) into a fresh virtual environment, its values compared
# with the program just built.
echo "== python: pip install ./python[test] and pytest"
rm -rf build-python
python3 -m venv build-python/venv
CMAKE_BUILD_PARALLEL_LEVEL=$jobs build-python/venv/bin/pip install -q "./python[test]"
NORMSCAN_BINARY="$PWD/build-test/normscan" build-python/venv/bin/python -m pytest -q -p no:cacheprovider \
  python/tests
# RDML files written by rdmlpython (an independent implementation of the
# format, from PyPI, used by this test only) read back by the program.
echo "== RDML files written by rdmlpython"
build-python/venv/bin/pip install -q rdmlpython
build-python/venv/bin/python tests/wells/rdml_written_test.py "$PWD/build-test/normscan"

# The R package: its source package made by r/build.sh (the C++ core
# inside) and checked by R CMD check, its tests comparing the values with
# the program just built.
echo "== R: r/build.sh and R CMD check --no-manual"
rm -rf build-r
mkdir build-r
(cd build-r && sh ../r/build.sh >/dev/null &&
  MAKEFLAGS="-j$jobs" NOT_CRAN=true NORMSCAN_BINARY="$PWD/../build-test/normscan" \
    _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --no-build-vignettes normscan_*.tar.gz)
if grep -qE "^Status: .*(ERROR|WARNING)" build-r/normscan.Rcheck/00check.log; then
  echo "R CMD check reports an ERROR or a WARNING" >&2
  exit 1
fi

build_and_test build-asan -DNORMSCAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_and_test build-mpi -DNORMSCAN_MPI=ON

build_and_test build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DNORMSCAN_FUZZ=ON -DNORMSCAN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${CI:-}" = true ]; then
  echo "== fuzzing each target for 30 s"
  bash bench/fuzz --no-merge 30
fi

if command -v nvcc >/dev/null 2>&1 || [ -x /usr/local/cuda/bin/nvcc ]; then
  build_and_test build-cuda -DNORMSCAN_CUDA=ON
else
  echo "== skipping the CUDA build: nvcc is not installed"
fi
