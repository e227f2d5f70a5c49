#!/usr/bin/env bash
# tslctl's bash completion: what it offers at each place of a command line. Each case is the
# words typed (the last one being completed) and words the offer must hold (or '-' for none).
set -uo pipefail
# shellcheck source=/dev/null
source "$1"

failures=0
check() {
    local line=$1
    shift
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tslctl
    local offered=" ${COMPREPLY[*]} "
    for want in "$@"; do
        if [ "$want" = - ]; then
            [ ${#COMPREPLY[@]} -eq 0 ] && continue
        elif [[ $offered == *" $want "* ]]; then
            continue
        fi
        echo "'$line': wanted '$want', offered:${offered}"
        failures=$((failures + 1))
    done
}

check "tslctl " connect status settings task quarantine report quit
check "tslctl --" --root --wait --json --version
check "tslctl --root /tmp --wait 3 se" settings
check "tslctl settings " list get set reset
check "tslctl settings get " rtp ods all product-version
check "tslctl settings set " rtp updater-gui schedule
check "tslctl settings reset " all rtp
check "tslctl settings set rtp " Level= ExcludeList= --from
check "tslctl --json settings set rtp Le" Level=
check "tslctl settings set all RTPSettings.Ex" RTPSettings.ExcludeList= RTPSettings.Exclude1=
check "tslctl settings set CScheduleSettings_v2 LocalTime.wY" LocalTime.wYear=
check "tslctl task " start stop pause resume state wait scan
check "tslctl task start " full-scan removable-scan updater
check "tslctl quarantine " add list restore remove
check "tslctl quarantine restore --" --force
check "tslctl report delete " --all
check "tslctl --wait " -
check "tslctl settings set nosuchtype " --from

if [ "$failures" -ne 0 ]; then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"
