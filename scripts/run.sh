#!/usr/bin/env bash
# Installs what is missing, builds the program and opens it on a local release in a throw-away
# home: installing, updating and uninstalling really work, and nothing touches your own folders.
#   scripts/run.sh [OPTIONS...]    options go to the program, e.g. scripts/run.sh --sandbox
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_SLOPPINESS=time_macros CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$root/build" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -Wno-dev >/dev/null
cmake --build "$root/build" -j"$(nproc)"

app="$root/build/app/Corvanta_artefacts/Corvanta"
if [[ ! -x "$app" ]]; then
    echo "The windowed program is not built yet; running the engine tests instead."
    exec ctest --test-dir "$root/build" --output-on-failure -L unit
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
python3 "$root/tools/make-release.py" "$release" "${release_products[@]}"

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
    echo "Corvanta on a local release in a throw-away home ($home), removed when the program ends."
    "$app" --catalog "$release" "$@" | tee "$scratch/said" || status=$?
    # One window per user and display: a Corvanta already open there took this launch instead.
    if grep -q "^Corvanta is already running" "$scratch/said"; then
        echo "Close your own Corvanta window first: the local release opens only in a new one."
        status=1
    fi
    exit "$status"
fi

# The interface check fetches no catalog at start: leave the release's catalog in the data
# folder's cache, as an earlier run would have.
data="$home/.config/Application Support/Tavimere Audio Lab/Corvanta"
mkdir -p "$data"
cp "$release/catalog.json" "$release/catalog.sig" "$data/"
printf '{"url": "%s", "checked": "%s"}' "$release" "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)" >"$data/catalog.meta"

snapshot="$root/build/corvanta-snapshot.png"
xvfb-run -a -s "-screen 0 1920x1200x24" "$app" --ui-check --catalog "$release" --snapshot "$snapshot" "$@" || status=$?
echo "No display: ran the interface check on a local release; the picture is at $snapshot"
exit "$status"
