#!/usr/bin/env bash
# tslctl.exe against tsl-ccservice.exe under Wine, over the named pipes: one session from start to
# quit. Usage: wine_session_test.sh BIN_DIR WORK_DIR
#
# The programs run headless in one Wine prefix (WINEPREFIX, default BIN_DIR/../wine-prefix, the
# build's own). A root of its own (TESSALINE_ROOT) keeps this service's pipe apart from any other
# of the prefix, and a state folder of its own (the service's default for that root, under the
# prefix's common application data), removed at the end.
# Prints how long the sessions took.
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$2
export WINEPREFIX="${WINEPREFIX:-$(dirname "$bin")/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export TESSALINE_ROOT="wine-session-$$"
unset DISPLAY
mkdir -p "$work"
work=$(cd "$work" && pwd)
log="$work/service.log"
started=$(date +%s%N)

fail() {
    echo "FAILED: $*" >&2
    echo "--- service log" >&2
    cat "$log" >&2 || true
    exit 1
}

# Its output without the carriage returns of Windows text mode.
tslctl() {
    wine "$bin/tslctl.exe" "$@" | tr -d '\r'
}

# The service works in the folder the quarantine cases take files from, so that a relative path
# resolved against its current folder would name a file there.
files="$WINEPREFIX/drive_c/tsl-quarantine-$$"
rm -rf "$files"
mkdir -p "$files"
(cd "$files" && exec wine "$bin/tsl-ccservice.exe" --task-time 300 --step-time 50 --tasks-on-clock) >"$log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT

tslctl --wait 30 --quiet connect || fail "tslctl.exe --wait did not reach the service"

# The state folder the service made for the root: its name, then a hash of the root.
state_dir=$(ls -d "$WINEPREFIX/drive_c/ProgramData/Tessaline/Service/$TESSALINE_ROOT-"* | head -n 1)
state_windows="C:\\ProgramData\\Tessaline\\Service\\$(basename "$state_dir")"
[[ -d "$state_dir/quarantine" && -d "$state_dir/settings" ]] || fail "no state folder at $state_dir"

status=$(tslctl status) || fail "status"
grep -q "CCT_FullScan" <<<"$status" || fail "status names no full scan: $status"

# Settings: a value sent comes back, with text that is not ASCII on the way.
level=$((RANDOM % 3 + 1))
tslctl --quiet settings set rtp "Level=$level" 'ExcludeList=["C:\\Temp\\caf\u00e9"]' ||
    fail "settings set"
got=$(tslctl --json settings get rtp) || fail "settings get"
grep -q "\"Level\": $level," <<<"$got" || fail "settings get: Level is not $level: $got"
grep -q 'C:\\\\Temp\\\\café' <<<"$got" || fail "settings get: the exclusion did not come back: $got"

# A task through its states, and its report.
tslctl --quiet task start full-scan || fail "task start"
tslctl --quiet task wait full-scan --seconds 30 || fail "task wait"
state=$(tslctl --json task state full-scan) || fail "task state"
grep -q '"state": "completed"' <<<"$state" || fail "the task did not complete: $state"
report=$(sed -n 's/^ *"report": \([0-9]*\).*/\1/p' <<<"$state")
[[ -n "$report" ]] || fail "the task state has no report id: $state"
tslctl --quiet report delete "$report" || fail "report delete $report"

# The quarantine: a file moved in and back, never over a file in its place unless forced, and
# nothing taken from inside the quarantine itself.
echo first >"$files/a.txt"
echo second >"$files/b.txt"
added=$(tslctl quarantine add "C:\\tsl-quarantine-$$\\a.txt") || fail "quarantine add"
item=$(sed -n 's/.* as item \([0-9]*\)$/\1/p' <<<"$added")
[[ -n "$item" && ! -e "$files/a.txt" ]] || fail "the file was not quarantined: $added"
tslctl quarantine list | grep -q "item $item: C:\\\\tsl-quarantine-$$\\\\a.txt" ||
    fail "quarantine list does not show item $item"
