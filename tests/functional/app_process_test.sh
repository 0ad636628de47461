#!/usr/bin/env bash
# Runs the program itself on a display of its own and checks how it starts and ends.
#   app_process_test.sh CASE PROGRAM X_WINDOW_TOOL
# Cases: close-exits-zero, terminate-exits-zero, second-launch, no-display, startup-notice.
set -uo pipefail

case_name=$1
app=$2
tool=$3

# Each case gets its own display, so that no other window (or instance) is in the way. The
# server keeps its atoms, so that the window-manager atoms the tool creates are there when the
# program starts (no window manager runs to create them).
if [[ "$case_name" != "no-display" && -z "${APP_PROCESS_TEST_DISPLAY:-}" ]]; then
    export APP_PROCESS_TEST_DISPLAY=1
    exec xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/app-process-test.XXXXXX")
first_pid=""
cleanup()
{
    [[ -n "$first_pid" ]] && kill "$first_pid" 2>/dev/null && wait "$first_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/config" "$scratch/tmp"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp"
# No network: the catalog address is a local folder that does not exist.
catalog=(--catalog "$scratch/no-catalog")
title="Tavimere Corvanta"

fail()
{
    echo "FAIL [$case_name]: $*"
    for f in "$scratch"/*.out "$scratch"/*.err; do
        [[ -f "$f" ]] && { echo "--- $(basename "$f"):"; cat "$f"; }
    done
    exit 1
}

# Starts the first instance and waits until its page has loaded.
start_first()
{
    "$tool" count "$title" >/dev/null
    CORVANTA_PROBE="${CORVANTA_PROBE:-1}" "$app" "${catalog[@]}" >"$scratch/first.out" 2>"$scratch/first.err" &
    first_pid=$!
    for _ in $(seq 1 1200); do
        grep -q "^probe load-finished" "$scratch/first.out" 2>/dev/null && return 0
        alive "$first_pid" || fail "the program ended before its page loaded"
        sleep 0.1
    done
    fail "the page did not finish loading within 120 s"
}

# Whether a process runs (a zombie does not).
alive()
{
    [[ -r "/proc/$1/status" ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"
}

# Waits at most 30 s for the first instance to end; its exit code goes to $code.
wait_first()
{
    for _ in $(seq 1 300); do
        if ! alive "$first_pid"; then
            wait "$first_pid"
            code=$?
            first_pid=""
            return 0
        fi
        sleep 0.1
    done
    fail "the program did not end within 30 s"
}

case "$case_name" in
close-exits-zero)
    start_first
    [[ "$("$tool" count "$title")" == "1" ]] || fail "expected one window titled '$title'"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "closing the window ended the program with exit code $code, not 0"
    ;;
terminate-exits-zero)
    start_first
    kill -TERM "$first_pid"
    wait_first
    [[ "$code" == "0" ]] || fail "SIGTERM ended the program with exit code $code, not 0"
    ;;
second-launch)
    start_first
    timeout 30 "$app" "${catalog[@]}" >"$scratch/second.out" 2>"$scratch/second.err"
    code=$?
    [[ "$code" == "0" ]] || fail "the second launch ended with exit code $code"
    grep -q "already running" "$scratch/second.out" || fail "the second launch did not reach the first"
    alive "$first_pid" || fail "the first instance ended"
    [[ "$("$tool" count "$title")" == "1" ]] || fail "the second launch opened a window of its own"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "the first instance ended with exit code $code"
    ;;
startup-notice)
    # The start-up check ends, refused, long before the page has loaded: its notice still shows.
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    catalog=(--catalog "http://127.0.0.1:$port/catalog.json")
    export CORVANTA_PROBE=notice
    start_first
    for _ in $(seq 1 300); do
        grep -q "^probe notice" "$scratch/first.out" && break
        sleep 0.1
    done
    notice=$(grep "^probe notice" "$scratch/first.out" | head -n 1)
    [[ "$notice" == "probe notice Cannot reach the Tavimere catalog ("* ]] || fail "the page showed no notice of the refused catalog"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "the program ended with exit code $code"
    ;;
no-display)
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$app" "${catalog[@]}" >"$scratch/run.out" 2>"$scratch/run.err"
    code=$?
    [[ "$code" != "0" && "$code" != "124" ]] || fail "a windowed run without a display ended with exit code $code"
    [[ $(cat "$scratch/run.out" "$scratch/run.err" | wc -l) == "1" ]] || fail "expected exactly one line"
    grep -qi "display" "$scratch/run.err" || fail "the line does not mention the display"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS [$case_name]"
