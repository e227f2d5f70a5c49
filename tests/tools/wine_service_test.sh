#!/usr/bin/env bash
# tsl-ccservice.exe as a service of Wine's service control manager: installed with its options,
# started with sc, answering tslctl.exe over its pipe, stopped by sc and by the quit request,
# removed; a start that fails reports the service's exit status. Usage:
# wine_service_test.sh BIN_DIR WORK_DIR
#
# It runs in the build's Wine prefix (WINEPREFIX, default BIN_DIR/../wine-prefix), with a root of
# its own (--root) so that its pipe is apart from any other service of the prefix.
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$2
export WINEPREFIX="${WINEPREFIX:-$(dirname "$bin")/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY
root="wine-service-$$"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# A blank in its name, which the service's command line must keep in one argument.
log="$work/service log.log"
rm -f "$log"
# The log as the service names it: a full path, as it starts in the system folder.
windows_log="Z:${log//\//\\}"

# Their output without the carriage returns of Windows text mode; the program's exit status.
ccservice() {
    wine "$bin/tsl-ccservice.exe" "$@" | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
tslctl() {
    TESSALINE_ROOT="$root" wine "$bin/tslctl.exe" "$@" | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
sc() {
    wine sc "$@" | tr -d '\r'
}
# One field of the service's status ("STATE", "SERVICE_EXIT_CODE"); empty when it is not installed.
status_of() {
    sc query tsl-ccservice | sed -n "s/^ *$1 *: *\\([0-9]*\\).*/\\1/p"
}
# Waits up to 20 s for the state (1 stopped, 4 running).
wait_state() {
    for _ in $(seq 100); do
        [[ "$(status_of STATE)" == "$1" ]] && return 0
        sleep 0.2
    done
    return 1
}

fail() {
    echo "FAILED: $*" >&2
    sc query tsl-ccservice >&2 || true
    echo "--- service log" >&2
    cat "$log" >&2 || true
    exit 1
}

# A service left installed by a run cut short goes first, and whatever this one leaves at the end.
ccservice --uninstall >/dev/null 2>&1 || true
trap 'ccservice --uninstall >/dev/null 2>&1 || true' EXIT

out=$(ccservice --install --root "$root" --log "$windows_log" --task-time 300 --tasks-on-clock 2>&1) ||
    fail "--install: $out"
# The command line the manager starts it with: the program's full path quoted, then the options.
image=$(wine reg query 'HKLM\System\CurrentControlSet\Services\tsl-ccservice' /v ImagePath |
    tr -d '\r')
program=$(wine winepath -w "$bin/tsl-ccservice.exe" 2>/dev/null | tr -d '\r')
expected="\"$program\" --service --root $root --log \"$windows_log\" --task-time 300 --tasks-on-clock"
grep -qF "$expected" <<<"$image" ||
    fail "the service's command line is not the program's quoted path and the options: $image"
[[ "$(status_of STATE)" == 1 ]] || fail "the service was not installed stopped"
code=0
out=$(ccservice --install 2>&1) || code=$?
[[ $code -eq 1 && "$out" == *"installed already"* ]] || fail "a second install was not refused: $out"
code=0
out=$(ccservice --install --task-time soon 2>&1) || code=$?
[[ $code -eq 2 ]] || fail "options the service would refuse were installed ($code): $out"

sc start tsl-ccservice >/dev/null || true
wait_state 4 || fail "the service did not report running"
status=$(tslctl --wait 30 status) || fail "status from the service: $status"
grep -q "CCT_FullScan" <<<"$status" || fail "status names no full scan: $status"

sc stop tsl-ccservice >/dev/null || true
wait_state 1 || fail "the service did not report stopped after sc stop"
[[ "$(status_of WIN32_EXIT_CODE)" == 0 ]] || fail "the service stopped with an error"
grep -q "stopping on the service control manager's stop" "$log" ||
    fail "the service did not stop on the manager's stop"
grep -q ": stopped" "$log" || fail "the service did not say it stopped"

# The quit request stops it the same way, and the manager hears of it.
sc start tsl-ccservice >/dev/null || true
wait_state 4 || fail "the service did not report running again"
tslctl --wait 30 --quiet quit || fail "quit"
wait_state 1 || fail "the service did not report stopped after the quit request"

out=$(ccservice --uninstall 2>&1) || fail "--uninstall: $out"
[[ -z "$(status_of STATE)" ]] || fail "the service is still installed"
code=0
ccservice --uninstall >/dev/null 2>&1 || code=$?
[[ $code -eq 1 ]] || fail "removing a service that is not installed did not fail ($code)"

# A service that cannot start (another one, run by hand, holds its pipe) is stopped with its exit
# status.
wine "$bin/tsl-ccservice.exe" --root "$root" >"$work/by-hand.log" 2>&1 &
by_hand=$!
trap 'kill "$by_hand" 2>/dev/null || true; ccservice --uninstall >/dev/null 2>&1 || true' EXIT
tslctl --wait 30 --quiet connect || fail "the service run by hand did not answer"
ccservice --install --root "$root" --log "$windows_log" >/dev/null || fail "--install again"
sc start tsl-ccservice >/dev/null || true
wait_state 1 || fail "the service that cannot start did not report stopped"
[[ "$(status_of SERVICE_EXIT_CODE)" == 1 ]] ||
    fail "the service's exit status 1 did not reach the manager"
ccservice --uninstall >/dev/null || fail "--uninstall of the stopped service"
tslctl --quiet quit || fail "quit to the service run by hand"
wait "$by_hand" || fail "the service run by hand failed"
trap - EXIT

# Started by hand, --service says what it is for.
code=0
ccservice --service >/dev/null 2>&1 || code=$?
[[ $code -eq 2 ]] || fail "--service by hand was not a usage error ($code)"
echo "the service under Wine's service manager: fine"
