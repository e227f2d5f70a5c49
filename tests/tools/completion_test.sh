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

# Files offered where a command reads them come from the working folder.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch sample.dat export.json

check "tslctl " connect status settings task quarantine report quit inspect registry folders trace
check "tslctl reg" registry
check "tslctl --" --root --wait --json --version
check "tslctl settings describe --" --json --root
check "tslctl --root /tmp --wait 3 se" settings
check "tslctl settings " list describe get set reset
check "tslctl settings describe " rtp schedule-v1 task-state quarantine-command
check "tslctl settings --json describe r" rtp rtp-status report
check "tslctl settings set rtp --" --from --force --json
check "tslctl settings get " rtp ods all product-version
check "tslctl settings set " rtp updater-gui schedule
check "tslctl settings reset " all rtp
check "tslctl settings set rtp " Level= ExcludeList= --from
check "tslctl --json settings set rtp Le" Level=
check "tslctl settings set all RTPSettings.Ex" RTPSettings.ExcludeList= RTPSettings.Exclude1=
check "tslctl settings set CScheduleSettings_v2 LocalTime.wY" LocalTime.wYear=
check "tslctl settings set 139 LocalTime.wY" LocalTime.wYear=
check "tslctl task " start stop pause resume state wait scan
check "tslctl task start " full-scan removable-scan updater
check "tslctl quarantine " add list restore remove
check "tslctl quarantine restore --" --force
check "tslctl report delete " --all
check "tslctl report " list show delete
check "tslctl report show 3 --j" --json
check "tslctl quarantine add --r" --report
check "tslctl task wait full-scan --" --seconds
check "tslctl task scan --" --kind --text
check "tslctl inspect " sample.dat export.json
check "tslctl inspect --" --as
check "tslctl inspect --as " file image record
check "tslctl inspect --as record sa" sample.dat
check "tslctl registry " list get set delete export import
check "tslctl registry get " "HKLM\\\\" "HKCU\\\\"
check "tslctl registry list HKC" "HKCU\\\\"
check "tslctl registry export HKLM\\Software H" "HKLM\\\\" "HKCU\\\\"
check "tslctl registry set HKLM\\Software Name " sz expand_sz dword qword multi_sz binary none
check "tslctl registry delete HKLM\\Software --" --recursive
check "tslctl registry import " export.json
check "tslctl registry get HKLM\\Software " -
check "tslctl trace --" --to --seconds --count
check "tslctl folders " -
check "tslctl --wait " -
check "tslctl settings set nosuchtype " --from

if [ "$failures" -ne 0 ]; then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"
