#!/usr/bin/env bash
# Builds the Debian packages (cmake/debian_packages.cmake) in a build folder of their own, for
# the /usr prefix with Debian's build flags, and checks them with lintian. The .deb files end up
# in that folder (default: build-deb). Usage: scripts/build_packages.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}

scripts/install_packages.sh cmake ninja-build g++ libsqlite3-dev libsystemd-dev libcurl4-openssl-dev \
    pkg-config scdoc \
    dpkg-dev file lintian

# Debian's hardening and optimisation flags, as a package build of the distribution uses them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" -DTESSALINE_BUILD_TESTS=OFF \
    -DTESSALINE_DEBIAN_PACKAGES=ON >/dev/null
cmake --build "$build" -j "${TESSALINE_JOBS:-$(nproc)}"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/*.deb

# Errors fail the build; the warnings kept are explained in the README ("Debian packages").
lintian --fail-on error "$build"/*.deb
