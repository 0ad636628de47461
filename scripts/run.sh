#!/usr/bin/env bash
# Installs what is missing, builds the program and opens it on a local release in a throw-away
# home: installing, updating and uninstalling really work, and nothing touches your own folders.
#   scripts/run.sh [OPTIONS...]    options go to the program, e.g. scripts/run.sh --sandbox
# Options that name a catalog (--catalog ADDRESS) or the sandbox choose the catalog themselves: the
# local release is then left out, and the throw-away home stays.
# CORVANTA_RUN_DRY_RUN=1 prints what a run would build ("build: ..."), the program's folder
# ("in: ...") and its whole command line with the throw-away home's settings ("run: ...") instead
# of installing, building and running anything.
set -euo pipefail
# No change of folder: a relative path in the options is the caller's.
root=$(cd "$(dirname "$0")/.." && pwd)
case "${CORVANTA_RUN_DRY_RUN:-}" in
    1 | [Tt][Rr][Uu][Ee] | [Yy][Ee][Ss] | [Oo][Nn]) dry_run=1 ;;
    "" | 0 | [Ff][Aa][Ll][Ss][Ee] | [Nn][Oo] | [Oo][Ff][Ff]) dry_run="" ;;
    *)
        echo "run.sh: CORVANTA_RUN_DRY_RUN must be 1 (a dry run) or 0, not \"$CORVANTA_RUN_DRY_RUN\"." >&2
        exit 2
        ;;
esac

# Whether the options choose the catalog: "--sandbox" anywhere, or a non-empty value after the
# first "--catalog" (the one the program takes).
options_choose_catalog()
{
    local catalog_seen=0 value_next=0 argument
    for argument in "$@"; do
        [[ "$argument" == "--sandbox" ]] && return 0
        if ((value_next)); then
            [[ -n "$argument" ]] && return 0
            value_next=0
        fi
        if [[ "$argument" == "--catalog" ]] && ((!catalog_seen)); then
            catalog_seen=1
            value_next=1
        fi
    done
    return 1
}
use_release=1
options_choose_catalog "$@" && use_release=0

# Whether the options name their own picture file ("--snapshot FILE"): the script's is left out then.
options_name_snapshot()
{
    local argument
    for argument in "$@"; do
        [[ "$argument" == "--snapshot" ]] && return 0
    done
    return 1
}

# Runs the program's command line, or only prints it in a dry run: whole, with the settings
# that keep it in the throw-away home, so a pasted line never runs against the real home.
run_program()
{
    if [[ -n "$dry_run" ]]; then
        printf 'in: %s\n' "$PWD"
        printf 'run: env'
        printf ' %q' "XAUTHORITY=$XAUTHORITY" "HOME=$HOME" "TMPDIR=$TMPDIR" "XDG_CONFIG_HOME=$XDG_CONFIG_HOME" \
            "XDG_CACHE_HOME=$XDG_CACHE_HOME" "XDG_DATA_HOME=$XDG_DATA_HOME" "$@"
        printf '\n'
        return 0
    fi
    "$@"
}

app="$root/build/app/Corvanta_artefacts/Corvanta"
# Only the program: the tests and benchmarks are scripts/test.sh's to build.
build_command=(cmake --build "$root/build" -j"$(nproc)" --target Corvanta)
if [[ -n "$dry_run" ]]; then
    printf 'build:'
    printf ' %q' "${build_command[@]}"
    printf '\n'
else
    "$root/scripts/install-deps.sh"
    export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_SLOPPINESS=time_macros CCACHE_NOHASHDIR=true
    cmake -S "$root" -B "$root/build" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -Wno-dev >/dev/null
    "${build_command[@]}"
fi


# The throw-away home holds the plug-in, data and preset folders; it goes when the program ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
home="$scratch/home"
mkdir -p "$home" "$scratch/tmp"

# A release signed with the development key: a real zip package for every product but the two
# meters, and Q-Carrow Tube Compressor one version ahead of the copy installed below.
release="$scratch/release"
release_products=()
for product in QMer Qcrw:1.0.2 QOsm GvSg GvMk Qs71 Qt66 Qd87 Qo62 Qh58 QBrn VlSp Qv4t Qy48 Qk90 Qm27; do
    release_products+=(--product "$product")
done
if ((use_release)) && [[ -z "$dry_run" ]]; then
    python3 "$root/tools/make-release.py" "$release" "${release_products[@]}"
fi
catalog_options=()
((use_release)) && catalog_options=(--catalog "$release")

# Two products already installed at 1.0.0: Gavelsong (up to date) and Q-Carrow Tube Compressor (an update waits).
for bundle in "Gavelsong" "Q-Carrow Tube Compressor"; do
    mkdir -p "$home/Library/Audio/Plug-Ins/VST3/$bundle.vst3/Contents"
    printf '%s' '<key>CFBundleShortVersionString</key><string>1.0.0</string>' \
        >"$home/Library/Audio/Plug-Ins/VST3/$bundle.vst3/Contents/Info.plist"
done

# The display's key stays reachable once HOME moves; every other folder the program or the
# web view could write to moves into the throw-away home.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
export HOME="$home" TMPDIR="$scratch/tmp" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share"

status=0
if [[ -n "${DISPLAY:-}" ]]; then
    if ((use_release)); then
        opened="on a local release"
    else
        opened="on the catalog your options choose,"
    fi
    if [[ -n "$dry_run" ]]; then
        echo "A run would open Corvanta $opened in a throw-away home ($home), removed when the program ends."
    else
        echo "Corvanta $opened in a throw-away home ($home), removed when the program ends."
    fi
    # One window per data folder: the throw-away home's is new, so this launch always opens its own.
    run_program "$app" "${catalog_options[@]}" "$@" || status=$?
    exit "$status"
fi

# The interface check fetches no catalog at start: leave the release's catalog in the data
# folder's cache, as an earlier run would have.
if ((use_release)) && [[ -z "$dry_run" ]]; then
    data="$home/.config/Application Support/Tavimere Audio Lab/Corvanta"
    mkdir -p "$data"
    cp "$release/catalog.json" "$release/catalog.sig" "$data/"
    printf '{"url": "%s", "checked": "%s"}' "$release" "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)" >"$data/catalog.meta"
fi

# The options' own "--snapshot FILE" is the one the program takes; the script names one otherwise.
snapshot="$root/build/corvanta-snapshot.png"
snapshot_options=(--snapshot "$snapshot")
options_name_snapshot "$@" && snapshot_options=()
run_program xvfb-run -a -s "-screen 0 1920x1200x24" "$app" --ui-check "${catalog_options[@]}" "${snapshot_options[@]}" "$@" \
    || status=$?
if ((use_release)); then
    checked="a local release"
else
    checked="the catalog your options choose"
fi
if [[ -n "$dry_run" ]]; then
    echo "No display: a run would do the interface check on $checked."
elif ((${#snapshot_options[@]})); then
    echo "No display: ran the interface check on $checked; the picture is at $snapshot"
else
    echo "No display: ran the interface check on $checked."
fi
exit "$status"
