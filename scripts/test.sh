#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: engine unit tests (normal and
# under AddressSanitizer + UndefinedBehaviorSanitizer), functional tests under Xvfb, page tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_SLOPPINESS=time_macros CCACHE_NOHASHDIR=true
jobs=$(nproc)

# Nothing a test does may touch the real home, config or temp folders.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/config" "$scratch/tmp"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp"

build() # folder, extra cmake options...
{
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -Wno-dev "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}

echo "== build"
build "$root/build"

echo "== unit and functional tests"
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -LE page

echo "== page tests"
if ctest --test-dir "$root/build" -N -L page | grep -q "Total Tests: [1-9]"; then
    ctest --test-dir "$root/build" --output-on-failure -L page
fi

echo "== engine tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -Wno-dev \
    -DCORVANTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-asan" -j"$jobs" --target engine_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$root/build-asan/tests/engine_tests" --gtest_brief=1
