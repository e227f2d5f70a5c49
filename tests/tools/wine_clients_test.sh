#!/usr/bin/env bash
# Many and half-sent clients against tsl-ccservice.exe under Wine: a few hundred connections
# held at once and a fresh client answered beside them, and half requests closed at their
# deadline. Usage: wine_clients_test.sh BIN_DIR CLIENTS_EXE WORK_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
clients=$2
work=$3
export WINEPREFIX="${WINEPREFIX:-$(dirname "$bin")/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export TESSALINE_ROOT="wine-clients-$$"
unset DISPLAY
mkdir -p "$work"
work=$(cd "$work" && pwd)
log="$work/service.log"
# The client program finds ipc.dll beside the service.
export WINEPATH="Z:${bin//\//\\}"

fail() {
    echo "FAILED: $*" >&2
    echo "--- service log" >&2
    cat "$log" >&2 || true
    exit 1
}

wine "$bin/tsl-ccservice.exe" --idle-limit 1000 >"$log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -rf "$WINEPREFIX/drive_c/ProgramData/Tessaline/Service/$TESSALINE_ROOT-"*' EXIT
wine "$bin/tslctl.exe" --wait 30 --quiet connect || fail "tslctl.exe did not reach the service"

wine "$clients" hold 300 | tr -d '\r' || fail "held connections"
wine "$clients" half 1000 | tr -d '\r' || fail "half requests"
wine "$clients" quit || fail "quit"
wait "$service" || fail "the service did not stop cleanly"
tr -d '\r' <"$log" | grep -q "did not send its request whole in 1000 ms" ||
    fail "the half requests were not said in the log"
echo "ok"
