#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it.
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
if [[ -n "${DISPLAY:-}" ]]; then
    exec "$app" --sandbox "$@"
fi
snapshot="$root/build/corvanta-snapshot.png"
xvfb-run -a -s "-screen 0 1920x1200x24" "$app" --ui-check --sandbox --snapshot "$snapshot" "$@"
echo "No display: ran the interface check; the picture is at $snapshot"
