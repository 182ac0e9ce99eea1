#!/usr/bin/env bash
# Installs what is missing, builds the tree twice (plain, and with ASan/UBSan plus the
# libFuzzer targets under clang) and runs every test of both builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh

echo "== format check"
bash scripts/check-format.sh

jobs=$(nproc)
ctest_jobs=$(( jobs > 8 ? 8 : jobs ))

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$ctest_jobs"

echo "== sanitizer build (ASan, UBSan, fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVORA_SANITIZE=ON -DVORA_FUZZ=ON -DVORA_BENCH=OFF
cmake --build build-san -j "$jobs"
ctest --test-dir build-san --output-on-failure -j "$ctest_jobs"
