#!/usr/bin/env bash
# Builds and runs every test: the format check, the layer check, the plain
# build (with the benchmarks compiled, not run), the AddressSanitizer +
# UndefinedBehaviorSanitizer build, the fuzz targets (clang++ and libFuzzer:
# every corpus replayed once, and with CI=true each target fuzzed for 30 s),
# and the CUDA build where nvcc is installed. Usage: bash test.sh
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

if ! command -v clang-format >/dev/null 2>&1; then
  apt-get update -qq && apt-get install -y -qq clang-format >/dev/null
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
build_and_test build-asan -DNORMSCAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

if ! command -v clang++ >/dev/null 2>&1 || ! dpkg -s libclang-rt-dev libomp-dev >/dev/null 2>&1; then
  apt-get update -qq && apt-get install -y -qq clang libclang-rt-dev libomp-dev >/dev/null
fi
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
