#!/usr/bin/env bash
# Checks the Debian packages without installing them: each is unpacked (dpkg-deb -x) into a
# throwaway folder, and from there the tools run (--version, a service session through tslctl,
# a clean stop), the man pages render without warnings, the units name the installed service,
# and the consumer program builds with CMake against the development package alone.
# Usage: tests/packages/check_packages.sh [BUILD_DIR] (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-deb}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-packages-XXXXXX")
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill -KILL "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "packages: $*" >&2
    exit 1
}

shopt -s nullglob
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 4 ] || fail "expected 4 packages in $build, found ${#debs[@]}"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$work/tree"
done
tree=$work/tree
# SQLite is loaded at run time, so no ELF dependency names it: the package must.
# The tools hold the library statically, so theirs must name it as well.
for package in libtessaline5 tessaline-tools; do
    deb=$(printf '%s\n' "${debs[@]}" | grep "/${package}_" | head -1)
    dpkg-deb -f "$deb" Depends | grep -q 'libsqlite3-0' ||
        fail "$package does not depend on libsqlite3-0"
done
tools_deb=$(printf '%s\n' "${debs[@]}" | grep '/tessaline-tools_' | head -1)
dpkg-deb -f "$tools_deb" Suggests | grep -q 'bash-completion' ||
    fail "tessaline-tools does not suggest bash-completion"
# The tools' postinst makes the administrators' group, with addgroup from adduser.
dpkg-deb -f "$tools_deb" Depends | grep -q 'adduser' || fail "tessaline-tools does not depend on adduser"
dpkg-deb -e "$tools_deb" "$work/tools-control"
grep -q 'addgroup --system tessaline' "$work/tools-control/postinst" ||
    fail "tessaline-tools' postinst does not make the group tessaline"
libdir=$(dirname "$(find "$tree" -name 'libtessaline.so.5' | head -1)")
[ -n "$libdir" ] || fail "no libtessaline.so.5 in the packages"
export LD_LIBRARY_PATH=$libdir

bin=$tree/usr/bin
"$bin/tsl-ccservice" --version | grep -q "^tsl-ccservice 5\." || fail "tsl-ccservice --version"
"$bin/tslctl" --help | grep -q "^Usage: tslctl" || fail "tslctl --help"
"$bin/tslctl" --version | grep -q "^tslctl 5\." || fail "tslctl --version"

root=$work/root
mkdir -p "$root"
chmod go-w "$root"  # the service logs only into a folder no other user may write
"$bin/tsl-ccservice" --root "$root" --task-time 200 --tasks-on-clock --log "$root/service.log" 2>"$work/err" &
service_pid=$!
"$bin/tslctl" --root "$root" --wait 10 --quiet connect || fail "the service did not come up"
"$bin/tslctl" --root "$root" settings set rtp Level=2 >/dev/null || fail "settings set"
"$bin/tslctl" --root "$root" task start full-scan >/dev/null || fail "task start"
"$bin/tslctl" --root "$root" task wait full-scan >/dev/null || fail "task wait"
kill -TERM "$service_pid"
wait "$service_pid" || fail "the service did not stop cleanly"
service_pid=""
[ ! -e "$root/ipc/IPCSERVER_CCSERVICE" ] || fail "the socket was left behind"

for page in "$tree"/usr/share/man/man*/*; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
for unit in "$tree"/usr/lib/systemd/{user,system}/tsl-ccservice.service; do
    grep -q "^ExecStart=/usr/bin/tsl-ccservice " "$unit" || fail "$unit: ExecStart"
done
# The units' sandboxes keep the exposure systemd-analyze rates them at (system 1.9, user 6.5 of
# 10 when they were last tightened): a unit that loses a setting fails here.
security() {
    XDG_RUNTIME_DIR=$work systemd-analyze security --offline=true --threshold="$1" "${@:2}" \
        >"$work/security.log" 2>&1 || fail "$(tail -1 "$work/security.log") ($*)"
}
if command -v systemd-analyze >/dev/null; then
    security 20 "$tree/usr/lib/systemd/system/tsl-ccservice.service"
    security 66 --user "$tree/usr/lib/systemd/user/tsl-ccservice.service"
fi
[ -s "$tree/usr/share/bash-completion/completions/tslctl" ] || fail "no bash completion"

cmake -S tests/install -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$tree/usr" >/dev/null ||
    fail "the consumer does not configure against the development package"
cmake --build "$work/consumer" >/dev/null || fail "the consumer does not build"
TESSALINE_ROOT=$root "$work/consumer/consumer" >/dev/null || fail "the consumer's checks failed"
echo "packages: all checks passed"
