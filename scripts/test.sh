#!/usr/bin/env bash
# Installs what is missing, builds the tree three times (plain; ASan/UBSan plus the libFuzzer
# targets under clang; ThreadSanitizer under clang) and runs every test of each build.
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

echo "== thread sanitizer build"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORA_TSAN=ON -DVORA_BENCH=OFF
cmake --build build-tsan -j "$jobs"
# Left out: display_test_wall reads the screens of two display nodes after fixed waits, which
# the sanitizer's slowdown of the nodes and an application overruns beside other tests (alone
# it takes about two minutes and has failed as well); the plain and ASan runs keep it.
ctest --test-dir build-tsan --output-on-failure -j "$ctest_jobs" -E '^display_test_wall$'
