#!/usr/bin/env bash
# Runs the program itself on a display of its own and checks how it starts and ends.
#   app_process_test.sh CASE PROGRAM X_WINDOW_TOOL
# Cases: close-exits-zero, terminate-exits-zero, second-launch, no-display, startup-notice, foreign-listener,
# foreign-client (these two act as another user: they need root and setpriv, else exit 77, skipped),
# trickling-catalog-close, trickling-catalog-terminate, web-process-killed, web-process-keeps-dying,
# ui-check-web-process-killed, fifo-catalog-close, fifo-catalog-terminate, hung-refresh-close, hung-check-close,
# close-in-round-trip, relaunch-while-updating-close, folder-held-waits, keyboard-focus-100, keyboard-focus-125,
# keyboard-focus-1280x720, keyboard-focus-1366x768, keyboard-focus-1280x720-125 (these three on a screen that small),
# keyboard-redraws-100, keyboard-redraws-125, work-area-1280x720 (panels published), hung-share-close (needs root,
# /dev/fuse and Debian's python3-fusepy, else exit 77, skipped).
set -uo pipefail

case_name=$1
app=$2
tool=$3

# Each case gets its own display, so that no other window (or instance) is in the way. The
# server keeps its atoms, so that the window-manager atoms the tool creates are there when the
# program starts (no window manager runs to create them). A case named with a screen size runs
# on a screen that small (a small laptop's).
screen=1920x1200
[[ "$case_name" =~ -([0-9]+x[0-9]+)(-|$) ]] && screen=${BASH_REMATCH[1]}
if [[ "$case_name" != "no-display" && -z "${APP_PROCESS_TEST_DISPLAY:-}" ]]; then
    export APP_PROCESS_TEST_DISPLAY=1
    exec xvfb-run -a -s "-screen 0 ${screen}x24 -noreset" "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/app-process-test.XXXXXX")
first_pid=""
other_pid=""
server_pid=""
share_pid=""
hung_pid=""
# Ends a process of this test: SIGTERM, then SIGKILL when it is still there after 10 s (a failed case).
stop()
{
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 1 100); do
        alive "$1" || break
        sleep 0.1
    done
    alive "$1" && kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}