if tslctl --quiet quarantine add "$state_windows\\quarantine\\QMng.idx" 2>/dev/null; then
    fail "a file of the quarantine itself was taken"
fi
# Only a path that says where it is by itself (X:\...), not one relative to the current folder
# of a drive, here the service's. (tslctl makes other relative paths absolute from its own.)
echo victim >"$files/rel.txt"
for relative in 'C:rel.txt' 'C:.\rel.txt'; do
    # From the same folder, so that tslctl's own check finds the file and sends the path on.
    if (cd "$files" && tslctl --quiet quarantine add "$relative" 2>/dev/null); then
        fail "the relative path $relative was taken"
    fi
done
[[ -e "$files/rel.txt" ]] || fail "a relative path took rel.txt from the service's folder"
# A name that is not ASCII reaches the service in the ANSI code page; one the code page cannot
# hold is refused before anything is sent. (Wine's file names are Unicode, its code page here
# 1252, where é is and ā is not, not even by a best fit to a.)
if tslctl folders | grep -q "code page 1252"; then
    echo accent >"$files/café2.txt"
    added=$(tslctl quarantine add "C:\\tsl-quarantine-$$\\café2.txt") ||
        fail "quarantine add café2.txt: $added"
    [[ ! -e "$files/café2.txt" ]] || fail "café2.txt was not quarantined: $added"
    echo macron >"$files/ā.txt"
    code=0
    tslctl --quiet quarantine add "C:\\tsl-quarantine-$$\\ā.txt" 2>"$work/macron.err" || code=$?
    [[ $code -eq 2 && -e "$files/ā.txt" ]] ||
        fail "a name the code page cannot hold was not refused as a usage error ($code)"
    grep -q "code page (1252) cannot hold" "$work/macron.err" ||
        fail "the refusal does not say why: $(cat "$work/macron.err")"
    # So do the names of the files tslctl reads itself.
    printf '{"Level": %d}' "$level" >"$files/réglages.json"
    tslctl --quiet settings set rtp --from "C:\\tsl-quarantine-$$\\réglages.json" ||
        fail "settings set --from réglages.json"
    printf 'not a record' >"$files/café3.bin"
    code=0
    out=$(tslctl inspect "C:\\tsl-quarantine-$$\\café3.bin" 2>&1) || code=$?
    [[ $code -eq 1 && "$out" != *"cannot read"* ]] ||
        fail "inspect did not read café3.bin ($code): $out"
    printf 'not a record' >"$files/文.bin"
    code=0
    tslctl --quiet inspect "C:\\tsl-quarantine-$$\\文.bin" 2>"$work/cjk.err" || code=$?
    [[ $code -eq 2 ]] && grep -q "code page (1252) cannot hold" "$work/cjk.err" ||
        fail "a file name the code page cannot hold was not refused as a usage error ($code)"
    # A root of such a name names the same pipe for tslctl as for the service, which reads its
    # command line in the code page.
    wine "$bin/tsl-ccservice.exe" --root "racine-é-$$" >"$work/accent.log" 2>&1 &
    accented=$!
    tslctl --root "racine-é-$$" --wait 30 --quiet quit ||
        { kill "$accented" 2>/dev/null; fail "tslctl --root racine-é did not reach its service"; }
    wait "$accented" || fail "the service under racine-é failed: $(cat "$work/accent.log")"
else
    echo "skipped the names that are not ASCII: the code page is not 1252" >&2
fi
echo in-the-way >"$files/a.txt"
if tslctl --quiet quarantine restore "$item" 2>/dev/null; then
    fail "a restore replaced a file without --force"
fi
tslctl --quiet quarantine restore "$item" --force || fail "quarantine restore --force"
[[ "$(cat "$files/a.txt")" == first ]] || fail "the restored file is not the quarantined one"
added=$(tslctl quarantine add "C:\\tsl-quarantine-$$\\b.txt") || fail "quarantine add b.txt"
kept=$(sed -n 's/.* as item \([0-9]*\)$/\1/p' <<<"$added")

