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

report() # case name, what is wrong
{
    echo "FAIL [$1]: $2"
    cat "$scratch/said"
    failures=$((failures + 1))
}

# The words of the "run:" line, in the array "words".
run_words()
{
    local line
    line=$(grep "^run:" "$scratch/said") || return 1
    eval "words=(${line#run:})"
}

# A run builds only the program: the tests and benchmarks are not what it needs.
DISPLAY=:99 CORVANTA_RUN_DRY_RUN=1 bash "$source_dir/scripts/run.sh" >"$scratch/said" 2>&1
build_line=$(grep "^build:" "$scratch/said")
if [[ -z "$build_line" ]]; then
    report "builds only the program" "no build line"
else
    eval "build_words=(${build_line#build:})"
    targets=()
    for ((i = 0; i < ${#build_words[@]}; i++)); do
        [[ "${build_words[i]}" == --target ]] && targets+=("${build_words[i + 1]-}")
    done
    [[ "${targets[*]-}" == Corvanta ]] || report "builds only the program" "targets '${targets[*]-}', expected 'Corvanta'"
fi

# The printed command line is whole: pasted, it runs in the throw-away home, never the real one.
# case name | display (yes/no) | options...
check_whole_line()
{
    local name=$1 display=$2
    shift 2
    if [[ "$display" == yes ]]; then
        DISPLAY=:99 CORVANTA_RUN_DRY_RUN=1 bash "$source_dir/scripts/run.sh" "$@" >"$scratch/said" 2>&1
    else
        env -u DISPLAY CORVANTA_RUN_DRY_RUN=1 bash "$source_dir/scripts/run.sh" "$@" >"$scratch/said" 2>&1
    fi
    run_words || { report "$name" "no command line"; return; }
    [[ "${words[0]}" == env ]] || { report "$name" "the command line sets no environment"; return; }
    local setting
    for setting in HOME TMPDIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME; do
        local found=""
        for word in "${words[@]}"; do
            [[ "$word" == "$setting="* ]] && found=${word#*=}
        done
        [[ "$found" == "$TMPDIR"/corvanta-run.*/* ]] || report "$name" "$setting is '$found', not inside the throw-away home"
    done
    ! grep -q "ran the interface check\|the picture is at" "$scratch/said" || report "$name" "the dry run says something ran"
}
check_whole_line "dry run with a display" yes
check_whole_line "dry run without a display" no

# The options' own picture file is the one the program takes, wherever it stands.
# case name | expected snapshot values (space-separated) | options...
check_snapshot()
{
    local name=$1 expected=$2
    shift 2
    env -u DISPLAY CORVANTA_RUN_DRY_RUN=1 bash "$source_dir/scripts/run.sh" "$@" >"$scratch/said" 2>&1
    run_words || { report "$name" "no command line"; return; }
    local values=() i
    for ((i = 0; i < ${#words[@]}; i++)); do
        [[ "${words[i]}" == --snapshot ]] && values+=("${words[i + 1]-}")
    done
    [[ "${values[*]-}" == "$expected" ]] || report "$name" "snapshot options '${values[*]-}', expected '$expected'"
}
check_snapshot "no picture named" "$source_dir/build/corvanta-snapshot.png"
check_snapshot "the options name a picture" "mine.png" --snapshot mine.png
check_snapshot "a picture named after other options" "shots/a.png" --page downloads --snapshot shots/a.png

# Only a true value makes a dry run: "0" runs for real (here a stand-in for the install step stops
# it), and a value that is neither is refused with a clear error.
fake_root="$scratch/fake-root"
mkdir -p "$fake_root/scripts"
cp "$source_dir/scripts/run.sh" "$fake_root/scripts/run.sh"
printf '#!/usr/bin/env bash\necho "install step ran"\nexit 1\n' >"$fake_root/scripts/install-deps.sh"
chmod +x "$fake_root/scripts/install-deps.sh"
for value in 0 false; do
    DISPLAY=:99 CORVANTA_RUN_DRY_RUN=$value bash "$fake_root/scripts/run.sh" >"$scratch/said" 2>&1
    if ! grep -qx "install step ran" "$scratch/said" || grep -q "^run:" "$scratch/said"; then
        report "CORVANTA_RUN_DRY_RUN=$value" "not a real run"
    fi
done
DISPLAY=:99 CORVANTA_RUN_DRY_RUN=maybe bash "$fake_root/scripts/run.sh" >"$scratch/said" 2>&1
code=$?
if [[ "$code" != 2 ]] || ! grep -q "CORVANTA_RUN_DRY_RUN must be" "$scratch/said" \
    || grep -q "install step ran\|^run:" "$scratch/said"; then
    report "CORVANTA_RUN_DRY_RUN=maybe" "exit code $code, not refused with a clear error"
fi

((failures == 0)) || exit 1
echo "PASS"
