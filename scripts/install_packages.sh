#!/usr/bin/env bash
# Installs the Debian packages of the given names that this machine does not have yet. Used by
# ./run.sh, ./test.sh, .ci/run and scripts/build_packages.sh, each naming every package it needs:
# recommended packages are never installed, so a machine that installs none (as many container
# images are set up) gets the same set.
#
# Packages that set up system services of their own which this project neither needs nor may have
# running (the engine's daemon and its database downloader: the control-centre service starts an
# engine of its own, and nothing here downloads signature databases) are installed with service
# starts denied, and where systemd runs they are left disabled.
#
# As root it runs apt-get itself; otherwise through sudo (keeping DEBIAN_FRONTEND, which sudo's
# environment reset would drop); with neither, it says what to install and fails. A package of
# another architecture (name:i386) adds that architecture to dpkg first.
set -euo pipefail
missing=()
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if ! command -v apt-get >/dev/null; then
    echo "missing packages, and no apt-get to install them: ${missing[*]}" >&2
    exit 1
fi
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "missing Debian packages: ${missing[*]}" >&2
        echo "install them as root (there is no sudo here):" >&2
        echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
fi
for p in "${missing[@]}"; do
    case "$p" in
        *:*)
            arch=${p##*:}
            if [ "$arch" != "$(dpkg --print-architecture)" ] &&
                ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
                echo "adding the $arch architecture to dpkg"
                "${as_root[@]}" dpkg --add-architecture "$arch"
            fi
            ;;
    esac
done
# clamav-daemon depends on clamav-freshclam: both are set up when either is.
quiet=0
for p in "${missing[@]}"; do
    case "$p" in
        clamav-daemon | clamav-freshclam) quiet=1 ;;
    esac
done
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ $quiet -eq 1 ] && [ ! -e "$policy" ]; then
    # invoke-rc.d and deb-systemd-invoke ask this script whether a package may start its service.
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    made_policy=1
fi
remove_policy() { [ $made_policy -eq 0 ] || "${as_root[@]}" rm -f "$policy"; }
trap remove_policy EXIT
echo "installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if [ $quiet -eq 1 ] && [ -d /run/systemd/system ]; then
    for unit in clamav-daemon clamav-freshclam; do
        "${as_root[@]}" systemctl disable --now "$unit" >/dev/null 2>&1 || true
    done
    echo "the system's clamd and freshclam came with clamav-daemon and are left disabled:" \
        "tsl-ccservice runs an engine of its own (systemctl enable --now clamav-daemon" \
        "clamav-freshclam starts them)"
fi
