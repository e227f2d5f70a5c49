#!/usr/bin/env bash
# The main job: builds the library and runs the example program, which builds a collection of
# named objects and value objects, stores it to a record, loads it back and tells what it did.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tsl-demo
./build/examples/tsl-demo
