#!/usr/bin/env bash
# Checks which catalog scripts/run.sh hands the program, through its dry run (nothing is built or run).
#   run_script_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/run-script-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" TMPDIR="$scratch/tmp"
mkdir -p "$HOME" "$TMPDIR"
failures=0

# The value after the first "--catalog" of the program's command line ("none" without one), with
# the local release written as RELEASE.
catalog_taken()
{
    local line words i
    line=$(grep "^run:" "$scratch/said") || { echo "no command line"; return; }
    eval "words=(${line#run:})"
    for ((i = 0; i < ${#words[@]}; i++)); do
        if [[ "${words[i]}" == "--catalog" ]]; then
            local value=${words[i + 1]-}
            [[ "$value" == "$TMPDIR"/corvanta-run.*/release ]] && value=RELEASE
            echo "${value:-(empty)}"
            return
        fi
    done
    echo none
}

# case name | display (yes/no) | expected catalog | options...
check()
{
    local name=$1 display=$2 expected=$3
    shift 3
    if [[ "$display" == yes ]]; then
        DISPLAY=:99 CORVANTA_RUN_DRY_RUN=1 bash "$source_dir/scripts/run.sh" "$@" >"$scratch/said" 2>&1
    else
        env -u DISPLAY CORVANTA_RUN_DRY_RUN=1 bash "$source_dir/scripts/run.sh" "$@" >"$scratch/said" 2>&1
    fi
    local code=$? got
    got=$(catalog_taken)
    if [[ "$code" != 0 || "$got" != "$expected" ]]; then
        echo "FAIL [$name]: exit code $code, catalog '$got', expected '$expected'"
        cat "$scratch/said"
        failures=$((failures + 1))
    fi
}

check "no options" yes RELEASE
check "a catalog address" yes "http://127.0.0.1:9/catalog.json" --catalog "http://127.0.0.1:9/catalog.json"
check "a catalog folder after other options" yes "/srv/release" --page downloads --catalog /srv/release
check "the sandbox" yes none --sandbox
check "an empty catalog value names none" yes RELEASE --catalog ""
check "interface check, no options" no RELEASE
check "interface check with a catalog" no "/srv/release" --catalog /srv/release
check "interface check in the sandbox" no none --sandbox

# A relative catalog path is the caller's: the program runs in the caller's folder.
mkdir -p "$scratch/caller"
(cd "$scratch/caller" && DISPLAY=:99 CORVANTA_RUN_DRY_RUN=1 bash "$source_dir/scripts/run.sh" --catalog release >"$scratch/said" 2>&1)
if [[ "$(catalog_taken)" != release ]] || ! grep -qx "in: $scratch/caller" "$scratch/said"; then
    echo "FAIL [a relative catalog path]: not run from the caller's folder"
    cat "$scratch/said"
    failures=$((failures + 1))
fi

((failures == 0)) || exit 1
echo "PASS"
