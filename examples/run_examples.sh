#!/usr/bin/env bash
# Builds the examples as a program outside the tree would (against the installed package) and runs
# each against the reference service on a throwaway machine root.
#
# Usage: run_examples.sh BUILD-DIR WORK-DIR [CXX]
#   BUILD-DIR  the tree's build folder (installed from; its tools/tsl-ccservice is the service)
#   WORK-DIR   a folder of its own; it is emptied first
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
cxx=${3:-c++}
examples=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$examples" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/build" >/dev/null

export TESSALINE_ROOT="$work/root"
mkdir -p "$TESSALINE_ROOT"
service_pid=""
cleanup() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill -TERM "$service_pid"
        wait "$service_pid" || true
    fi
}
trap cleanup EXIT
"$build/tools/tsl-ccservice" --task-time 600 --step-time 50 --log "$work/service.log" &
service_pid=$!
# With nothing listening a connect fails at once, so wait (at most 10 s) for the service's socket.
for _ in $(seq 100); do
    [ -S "$TESSALINE_ROOT/ipc/IPCSERVER_CCSERVICE" ] && break
    kill -0 "$service_pid" || { echo "the service did not start"; exit 1; }
    sleep 0.1
done

run() {
    echo "\$ $*"
    "$@"
}
run "$work/build/tsl-demo"
run "$work/build/tsl-example-settings"
run "$work/build/tsl-example-scan"
echo "a harmless sample" >"$work/sample.txt"
run "$work/build/tsl-example-quarantine" "$work/sample.txt"
[ "$(cat "$work/sample.txt")" = "a harmless sample" ]
run "$work/build/tsl-example-folders" "$work/folders.log"
echo "all examples ran"
