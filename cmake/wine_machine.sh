#!/usr/bin/env bash
# Starts or stops the Wine machine a cross build's tests run on: the wine server of the build's
# prefix (<build>/wine-prefix, as cmake/wine_run.sh has it) and Wine's own background programs.
#   wine_machine.sh start <build>   the server (re)starts and stays up until stopped (or two
#                                   minutes after its last program), the prefix is made ready
#   wine_machine.sh stop <build>    the server and every Wine program of the prefix end
# Started here, with no terminal and no output of the caller's, the background programs hold
# none of the pipes through which CTest reads a test's output, so a test ends when its program
# does (a program that started them itself would keep its test waiting until they exit).
set -euo pipefail
action=$1
build=$(cd "$2" && pwd)
export WINEPREFIX="${WINEPREFIX:-$build/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY
case "$action" in
    start)
        # The server is found by its prefix folder, which must be there first. A server that is
        # already up (one a program started, which ends soon after its last program) would make
        # the persistent one give way: it is ended first, with the programs of this prefix.
        mkdir -p "$WINEPREFIX"
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        # Persistent between the suite's programs, but never beyond them: two minutes after its
        # last program ends it ends too, also when no stop comes (a run cut short).
        setsid wineserver -p120 </dev/null >/dev/null 2>&1
        setsid wine wineboot </dev/null >/dev/null 2>&1
        ;;
    stop)
        wineserver -k 2>/dev/null || true
        ;;
    *)
        echo "usage: $0 start|stop <build folder>" >&2
        exit 2
        ;;
esac