cleanup()
{
    # A hung share first: ending its server fails every read it holds, so the program can end.
    if [[ -n "$share_pid" ]]; then
        kill -KILL "$share_pid" 2>/dev/null
        wait "$share_pid" 2>/dev/null
        umount -l "$scratch/share" 2>/dev/null
    fi
    [[ -n "$hung_pid" ]] && stop "$hung_pid"
    [[ -n "$first_pid" ]] && stop "$first_pid"
    [[ -n "$other_pid" ]] && stop "$other_pid"
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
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

# Starts the first instance (its standard input from $first_input, else none) and waits until its page has loaded.
start_first()
{
    "$tool" count "$title" >/dev/null
    CORVANTA_PROBE="${CORVANTA_PROBE:-1}" "$app" "${catalog[@]}" <"${first_input:-/dev/null}" >"$scratch/first.out" \
        2>"$scratch/first.err" &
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
    # One read of its state: a process reaped between two looks would otherwise read as running.
    local state
    state=$(grep -s '^State:' "/proc/$1/status") || return 1
    [[ ! "$state" =~ ^State:[[:space:]]*Z ]]
}

# Keeps what a program that did not end was doing, in $scratch/$2-state.out for the failure report:
# each thread's state and kernel wait, and with gdb each thread's stack.
save_state()
{
    {
        for task in /proc/"$1"/task/*; do
            echo "thread $(basename "$task") ($(cat "$task/comm" 2>/dev/null)): state $(awk '/^State:/ { print $2 }' "$task/status" 2>/dev/null), waits in $(cat "$task/wchan" 2>/dev/null)"
        done
        if command -v gdb >/dev/null; then
            timeout 60 gdb -p "$1" -batch -nx -ex "thread apply all bt" 2>&1 | grep -v "^\[New LWP"
        fi
    } >"$scratch/$2-state.out"
}

# Waits at most $2 tenths of a second for process $1 to end; its exit code goes to $code. When it
# does not end, keeps its state (named $3) and fails with $4.
wait_end()
{
    for _ in $(seq 1 "$2"); do
        if ! alive "$1"; then
            wait "$1"
            code=$?
            return 0
        fi
        sleep 0.1
    done
    save_state "$1" "$3"
    fail "$4"
}

# Waits at most $1 tenths of a second (30 s by default) for the first instance to end; its exit
# code goes to $code.
wait_first()
{
    local tenths=${1:-300}
    wait_end "$first_pid" "$tenths" first "the program did not end within $((tenths / 10)) s"
    first_pid=""
}

# Closes the first instance's window (a case named "...-close") or sends it SIGTERM, expects it gone
# within 10 s with exit code 0, then launches again: that launch must open a window of its own.
end_then_launch_again()
{
    if [[ "$case_name" == *-close ]]; then
        "$tool" close "$title" || fail "no window to close"
    else
        kill -TERM "$first_pid"
    fi
    wait_first 100
    [[ "$code" == "0" ]] || fail "the program ended with exit code $code, not 0"
    mv "$scratch/first.out" "$scratch/earlier.out"
    mv "$scratch/first.err" "$scratch/earlier.err"
    start_first
    [[ "$("$tool" count "$title")" == "1" ]] || fail "the second launch shows no window"
}

# The process id of the first instance's web process (WebKit's own child), or nothing.
web_process_of_first()
{
    ps -o pid=,comm= --ppid "$first_pid" 2>/dev/null | awk '$2 ~ /^WebKitWebProc/ { print $1; exit }'
}

# Waits at most 60 s until $1 lines of the first instance's output begin with $2.
wait_for_lines()
{
    for _ in $(seq 1 600); do
        [[ "$(grep -c "^$2" "$scratch/first.out")" -ge "$1" ]] && return 0
        alive "$first_pid" || fail "the program ended while waiting for '$2'"
        sleep 0.1
    done
    fail "no line '$2' number $1 within 60 s"
}

# A catalog server that answers at once and then sends 25 bytes every 100 ms, for ever: the
# start-up check's fetch stays busy (cases trickling-catalog-close and -terminate). Sets
# $trickle_url and $server_url.
start_trickling_server()
{
    local server_script
    server_script="$(cd "$(dirname "$0")/../support" && pwd)/loopback_server.py"
    mkdir -p "$scratch/served"
    python3 "$server_script" "$scratch/served" --forever >"$scratch/server.port" 2>"$scratch/server.err" &
    server_pid=$!
    for _ in $(seq 1 100); do
        [[ -s "$scratch/server.port" ]] && break
        sleep 0.1
    done
    local port
    port=$(head -n 1 "$scratch/server.port")
    [[ -n "$port" ]] || fail "the catalog server did not start"
    server_url="http://127.0.0.1:$port"
    trickle_url="$server_url/__trickle/100/catalog.json"
}

# Waits until the trickling catalog has been asked for (by the start-up check).
wait_for_catalog_request()
{
    for _ in $(seq 1 300); do
        [[ "$(curl -s "$server_url/__count?path=/__trickle/100/catalog.json")" -ge 1 ]] 2>/dev/null && return 0
        sleep 0.1
    done
    fail "the start-up check did not ask for the catalog within 30 s"
}

# Runs Python as the user "nobody" (the system's own Python: a per-user one may be out of its reach),
# or skips the case when this cannot be done.
other_user=(setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3)
need_other_user()
{
    if [[ "$(id -u)" != 0 ]] || ! command -v setpriv >/dev/null || [[ ! -x /usr/bin/python3 ]]; then
        echo "SKIP [$case_name]: acting as another user needs root and setpriv"
        exit 77
    fi
}
# The single-instance socket's abstract name for this user and data folder: the SHA-256 of the
# folder's full path with its links resolved.
instance_name="Corvanta-$(id -u)-$(printf '%s' "$(realpath -m "$HOME/.config/Application Support/Tavimere Audio Lab/Corvanta")" \
    | sha256sum | cut -d ' ' -f 1)"

# A FUSE share at $scratch/share whose reads never return (a dead network mount), served by
# hung_share.py until this test ends; skips the case when no share can be mounted here.
start_hung_share()
{
    if [[ "$(id -u)" != 0 || ! -c /dev/fuse ]] || ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
        echo "SKIP [$case_name]: a FUSE share needs root, /dev/fuse and Debian's python3-fusepy"
        exit 77
    fi
    mkdir -p "$scratch/share"
    # It unmounts itself when this test is gone or after 200 s, whichever comes first.
    /usr/bin/python3 "$(cd "$(dirname "$0")/../support" && pwd)/hung_share.py" "$scratch/share" $$ 200 \
        >"$scratch/share.out" 2>"$scratch/share.err" &
    share_pid=$!
    for _ in $(seq 1 100); do
        grep -q "^mounted" "$scratch/share.out" 2>/dev/null && return 0
        kill -0 "$share_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "SKIP [$case_name]: no FUSE share could be mounted here: $(head -c 300 "$scratch/share.err")"
    exit 77
}

# Another user's listener: answers every launch that connects as if it were the running
# instance, and prints how many bytes each one sent.
squatter='
import socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind("\0" + sys.argv[1])
server.listen(8)
print("listening", flush=True)
while True:
    connection, _ = server.accept()
    connection.settimeout(5)
    received = b""
    try:
        while True:
            data = connection.recv(65536)
            if not data:
                break
            received += data
        connection.sendall(b"1")
    except OSError:
        pass
    print("received %d" % len(received), flush=True)
    connection.close()
'

# Another user's launch: sends a command line to the name and prints the answer it gets
# ("?" when the connection broke: the other end closed it unread).
knocker='
import socket, sys
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
client.connect("\0" + sys.argv[1])
client.settimeout(10)
try:
    client.sendall(b"--catalog\nelsewhere")
    client.shutdown(socket.SHUT_WR)
    answer = client.recv(1)
except OSError:
    answer = b"?"
print("answer: " + answer.decode(errors="replace"), flush=True)
'

# Goes once round the window's Tab stops with keys pressed from the X server (xdotool), reading after each
# press what the probe says has the focus: every stop shows its focus ring, whole, clear of the selection
# bar, the window's edges and the boxes that clip it, and Tab after the last stop comes back to the first.
# The first box of a row that can be ticked is ticked (Space), so the bar sticks to the window's bottom.
tab_round()
{
    python3 - "$scratch/first.out" "$1" "$case_name" <<'PYTHON'
import json, subprocess, sys, time

out_file, scale, case_name = sys.argv[1], sys.argv[2], sys.argv[3]
FIRST, LAST = "button My account", "button #install-selected Install selected"

def descriptions():
    with open(out_file, encoding="utf-8") as f:
        return [json.loads(line[len("probe focus "):]) for line in f if line.startswith("probe focus ")]

def fail(message):
    print("FAIL [%s]: %s" % (case_name, message))
    sys.exit(1)

presses = 0

# Presses the key and waits (at most 60 s) for the page's description after it.
def press(key):
    global presses
    before = len(descriptions())
    presses += 1
    subprocess.run(["xdotool", "key", key], check=True)
    for _ in range(600):
        fresh = descriptions()[before:]
        for d in fresh:
            if d["keys"] >= presses:
                return d
        lost = [d for d in fresh if d["focus"] in ("", "body")]
        if lost:
            fail("press %d (%s) did not reach the page, and %s" % (presses, key, "the page lost the keyboard" if lost[0]["focus"] == "" else "no control has the focus"))
        time.sleep(0.1)
    fail("no description of the focus after press %d (%s) within 60 s" % (presses, key))

# The problems of one stop, in its own CSS pixels: a ring is always drawn, 0.5 px of rounding allowed.
def problems(d):
    if d["focus"] == "":
        return ["the page lost the keyboard"]
    if d["focus"] == "body":
        return ["no control has the focus"]
    found = []
    ring = d["ring"]
    left, top, right, bottom = d["box"]
    if ring <= 0:
        found.append("it shows no focus ring")
    if d["bar"] is not None and bottom + ring > d["bar"] + 0.5:
        found.append("the selection bar covers the lower %.1f px of it and its ring" % (bottom + ring - d["bar"]))
    width, height = d["view"]
    # A control taller than the window cannot be in sight whole.
    if bottom - top + 2 * ring <= height:
        cut = max(-(left - ring), -(top - ring), (right + ring) - width, (bottom + ring) - height)
        if cut > 0.5:
            found.append("the edge of the window cuts %.1f px off it and its ring" % cut)
    clip = d["clip"]
    if clip is not None:
        cut = max(clip[0] - (left - ring), clip[1] - (top - ring), (right + ring) - clip[2], (bottom + ring) - clip[3])
        if cut > 0.5:
            found.append("the box around it cuts %.1f px off it and its ring" % cut)
    return found

# The window has the keyboard, and so has the page in it, with no control focused yet.
for _ in range(600):
    known = descriptions()
    if known and known[-1]["focus"] == "body":
        break
    time.sleep(0.1)
else:
    fail("the page did not get the keyboard with its window within 60 s: %s" % (json.dumps(known[-1]) if known else "no description"))

stops, beside_bar, closest, ticked = [], 0, None, None
while True:
    d = press("Tab")
    if len(stops) > 0 and d["focus"] == FIRST:
        break
    for problem in problems(d):
        fail("Tab %d, %s: %s %s" % (presses, d["focus"] or "nothing", problem, json.dumps(d)))
    stops.append(d["focus"])
    if d["bar"] is not None:
        beside_bar += 1
        gap = d["bar"] - d["box"][3] - d["ring"]
        closest = gap if closest is None else min(closest, gap)
    if ticked is None and d["focus"].startswith("input Select ") and d["focus"] != "input Select available products":
        ticked = d["focus"]
        d = press("space")
        if d["bar"] is None or d["focus"] != ticked:
            fail("ticking %s left no selection bar at the bottom, or moved the focus: %s" % (ticked, json.dumps(d)))
    if presses > 400:
        fail("Tab did not come back to %s within 400 presses" % FIRST)
if stops[0] != FIRST:
    fail("the first Tab went to %s, not %s" % (stops[0], FIRST))
if stops[-1] != LAST:
    fail("the stop before the round began again was %s, not %s" % (stops[-1], LAST))
if ticked is None or beside_bar < 10:
    fail("only %d stops were seen beside the selection bar (ticked: %s)" % (beside_bar, ticked))
print("%s %%: %d Tab stops, %d beside the selection bar, the closest ring %.1f px above it" % (scale, len(stops), beside_bar, closest))
PYTHON
}

# The whole window lies on the screen: at 1500 x 1000 and centred where that fits, else as large as the screen
# allows less room for a title bar and borders. Then it is moved, as a window manager moves a window it places,
# which makes the program state its smallest size again: that must not exceed the size it opened at.
check_placement()
{
    local left top width height least_width least_height screen_width screen_height placed
    read -r left top width height least_width least_height screen_width screen_height < <("$tool" geometry "$title")
    [[ -n "${screen_height:-}" ]] || fail "no geometry of the window"
    placed="the window is ${width}x$height at $left,$top on a ${screen_width}x$screen_height screen"
    ((left >= 0 && top >= 0 && left + width <= screen_width && top + height <= screen_height)) || fail "$placed: not wholly on it"
    if ((screen_width >= 1600 && screen_height >= 1100)); then
        ((width == 1500 && height == 1000)) || fail "$placed: not 1500x1000"
        ((2 * left + width - screen_width <= 50 && screen_width - 2 * left - width <= 50 \
            && 2 * top + height - screen_height <= 100 && screen_height - 2 * top - height <= 100)) || fail "$placed: not centred"
    else
        ((width >= screen_width - 50 && height >= screen_height - 100)) || fail "$placed: smaller than the screen allows"
    fi
    xdotool windowmove "$1" 0 0
    for _ in $(seq 1 300); do
        read -r _ _ _ _ least_width least_height _ _ < <("$tool" geometry "$title")
        ((least_width > 0)) && break
        sleep 0.1
    done
    ((least_width > 0)) || fail "$placed: it states no smallest size within 30 s of a move"
    ((least_width <= width && least_height <= height)) || fail "$placed: its smallest size is ${least_width}x$least_height"
    echo "$placed, its smallest size ${least_width}x$least_height"
}

# The data folder and the plug-in folders of a windowed run in this test's home.
data_folder="$HOME/.config/Application Support/Tavimere Audio Lab/Corvanta"
merrin_vst3="$HOME/Library/Audio/Plug-Ins/VST3/Q-Merrin Channel.vst3"
merrin_au="$HOME/Library/Audio/Plug-Ins/Components/Q-Merrin Channel.component"

# The version of Q-Merrin Channel's bundle $1 when it is whole: "1.0.0" (as put there by
# put_old_merrin), "1.1.0" (as the release holds it, with $2 resource files), or "damaged".
merrin_bundle_version()
{
    local bundle=$1 files=$2 plist program
    plist=$(cat "$bundle/Contents/Info.plist" 2>/dev/null)
    program=$(cat "$bundle/Contents/MacOS/Q-Merrin Channel" 2>/dev/null)
    if [[ "$plist" == *"<string>1.0.0</string>"* && "$program" == "old" && ! -e "$bundle/Contents/Resources" ]]; then
        echo "1.0.0"
    elif [[ "$plist" == *"<string>1.1.0</string>"* && "$program" == "Q-Merrin Channel 1.1.0" ]] \
        && [[ "$files" == 0 || "$(find "$bundle/Contents/Resources" -type f -name '*.txt' | wc -l)" == "$files" ]]; then
        echo "1.1.0"
    else
        echo "damaged"
    fi
}

# Q-Merrin Channel 1.0.0 installed: both bundles and the record.
put_old_merrin()
{
    mkdir -p "$data_folder"
    printf '{"QMer": {"version": "1.0.0", "date": "2024-01-01T00:00:00.000+00:00"}}' >"$data_folder/installed.json"
    for bundle in "$merrin_vst3" "$merrin_au"; do
        mkdir -p "$bundle/Contents/MacOS"
        printf '<key>CFBundleShortVersionString</key><string>1.0.0</string>' >"$bundle/Contents/Info.plist"
        printf 'old' >"$bundle/Contents/MacOS/Q-Merrin Channel"
    done
}

# The version that installed.json records for QMer, or "none".
merrin_record()
{
    python3 -c 'import json, sys
try:
    print(json.load(open(sys.argv[1], encoding="utf-8-sig"))["QMer"]["version"])
except Exception:
    print("none")' "$data_folder/installed.json"
}

# Prints the version when both bundles are whole and of one version and the record names it, else
# what is wrong (and returns 1); $1 resource files in a new VST3 bundle.
merrin_whole()
{
    local vst3 au record
    vst3=$(merrin_bundle_version "$merrin_vst3" "$1")
    au=$(merrin_bundle_version "$merrin_au" 0)
    record=$(merrin_record)
    if [[ "$vst3" == damaged || "$au" == damaged ]]; then
        echo "a bundle is damaged: VST3 $vst3, AU $au ($(find "$merrin_vst3" -type f | wc -l) files in the VST3 bundle)"
        return 1
    fi
    if [[ "$vst3" != "$au" || "$record" != "$vst3" ]]; then
        echo "VST3 $vst3, AU $au, but installed.json records $record"
        return 1
    fi
    echo "$vst3"
}

# Starts the program at interface scale $1 (per cent) with the focus probe, and finds its window ($window).
# No window manager runs: the case then gives the window the keyboard, as one would on its opening.
start_for_keyboard()
{
    mkdir -p "$data_folder"
    printf '{"scale": "%s"}' "$1" >"$data_folder/settings.json"
    export CORVANTA_PROBE=focus
    start_first
    window=$(xdotool search --name "^$title\$" | head -n 1)
    [[ -n "$window" ]] || fail "no window titled '$title'"
}

case "$case_name" in
close-exits-zero)
    start_first
    [[ "$("$tool" count "$title")" == "1" ]] || fail "expected one window titled '$title'"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "closing the window ended the program with exit code $code, not 0"
    ;;
work-area-1280x720)
    # A desktop with a panel at the top and one at the bottom: the window opens clear of both, as large as
    # the space between them allows (less room for a title bar and borders).
    "$tool" work-area 0,32,1280,656
    start_first
    read -r left top width height _ _ _ _ < <("$tool" geometry "$title")
    [[ -n "${height:-}" ]] || fail "no geometry of the window"
    placed="the window is ${width}x$height at $left,$top between panels that leave 0,32 1280x656"
    ((left >= 0 && top >= 32 && left + width <= 1280 && top + height <= 32 + 656)) || fail "$placed: not clear of them"
    ((width >= 1280 - 50 && height >= 656 - 100)) || fail "$placed: smaller than the space allows"
    echo "$placed"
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
    # One data folder, one window, however the display is written (":N" and ":N.0" are one display).
    start_first
    for display in "$DISPLAY" "$DISPLAY.0"; do
        DISPLAY=$display timeout 30 "$app" "${catalog[@]}" >"$scratch/second.out" 2>"$scratch/second.err"
        code=$?
        [[ "$code" == "0" ]] || fail "the second launch on display $display ended with exit code $code"
        grep -q "already running" "$scratch/second.out" || fail "the second launch on display $display did not reach the first"
        alive "$first_pid" || fail "the first instance ended after the second launch on display $display"
        [[ "$("$tool" count "$title")" == "1" ]] || fail "the second launch on display $display opened a window of its own"
    done
    # Another home (so another data folder) on the same display is an instance of its own.
    mkdir -p "$scratch/home-other"
    HOME="$scratch/home-other" CORVANTA_PROBE=1 "$app" "${catalog[@]}" >"$scratch/other.out" 2>"$scratch/other.err" &
    other_pid=$!
    for _ in $(seq 1 1200); do
        grep -q "^probe load-finished" "$scratch/other.out" 2>/dev/null && break
        alive "$other_pid" || fail "the launch with another data folder did not open its own window"
        sleep 0.1
    done
    [[ "$("$tool" count "$title")" == "2" ]] || fail "the launch with another data folder shows no window of its own"
    # Both windows close; the bound only keeps a hung case from holding the run.
    "$tool" close "$title" || fail "no window to close"
    wait_first 1200
    [[ "$code" == "0" ]] || fail "the first instance ended with exit code $code"
    wait_end "$other_pid" 1200 other "the instance with another data folder did not end within 120 s of its window closing"
    other_pid=""
    [[ "$code" == "0" ]] || fail "the instance with another data folder ended with exit code $code"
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
foreign-listener)
    # Another user bound the name first: the launch sends it nothing and opens its own window.
    need_other_user
    "${other_user[@]}" -c "$squatter" "$instance_name" >"$scratch/squatter.out" 2>"$scratch/squatter.err" &
    other_pid=$!
    for _ in $(seq 1 100); do
        grep -q "^listening" "$scratch/squatter.out" && break
        sleep 0.1
    done
    grep -q "^listening" "$scratch/squatter.out" || fail "the other user's listener did not start"
    start_first
    ! grep -q "already running" "$scratch/first.out" || fail "the launch handed over to another user's listener"
    [[ "$("$tool" count "$title")" == "1" ]] || fail "expected the launch's own window"
    ! grep -q "^received [1-9]" "$scratch/squatter.out" || fail "the command line reached another user"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "the launch ended with exit code $code"
    ;;
foreign-client)
    # Another user's launch reaches the running instance: it is neither heard nor answered.
    need_other_user
    start_first
    python3 -c "$knocker" "$instance_name" >"$scratch/own.out" 2>"$scratch/own.err"
    grep -qx "answer: 1" "$scratch/own.out" || fail "the instance did not answer a launch of its own user"
    "${other_user[@]}" -c "$knocker" "$instance_name" >"$scratch/other.out" 2>"$scratch/other.err"
    # Closed unanswered: an empty answer, or a broken connection ("?") since it was never read.
    grep -q "^answer: " "$scratch/other.out" || fail "another user's launch could not connect"
    ! grep -qx "answer: 1" "$scratch/other.out" || fail "another user's launch was answered"
    alive "$first_pid" || fail "the first instance ended"
    [[ "$("$tool" count "$title")" == "1" ]] || fail "expected one window"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "the first instance ended with exit code $code"
    ;;
no-display)
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$app" "${catalog[@]}" >"$scratch/run.out" 2>"$scratch/run.err"
    code=$?
    [[ "$code" != "0" && "$code" != "124" ]] || fail "a windowed run without a display ended with exit code $code"
    [[ $(cat "$scratch/run.out" "$scratch/run.err" | wc -l) == "1" ]] || fail "expected exactly one line"
    grep -qi "display" "$scratch/run.err" || fail "the line does not mention the display"
    ;;
trickling-catalog-close | trickling-catalog-terminate)
    start_trickling_server
    catalog=(--catalog "$trickle_url")
    start_first
    wait_for_catalog_request
    # Gone within a few seconds, although the catalog is still arriving.
    end_then_launch_again
    "$tool" close "$title" || fail "no window to close"
    wait_first 100
    [[ "$code" == "0" ]] || fail "the second launch ended with exit code $code, not 0"
    ;;
web-process-killed)
    # The page answers through the bridge ("probe kx-state") before and after its process is killed.
    start_first
    wait_for_lines 1 "probe kx-state"
    web=$(web_process_of_first)
    [[ -n "$web" ]] || fail "found no web process of the program"
    kill -KILL "$web"
    wait_for_lines 2 "probe kx-state"
    grep -q "process ended (crashed): loading the page again" "$scratch/first.err" || fail "standard error does not say what happened"
    [[ -n "$(web_process_of_first)" && "$(web_process_of_first)" != "$web" ]] || fail "no new web process runs"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "the program ended with exit code $code, not 0"
    ;;
web-process-keeps-dying)
    # Each new web process is killed once its page has loaded, as a page that crashes its renderer
    # would have it: the reloads stop after a few ends, the program says so and stays, and its
    # window still closes. A loaded machine may take more than a minute over the page loads that
    # the ends wait for: the count of ends spans ten minutes here.
    CORVANTA_RELOAD_WINDOW_MS=600000 start_first
    gave_up=""
    for round in $(seq 1 12); do
        wait_for_lines "$round" "probe load-finished"
        web=$(web_process_of_first)
        [[ -n "$web" ]] || fail "found no web process of the program (round $round)"
        kill -KILL "$web"
        for _ in $(seq 1 600); do
            [[ "$(grep -c "process ended (crashed)" "$scratch/first.err")" -ge "$round" ]] && break
            alive "$first_pid" || fail "the program ended after its web process was killed (round $round)"
            sleep 0.1
        done
        [[ "$(grep -c "process ended (crashed)" "$scratch/first.err")" -ge "$round" ]] \
            || fail "standard error does not say that the web process ended (round $round)"
        if grep -q "the page is not loaded again" "$scratch/first.err"; then
            gave_up=$round
            break
        fi
        grep -q "process ended (crashed): loading the page again in " "$scratch/first.err" \
            || fail "standard error does not say when the page loads again (round $round)"
    done
    [[ -n "$gave_up" ]] || fail "the page was still loaded again after 12 ends of its web process"
    # Given up for good: no new page and no new web process, yet the program runs on.
    sleep 3
    alive "$first_pid" || fail "the program ended after it gave up reloading"
    [[ "$(grep -c "^probe load-finished" "$scratch/first.out")" == "$gave_up" ]] || fail "the page was loaded again after giving up"
    [[ -z "$(web_process_of_first)" ]] || fail "a web process runs again after giving up"
    [[ "$("$tool" count "$title")" == "1" ]] || fail "the window is gone"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "the program ended with exit code $code, not 0"
    echo "gave up after $gave_up ends of the web process"
    ;;
ui-check-web-process-killed)
    # Killed once the page has loaded, well before the check (a second or more) reports; a run whose
    # check was faster still is tried again.
    for attempt in 1 2 3; do
        CORVANTA_PROBE=1 "$app" --ui-check "${catalog[@]}" >"$scratch/first.out" 2>"$scratch/first.err" &
        first_pid=$!
        for _ in $(seq 1 1200); do
            grep -q "^probe load-finished" "$scratch/first.out" 2>/dev/null && break
            alive "$first_pid" || fail "the program ended before its page loaded"
            sleep 0.02
        done
        web=$(web_process_of_first)
        [[ -n "$web" ]] || fail "found no web process of the program"
        kill -KILL "$web"
        killed=$(date +%s%N)
        wait_first 150
        took=$((($(date +%s%N) - killed) / 1000000))
        grep -q "^{" "$scratch/first.out" || break
        echo "attempt $attempt: the check reported before its web process was killed; trying again"
    done
    said=$(grep -v "^probe " "$scratch/first.out")
    [[ "$said" == "ui-check: the web view's process ended before the check was done" ]] || fail "expected one line, got: $said"
    # Standard error says what happened, and nothing that blames the page.
    grep -qxF "Corvanta: the web view's process ended (crashed)." "$scratch/first.err" || fail "standard error does not say what happened"
    ! grep -q "did not take the event" "$scratch/first.err" || fail "standard error names a wrong cause"
    [[ "$code" == "2" ]] || fail "the run ended with exit code $code, not 2"
    echo "ended $took ms after its web process was killed"
    ;;
fifo-catalog-close | fifo-catalog-terminate)
    # A catalog whose read would block for ever: a named pipe that nobody writes.
    mkfifo "$scratch/catalog.json"
    catalog=(--catalog "$scratch/catalog.json")
    export CORVANTA_PROBE=notice
    start_first
    # Gone within a few seconds, whatever the start-up check is doing.
    end_then_launch_again
    # The second launch refuses the pipe with a notice.
    wait_for_lines 1 "probe notice"
    grep -q "^probe notice Cannot reach the Tavimere catalog (no catalog in $scratch/catalog.json)" "$scratch/first.out" \
        || fail "the pipe was not refused with a notice"
    "$tool" close "$title" || fail "no window to close"
    wait_first 100
    [[ "$code" == "0" ]] || fail "the second launch ended with exit code $code, not 0"
    ;;
hung-refresh-close | hung-check-close)
    # A read that never returns (a stand-in sleeps in it) holds what the page started: its "Check
    # for updates" on the page's pool (the catalog's read), or its install on the worker (the
    # package check's read). Closing the window ends the program once that thread's wait (30 s for
    # the pool, 15 s for the worker) is over, with exit code 0 and no thread killed, and a new
    # launch opens.
    stand_in=${CORVANTA_TEST_STALL_READ:-}
    [[ -f "$stand_in" ]] || fail "no stall-read stand-in (CORVANTA_TEST_STALL_READ)"
    asan=$(ldd "$app" | awk '/libasan/ { print $3; exit }')
    # No check at start: only what the page asks for reads the catalog.
    settings_folder="$HOME/.config/Application Support/Tavimere Audio Lab/Corvanta"
    mkdir -p "$settings_folder"
    printf '{"checkOnStart": false}' >"$settings_folder/settings.json"
    if [[ "$case_name" == hung-refresh-close ]]; then
        mkdir -p "$scratch/hung"
        printf '{}' >"$scratch/hung/catalog.json"
        catalog=(--catalog "$scratch/hung/catalog.json")
        held="$scratch/hung/catalog.json"
        probe=refresh
        said="Corvanta: an engine action did not end in time: closing without it."
    else
        python3 "$(dirname "$0")/../../tools/make-release.py" "$scratch/release" >/dev/null || fail "make-release.py failed"
        catalog=(--catalog "$scratch/release")
        held="$settings_folder/Downloads/QMer-1.1.0.zip"
        probe=install-QMer
        said="Corvanta: the downloads worker did not end in time: closing without it."
    fi
    CORVANTA_PROBE=$probe STALL_READ_SUFFIX="$held" LD_PRELOAD="${asan:+$asan:}$stand_in" start_first
    for _ in $(seq 1 600); do
        # The two lines come from two threads, in either order.
        grep -q "^stall-read: holding a read of" "$scratch/first.err" && grep -q "^probe refresh-sent" "$scratch/first.out" \
            && break
        alive "$first_pid" || fail "the program ended before the held read"
        sleep 0.1
    done
    grep -q "^probe refresh-sent" "$scratch/first.out" || fail "the page did not send its request"
    grep -qxF "stall-read: holding a read of $held" "$scratch/first.err" || fail "no read of $held was held within 60 s"
    "$tool" close "$title" || fail "no window to close"
    wait_first 600
    [[ "$code" == "0" ]] || fail "the program ended with exit code $code, not 0"
    grep -qxF "$said" "$scratch/first.err" || fail "standard error does not say: $said"
    ! grep -qi -e "killing thread" -e "FATAL" "$scratch/first.err" || fail "a thread was killed by force"
    mv "$scratch/first.out" "$scratch/earlier.out"
    mv "$scratch/first.err" "$scratch/earlier.err"
    start_first
    [[ "$("$tool" count "$title")" == "1" ]] || fail "the new launch shows no window"
    "$tool" close "$title" || fail "no window to close"
    wait_first 100
    [[ "$code" == "0" ]] || fail "the new launch ended with exit code $code, not 0"
    ;;
relaunch-while-updating-close)
    # An update of Q-Merrin Channel from 1.0.0 to 1.1.0 whose VST3 bundle holds 40,000 files, started
    # through the page. The window is closed just after the unpack and the program launched again as
    # soon as the closing one gives its name up, on the same data folder. Once both have ended, each
    # bundle is whole, old or new, and installed.json records the version in place.
    files=40000
    python3 "$(dirname "$0")/../../tools/make-release.py" "$scratch/release" --product QMer:1.1.0 \
        --bundle-files "$files" >/dev/null || fail "make-release.py failed"
    catalog=(--catalog "$scratch/release")
    put_old_merrin
    printf '{"checkOnStart": false}' >"$data_folder/settings.json"
    CORVANTA_PROBE=install-QMer start_first
    # The archive's last entry: once it is there, the checks after the unpack run.
    last="$data_folder/Downloads/work-QMer/AU/Q-Merrin Channel.component/Contents/MacOS/Q-Merrin Channel"
    for _ in $(seq 1 6000); do
        [[ -e "$last" ]] && break
        alive "$first_pid" || fail "the program ended before the unpack"
        sleep 0.01
    done
    [[ -e "$last" ]] || fail "the update was not unpacked within 60 s"
    "$tool" close "$title" || fail "no window to close"
    closing_pid=$first_pid
    other_pid=$closing_pid
    first_pid=""
    for _ in $(seq 1 3000); do
        grep -q "@$instance_name\$" /proc/net/unix || break
        sleep 0.01
    done
    grep -q "@$instance_name\$" /proc/net/unix && fail "the closing program kept its name for 30 s"
    mv "$scratch/first.out" "$scratch/earlier.out"
    mv "$scratch/first.err" "$scratch/earlier.err"
    start_first
    ! grep -q "already running" "$scratch/first.out" || fail "the new launch was handed over"
    wait "$closing_pid"
    code=$?
    other_pid=""
    [[ "$code" == "0" ]] || fail "the closing program ended with exit code $code, not 0"
    # The new instance has the folder once the closing one has gone; its recovery then runs.
    sleep 2
    "$tool" close "$title" || fail "no window to close"
    wait_first 600
    [[ "$code" == "0" ]] || fail "the new launch ended with exit code $code, not 0"
    version=$(merrin_whole "$files") || fail "$version"
    echo "Q-Merrin Channel $version in place and recorded"
    ;;
folder-held-waits)
    # Another process holds the data folder (a window still closing): the launch opens its window and
    # says why nothing starts, queues the install the page asks for but neither recovers nor installs,
    # then does both once the folder is free.
    python3 "$(dirname "$0")/../../tools/make-release.py" "$scratch/release" --product QMer:1.1.0 >/dev/null \
        || fail "make-release.py failed"
    catalog=(--catalog "$scratch/release")
    # A first run caches the catalog, so that the install finds the product while it waits.
    start_first
    for _ in $(seq 1 600); do
        [[ -f "$data_folder/catalog.json" ]] && break
        sleep 0.1
    done
    "$tool" close "$title" || fail "no window to close"
    wait_first 100
    [[ "$code" == "0" ]] || fail "the first run ended with exit code $code, not 0"
    put_old_merrin
    # What a kill left of an earlier job: only the folder's owner may delete it.
    mkdir -p "$data_folder/Downloads/work-QMer/VST3"
    # A holder of the folder's lock until it is killed.
    python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(600)' "$data_folder" >"$scratch/holder.out" 2>"$scratch/holder.err" &
    other_pid=$!
    for _ in $(seq 1 100); do
        grep -q "^held" "$scratch/holder.out" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "^held" "$scratch/holder.out" || fail "the test could not lock the data folder"
    mv "$scratch/first.out" "$scratch/earlier.out"
    mv "$scratch/first.err" "$scratch/earlier.err"
    CORVANTA_PROBE=notice,install-QMer start_first
    wait_for_lines 1 "probe notice"
    grep -qxF "probe notice The previous window is still finishing: installs start once it has closed." "$scratch/first.out" \
        || fail "the page did not say that the previous window is still finishing"
    wait_for_lines 1 "probe refresh-sent"
    sleep 3
    [[ -d "$data_folder/Downloads/work-QMer" ]] || fail "the work folder was removed while another process held the folder"
    [[ ! -e "$data_folder/Downloads/QMer-1.1.0.zip" ]] || fail "the install started while another process held the folder"
    version=$(merrin_whole 0) || fail "$version"
    [[ "$version" == "1.0.0" ]] || fail "the bundles changed while another process held the folder"
    # The folder is free: the queued install runs.
    kill "$other_pid"
    wait "$other_pid" 2>/dev/null
    other_pid=""
    for _ in $(seq 1 600); do
        [[ "$(merrin_record)" == "1.1.0" ]] && break
        alive "$first_pid" || fail "the program ended"
        sleep 0.1
    done
    [[ "$(merrin_record)" == "1.1.0" ]] || fail "the queued install did not run within 60 s of the folder's release"
    [[ ! -e "$data_folder/Downloads/work-QMer" ]] || fail "the work folder is still there"
    "$tool" close "$title" || fail "no window to close"
    wait_first 100
    [[ "$code" == "0" ]] || fail "the program ended with exit code $code, not 0"
    version=$(merrin_whole 0) || fail "$version"
    [[ "$version" == "1.1.0" ]] || fail "the bundles are not the new ones: $version"
    ;;
hung-share-close)
    # The start-up check reads a catalog on a share that never answers: closing the window leaves a
    # thread waiting in the kernel, which keeps the process (a zombie) and what it held alive.
    start_hung_share
    catalog=(--catalog "$scratch/share/catalog.json")
    start_first
    for _ in $(seq 1 300); do
        grep -q "^read /catalog.json" "$scratch/share.out" && break
        sleep 0.1
    done
    grep -q "^read /catalog.json" "$scratch/share.out" || fail "the start-up check did not read the share within 30 s"
    "$tool" close "$title" || fail "no window to close"
    # Never reaped while the share hangs: watched, not waited for.
    hung_pid=$first_pid
    first_pid=""
    for _ in $(seq 1 300); do
        alive "$hung_pid" || break
        sleep 0.1
    done
    alive "$hung_pid" && fail "the program did not end within 30 s of its window closing"
    [[ -d "/proc/$hung_pid" ]] || echo "note: the closed program did not stay behind on the share here"
    # A new launch opens its own window at once, and has the data folder: its start-up check, which
    # waits for the folder, reports the missing catalog as its first notice.
    mv "$scratch/first.out" "$scratch/earlier.out"
    mv "$scratch/first.err" "$scratch/earlier.err"
    catalog=(--catalog "$scratch/no-catalog")
    CORVANTA_PROBE=notice start_first
    ! grep -q "already running" "$scratch/first.out" "$scratch/first.err" || fail "the new launch was refused"
    [[ "$("$tool" count "$title")" == "1" ]] || fail "the new launch shows no window"
    wait_for_lines 1 "probe notice"
    grep -q "^probe notice Cannot reach the Tavimere catalog (no catalog in " "$scratch/first.out" \
        || fail "the new launch did not get the data folder: $(grep "^probe notice" "$scratch/first.out")"
    "$tool" close "$title" || fail "no window to close"
    wait_first 100
    [[ "$code" == "0" ]] || fail "the new launch ended with exit code $code, not 0"
    ;;
close-in-round-trip)
    # The close arrives while the message thread is held; the thread then reads the window's state, a
    # round trip on the framework's X connection (its focus timer makes one every few seconds), which
    # takes the close off the connection into Xlib's queue before the framework's loop looks. With no
    # window manager nothing else arrives: the close alone must end the program.
    mkfifo "$scratch/input"
    exec 3<>"$scratch/input"
    first_input="$scratch/input"
    CORVANTA_PROBE=hold start_first
    wait_for_lines 1 "probe holding"
    "$tool" close "$title" || fail "no window to close"
    echo >&3
    wait_first
    grep -q "^probe held" "$scratch/first.out" || fail "the program ended before its round trip"
    [[ "$code" == "0" ]] || fail "closing the window ended the program with exit code $code, not 0"
    ;;

keyboard-focus-100 | keyboard-focus-125 | keyboard-focus-1280x720 | keyboard-focus-1366x768 | keyboard-focus-1280x720-125)
    command -v xdotool >/dev/null || fail "xdotool is missing (scripts/install-deps.sh installs it)"
    # The interface scale the case ends with, else 100 %.
    scale=${case_name##*-}
    [[ "$scale" == *x* ]] && scale=100
    # A release in which eight products can be installed, so that many rows have a box to tick.
    products=()
    for code in QMer Qcrw Qs71 Qt66 Qd87 Qh58 QBrn Qo62; do products+=(--product "$code"); done
    python3 "$(dirname "$0")/../../tools/make-release.py" "$scratch/release" "${products[@]}" >/dev/null \
        || fail "could not make the release"
    catalog=(--catalog "$scratch/release")
    start_for_keyboard "$scale"
    check_placement "$window"
    timeout 60 xdotool windowfocus --sync "$window" || fail "the window did not get the keyboard"
    tab_round "$scale" || fail "the round of Tab stops failed"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "the program ended with exit code $code"
    ;;
keyboard-redraws-100 | keyboard-redraws-125)
    # The focus through redraws, pushes and dialogs, with the keyboard alone (focus_through_redraws.py).
    command -v xdotool >/dev/null || fail "xdotool is missing (scripts/install-deps.sh installs it)"
    scale=${case_name#keyboard-redraws-}
    start_trickling_server
    # Two downloads that never end, and an installed product that the catalog offers no download of.
    python3 "$(dirname "$0")/../../tools/make-release.py" "$scratch/served" --product QMer --product Qcrw \
        --url QMer=__trickle/100/QMer.zip --url Qcrw=__trickle/100/Qcrw.zip >/dev/null || fail "could not make the release"
    catalog=(--catalog "$server_url/catalog.json")
    mkdir -p "$HOME/Library/Audio/Plug-Ins/VST3/Q-Tolvane.vst3/Contents"
    start_for_keyboard "$scale"
    timeout 60 xdotool windowfocus --sync "$window" || fail "the window did not get the keyboard"
    python3 "$(dirname "$0")/focus_through_redraws.py" "$scratch/first.out" "$case_name" || fail "the focus was lost or moved"
    "$tool" close "$title" || fail "no window to close"
    wait_first
    [[ "$code" == "0" ]] || fail "the program ended with exit code $code"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "PASS [$case_name]"
