#!/usr/bin/env bash
# Runs commands as a new user would: in a clone of this checkout's committed state, on a fresh
# minimal Debian 12 (no build tools, no recommended packages) made in a folder of its own, as a
# user with passwordless sudo (or as root with --root), stopping at the first command that fails.
# What the commands need must be what they install themselves.
#
#   scripts/fresh_machine.sh [--root] COMMAND...      e.g. scripts/fresh_machine.sh ./test.sh ./run.sh
#
# Needs root (or sudo) for the chroot; the packages come from this machine's own apt sources.
# Each command's output goes to <log folder>/<n>.log (FRESH_MACHINE_LOGS, default a folder in
# TMPDIR), its last lines to standard error when it fails. Exit status: the failing command's, 0
# when all passed, 77 when this machine cannot make a fresh root (it says why).
set -uo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null && sudo -n true 2>/dev/null ||
        { echo "fresh machine: needs root or sudo for its chroot" >&2; exit 77; }
    exec sudo FRESH_MACHINE_LOGS="${FRESH_MACHINE_LOGS:-}" TMPDIR="${TMPDIR:-/tmp}" "$0" "$@"
fi
as_root=0
if [ "${1:-}" = --root ]; then
    as_root=1
    shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--root] COMMAND..." >&2; exit 2; }
cannot() {
    echo "fresh machine: $*" >&2
    exit 77
}
scripts/install_packages.sh mmdebstrap >/dev/null || cannot "mmdebstrap could not be installed"
checkout=$PWD
logs=${FRESH_MACHINE_LOGS:-$(mktemp -d "${TMPDIR:-/tmp}/fresh-machine-logs-XXXXXX")}
mkdir -p "$logs"
work=$(mktemp -d "${TMPDIR:-/tmp}/fresh-machine-XXXXXX")
root=$work/root
mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R -l "${mounted[$i]}" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -s "$f" ] && grep -qE '^(deb|Types:)' "$f" && sources+=("$f")
done
mmdebstrap --variant=minbase --include=git,sudo,ca-certificates bookworm "$root" "${sources[@]}" \
    >"$logs/mmdebstrap.log" 2>&1 || cannot "no minimal Debian 12 root: $(tail -1 "$logs/mmdebstrap.log")"
for m in proc sys dev; do
    mount --rbind "/$m" "$root/$m" && mount --make-rslave "$root/$m" && mounted+=("$root/$m") ||
        cannot "cannot mount /$m in the root"
done
cp /etc/resolv.conf /etc/hosts "$root/etc/" 2>/dev/null
chroot "$root" useradd -m -s /bin/bash newcomer || cannot "cannot add a user in the root"
echo 'newcomer ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/newcomer"
git clone -q "$checkout" "$root/home/newcomer/project" || cannot "cannot clone $checkout"
chroot "$root" chown -R newcomer:newcomer /home/newcomer/project

n=0
for command in "$@"; do
    n=$((n + 1))
    log=$logs/$n.log
    start=$SECONDS
    if [ $as_root = 1 ]; then
        chroot "$root" bash -lc "cd /home/newcomer/project && $command" >"$log" 2>&1
    else
        chroot "$root" su - newcomer -c "cd project && $command" >"$log" 2>&1
    fi
    status=$?
    echo "fresh machine: $command: exit $status after $((SECONDS - start)) s (log: $log)"
    if [ $status -ne 0 ]; then
        tail -40 "$log" >&2
        exit $status
    fi
done