tslctl --quiet quit || fail "quit"
code=0
wait "$service" || code=$?
trap - EXIT
[[ $code -eq 0 ]] || fail "the service exited with $code"
grep -q "reports: record $report deleted" "$log" || fail "the service deleted no report $report"
grep -q "stopped" "$log" || fail "the service did not say it stopped"
grep -q "quarantine: item $item restored" "$log" || fail "the service restored no item $item"
grep -q "not adding C:rel.txt: not an absolute path" "$log" ||
    fail "the service gave no reason for refusing a relative path"

# Without its index the quarantine is rebuilt from the items' records when the service starts.
rm "$state_dir/quarantine/QMng.idx"

# A damaged settings file is kept aside (moved by the system, not copied) and the defaults answered.
policy="$state_dir/settings"
[[ -f "$policy/CUserSettings_v1.dat" ]] || fail "the service kept no settings file in $policy"
cp "$policy/CUserSettings_v1.dat" "$work/settings.dat"
printf 'not an object file' >"$policy/CUserSettings_v1.dat"
rm -f "$policy"/CUserSettings_v1.dat.damaged*
wine "$bin/tsl-ccservice.exe" >"$log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
tslctl --wait 30 --quiet connect || fail "tslctl.exe --wait did not reach the service"
got=$(tslctl --json settings get rtp) || fail "settings get with a damaged file"
grep -q '"Level": 2,' <<<"$got" || fail "a damaged file did not give the defaults: $got"
tslctl --quiet quarantine restore "$kept" || fail "the item whose index was lost was not restored"
[[ "$(cat "$files/b.txt")" == second ]] || fail "the item whose index was lost came back wrong"
tslctl --quiet quit || fail "quit"
wait "$service" || fail "the service failed after a damaged settings file"
trap - EXIT
grep -q "is damaged; kept aside as" "$log" || fail "the damaged file was not kept aside"
grep -q "item $kept .*was missing from the index; taken back in" "$log" ||
    fail "the lost index was not rebuilt"
rm -rf "$files"
[[ "$(cat "$policy/CUserSettings_v1.dat.damaged")" == "not an object file" ]] ||
    fail "the file kept aside is not the damaged one"
rm -f "$policy"/CUserSettings_v1.dat.damaged*
cp "$work/settings.dat" "$policy/CUserSettings_v1.dat"

# Started again, the service answers with the settings it was sent, and stops on Ctrl-C (Wine
# turns SIGINT into the console's Ctrl-C event) as cleanly as on the quit request. Its log file
# begins anew every few lines, the one before kept (and replaced) as FILE.1.
file_log="$work/service-file.log"
rm -f "$file_log" "$file_log.1"
wine "$bin/tsl-ccservice.exe" --log "Z:${file_log//\//\\}" --log-max-size 100 >"$log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
tslctl --wait 30 --quiet connect || fail "tslctl.exe --wait did not reach the restarted service"
got=$(tslctl --json settings get rtp) || fail "settings get after the restart"
grep -q "\"Level\": $level," <<<"$got" || fail "after the restart Level is not $level: $got"
kill -INT "$service"
code=0
wait "$service" || code=$?
trap - EXIT
[[ $code -eq 0 ]] || fail "the service exited with $code after Ctrl-C"
cat "$file_log.1" "$file_log" >>"$log"
grep -q "stopping on Ctrl-C" "$log" || fail "the service did not stop on Ctrl-C"
grep -q "Application folders - Start" "$file_log.1" && fail "the log file kept aside was never replaced"
[[ -s "$file_log.1" ]] || fail "the log file was never begun anew"

rm -rf "$state_dir"

echo "sessions under Wine: $((($(date +%s%N) - started) / 1000000)) ms"
