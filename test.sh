#!/usr/bin/env bash
# Builds the library, its tools and tests in ./build and runs the whole test suite.
# TESSALINE_WERROR=ON treats compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSALINE_WERROR="${TESSALINE_WERROR:-OFF}" >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
