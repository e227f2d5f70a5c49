#!/usr/bin/env bash
# The main job: builds the library and its tools, makes test signatures of its own (nothing is
# downloaded) and a folder holding the EICAR test file beside a clean one, starts the service
# (tsl-ccservice) on a throwaway machine root with those signatures as its engine's bases, and
# runs a short session through tslctl: settings sent and read back, that folder scanned for real
# (the detection, its report, the quarantined item), a file quarantined and restored. Then it
# stops the service again. Missing Debian packages are installed first.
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

# The engine's bases: one signature of our own, the MD5 of the EICAR test file (an .hdb line:
# hash, size, name), in a folder only this user may write, as the service demands.
bases="$root/bases"
samples="$root/drive_c/Scan me"
mkdir -p "$bases" "$samples"
chmod 700 "$bases"
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
printf '%s' "$eicar" >"$samples/eicar.com"
echo "a clean letter" >"$samples/letter.txt"
echo "$(printf '%s' "$eicar" | md5sum | cut -d' ' -f1):${#eicar}:Tessaline.Test.EICAR" \
    >"$bases/tessaline-test.hdb"

echo
echo "\$ tsl-ccservice --root $root --bases $bases &"
./build/tools/tsl-ccservice --root "$root" --bases "$bases" --log "$root/service.log" &
service_pid=$!

# The service may take a moment to listen: the first call waits for it.
tslctl --wait 10 connect
tslctl settings set rtp Level=3 'ExcludeList=["C:\\Temp"]'
tslctl settings get rtp
tslctl task scan 'C:\Scan me' --follow --seconds 60
tslctl report show 1
tslctl quarantine list
tslctl status

echo "a harmless sample file" >"$samples/sample.txt"
tslctl quarantine add 'C:\Scan me\sample.txt'
tslctl quarantine restore 'C:\Scan me\sample.txt'
echo "C:\\Scan me\\sample.txt is back: $(cat "$samples/sample.txt")"

tslctl quit
wait "$service_pid"
service_pid=""
echo
echo "The service's execution log:"
cut -c1-120 "$root/service.log" | grep -v "Folder: \|Application folders\|clamd\["
