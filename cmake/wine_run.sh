#!/usr/bin/env bash
# Runs a Windows program of a cross build under Wine, headless, in a Wine prefix of the build's own
# (WINEPREFIX, default <build>/wine-prefix, made on first use). The program's folder is searched
# for DLLs first, as on Windows; the build puts every program and DLL in <build>/bin.
set -euo pipefail
program=$1
shift
bin=$(cd "$(dirname "$program")" && pwd)
export WINEPREFIX="${WINEPREFIX:-$(dirname "$bin")/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY
exec wine "$program" "$@"
