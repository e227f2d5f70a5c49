#!/usr/bin/env bash
# Builds the examples as a program outside the tree would (against the installed package) and runs
# each against the reference service on a throwaway machine root.
#
# Usage: run_examples.sh BUILD-DIR WORK-DIR [CXX [GENERATOR]]
#   BUILD-DIR  the tree's build folder (installed from; its tools/tsl-ccservice is the service)
#   WORK-DIR   a folder of its own; it is emptied first
#   GENERATOR  the CMake generator for the examples' build (default Ninja: a minimal machine has
#              it and no make)
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
cxx=${3:-c++}
generator=${4:-Ninja}
examples=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$examples" -B "$work/build" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/build" >/dev/null

run() {
    echo "\$ $*"
    "$@"
}
# Runs an example that must fail: exit status 1 and one line on standard error naming the cause.
fails_with() {
    local cause=$1
    shift
    echo "\$ $*   (fails)"
    local status=0
    "$@" 2>"$work/stderr" || status=$?
    cat "$work/stderr"
    if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/stderr")" -ne 1 ] ||
        ! grep -q "$cause" "$work/stderr"; then
        echo "expected exit status 1 and one line with \"$cause\", got $status"
        exit 1
    fi
}

export TESSALINE_ROOT="$work/root"
mkdir -p "$TESSALINE_ROOT"
# Nothing listens yet: the programs that need the service say so.
for program in tsl-example-settings tsl-example-scan; do
    fails_with "no control-centre service" "$work/build/$program"
done
echo "a harmless sample" >"$work/sample.txt"
fails_with "no control-centre service" "$work/build/tsl-example-quarantine" "$work/sample.txt"

service_pid=""
cleanup() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill -TERM "$service_pid"
        wait "$service_pid" || true
    fi
}
trap cleanup EXIT
mkdir -p "$work/scope" "$work/outside"
# The service logs only into a folder no one else may write (a umask of 002 would leave it open to
# the group).
chmod go-w "$work"
"$build/tools/tsl-ccservice" --task-time 600 --step-time 50 --tasks-on-clock --quarantine-scope "$work/scope" \
    --log "$work/service.log" &
service_pid=$!
# With nothing listening a connect fails at once, so wait (at most 10 s) for the service's socket.
for _ in $(seq 100); do
    [ -S "$TESSALINE_ROOT/ipc/IPCSERVER_CCSERVICE" ] && break
    kill -0 "$service_pid" || { echo "the service did not start"; exit 1; }
    sleep 0.1
done

run "$work/build/tsl-demo"
run "$work/build/tsl-example-settings"
run "$work/build/tsl-example-scan"
echo "a harmless sample" >"$work/scope/sample.txt"
run "$work/build/tsl-example-quarantine" "$work/scope/sample.txt"
[ "$(cat "$work/scope/sample.txt")" = "a harmless sample" ]
# The service refuses a file outside its scope; the file stays where it is.
echo "out of reach" >"$work/outside/sample.txt"
fails_with "refused" "$work/build/tsl-example-quarantine" "$work/outside/sample.txt"
fails_with "not a regular file" "$work/build/tsl-example-quarantine" "$work/scope"
[ "$(cat "$work/outside/sample.txt")" = "out of reach" ]
run "$work/build/tsl-example-folders" "$work/folders.log"
echo "all examples ran"
