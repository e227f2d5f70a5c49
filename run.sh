#!/usr/bin/env bash
# The main job: builds the library and its tools, starts the reference service (tsl-ccservice)
# on a throwaway machine root, runs a short session through tslctl (settings sent and read back,
# a task started and followed to its end, a file quarantined and restored), and stops the
# service again. Missing Debian build packages are installed first.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install_packages.sh cmake ninja-build g++ libsqlite3-dev libgtest-dev libgmock-dev \
    libsystemd-dev pkg-config scdoc libcurl4-openssl-dev clamav-daemon clamav

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tsl-ccservice tslctl

root=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-run-XXXXXX")
service_pid=""
cleanup() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill -TERM "$service_pid"
        wait "$service_pid" || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT

tslctl() {
    echo
    echo "\$ tslctl $*"
    ./build/tools/tslctl --root "$root" "$@"
}

echo
echo "\$ tsl-ccservice --root $root --task-time 1500 --tasks-on-clock &"
./build/tools/tsl-ccservice --root "$root" --task-time 1500 --tasks-on-clock --log "$root/service.log" &
service_pid=$!

# The service may take a moment to listen: the first call waits for it.
tslctl --wait 10 connect
tslctl status
tslctl settings set rtp Level=3 'ExcludeList=["C:\\Temp"]'
tslctl settings get rtp
tslctl task start full-scan
sleep 0.5
tslctl task state full-scan
tslctl task wait full-scan

mkdir -p "$root/drive_c/Samples"
echo "a harmless sample file" >"$root/drive_c/Samples/sample.txt"
tslctl quarantine add 'C:\Samples\sample.txt'
tslctl quarantine list
tslctl quarantine restore 'C:\Samples\sample.txt'
echo "C:\\Samples\\sample.txt is back: $(cat "$root/drive_c/Samples/sample.txt")"

tslctl quit
wait "$service_pid"
service_pid=""
echo
echo "The service's execution log:"
cut -c1-120 "$root/service.log" | grep -v "Folder: \|Application folders"
