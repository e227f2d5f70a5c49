#!/usr/bin/env bash
# Builds the library, its tools and tests in ./build and runs the whole test suite. Missing Debian
# build packages are installed first. TESSALINE_WERROR=ON treats compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install_packages.sh cmake ninja-build g++ libsqlite3-dev libgtest-dev libgmock-dev \
    libsystemd-dev pkg-config scdoc systemd locales libcurl4-openssl-dev clamav-daemon clamav
# Listing the tests runs the test programs; keep them off the user's own emulated machine.
export TESSALINE_ROOT="${TESSALINE_ROOT:-$PWD/build/test-root}"
mkdir -p "$TESSALINE_ROOT"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSALINE_WERROR="${TESSALINE_WERROR:-OFF}" >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
