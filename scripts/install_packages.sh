#!/usr/bin/env bash
# Installs the Debian packages of the given names that this machine does not have yet. Used by
# ./run.sh, ./test.sh, .ci/run and scripts/build_packages.sh, each naming every package it needs:
# recommended packages are never installed, so a machine that installs none (as many container
# images are set up) gets the same set.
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
echo "installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
