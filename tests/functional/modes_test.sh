#!/usr/bin/env bash
# Runs the program's command-line modes for real and checks their lines, exit codes and files.
#   modes_test.sh CASE PROGRAM SOURCE_DIR
# Every case works in throw-away HOME, XDG_CONFIG_HOME and TMPDIR folders.
set -uo pipefail

case_name=$1
app=$2
source_dir=$3

# A case that keeps a window open beside the modes gets a virtual display when there is none.
if [[ ( "$case_name" == beside-window || "$case_name" == sandbox-state ) && -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" "$@"
fi
# Normal windowed runs get a display of their own: no other test's instance may take their launch.
if [[ "$case_name" == startup-check && -z "${MODES_TEST_OWN_DISPLAY:-}" ]]; then
    export MODES_TEST_OWN_DISPLAY=1
    exec xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/modes-test.XXXXXX")
server_pid=""
window_pid=""
app_pid=""
installer_pids=""
cleanup()
{
    [[ -n "$app_pid" ]] && kill -KILL "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [[ -n "$installer_pids" ]] && kill -KILL $installer_pids 2>/dev/null
    [[ -n "$window_pid" ]] && kill "$window_pid" 2>/dev/null && wait "$window_pid" 2>/dev/null
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/config" "$scratch/tmp" "$scratch/work"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp"
work="$scratch/work"
out="$work/out.txt"

# How the last run ended: its exit status, and the signal when one ended it (128 + number).
describe_end()
{
    local status=${code:-none}
    if [[ "$status" =~ ^[0-9]+$ && $status -gt 128 && $status -le 192 ]]; then
        status="$status (signal $(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128))))"
    elif [[ "$status" == 124 ]]; then
        status="124 (time limit reached)"
    fi
    echo "$status"
}

fail()
{
    echo "FAIL [$case_name]: $*"
    echo "--- exit status: $(describe_end)"
    echo "--- program output:"
    cat "$out" 2>/dev/null
    echo "--- program standard error:"
    cat "$work/err.txt" 2>/dev/null
    exit 1
}

# Runs the program with a time limit; its standard output goes to $out, its exit code to $code.
run()
{
    timeout 120 "$app" "$@" >"$out" 2>"$work/err.txt"
    code=$?
}

# Windowed runs need a display: use the one CI provides, else start a virtual one.
run_windowed()
{
    if [[ -n "${DISPLAY:-}" ]]; then
        run "$@"
    else
        timeout 120 xvfb-run -a -s "-screen 0 1920x1200x24" "$app" "$@" >"$out" 2>"$work/err.txt"
        code=$?
    fi
}

# An interface check whose page did not report within the program's own 30 s (a busy machine can
# take that long to start a web process) says nothing about what the case checks: tried again.
run_ui_check()
{
    local attempt
    for attempt in 1 2 3; do
        run_windowed "$@"
        [[ "$code" == 2 ]] && grep -qxF "ui-check: the page did not report in time" "$out" || return 0
        echo "attempt $attempt: the page did not report in time; trying again"
    done
}

# Whether a process runs (a zombie does not).
alive()
{
    # One read of its state: a process reaped between two looks would otherwise read as running.
    local state
    state=$(grep -s '^State:' "/proc/$1/status") || return 1
    [[ ! "$state" =~ ^State:[[:space:]]*Z ]]
}

expect_code() { [[ "$code" == "$1" ]] || fail "exit code $code, expected $1"; }
expect_line() { grep -qxF -- "$1" "$out" || fail "no line \"$1\""; }
expect_prefix() { grep -q -- "^$1" "$out" || fail "no line beginning \"$1\""; }
expect_no_prefix() { ! grep -q -- "^$1" "$out" || fail "a line begins \"$1\""; }

make_release() # folder, extra options...
{
    local folder=$1; shift
    python3 "$source_dir/tools/make-release.py" "$folder" "$@" || fail "make-release.py failed"
}

# The lines and files of a successful install of QMer (the first product with a download).
expect_installed() # root
{
    local root=$1
    expect_code 0
    expect_prefix "catalog: Catalog updated"
    expect_line "available: 2, installing: QMer"
    expect_line "1 plugin added to Downloads."
    expect_prefix "job completed "
    expect_line "installed VST3/Q-Merrin Channel.vst3"
    expect_line "installed Components/Q-Merrin Channel.component"
    [[ -f "$root/VST3/Q-Merrin Channel.vst3/Contents/Info.plist" ]] || fail "no VST3 bundle in $root"
    [[ -f "$root/Components/Q-Merrin Channel.component/Contents/MacOS/Q-Merrin Channel" ]] || fail "no AU bundle in $root"
}

# Prints the width and height of a PNG file.
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$1"; }

# Checks the interface-check report line: 5 pages, 18 products, a bridge, 18 pictures, none broken
# ("drawn" leaves out the pictures, whose loading a second busy window can delay).
expect_report()
{
    python3 - "$out" "${1:-}" <<'EOF' || fail "the report line is not as expected"
import json, sys
for line in open(sys.argv[1]):
    if line.startswith("{"):
        report = json.loads(line)
        ok = (len(report.get("pages", [])) == 5 and report.get("products") == 18 and report.get("bridge") is True
              and "failed" not in report)
        if sys.argv[2] != "drawn":
            ok = ok and report.get("images") == 18 and report.get("brokenImages") == 0
        sys.exit(0 if ok else 1)
sys.exit(1)
EOF
}

case "$case_name" in
selftest)
    run_app_env=(env -u DISPLAY -u WAYLAND_DISPLAY)
    timeout 120 "${run_app_env[@]}" "$app" --selftest --sandbox --ui-check >"$out" 2>"$work/err.txt"
    code=$?
    expect_code 0
    [[ $(grep -c '^PASS  ' "$out") == 11 ]] || fail "not 11 PASS lines"
    expect_no_prefix "FAIL  "
    expect_line "SELF-TEST OK  11/11"
    [[ -z "$(ls -A "$TMPDIR" | grep '^tkx-selftest-')" ]] || fail "the self-test's folder is still there"
    [[ -z "$(ls -A "$TMPDIR" | grep '^tkx-sandbox-')" ]] || fail "--selftest also set up a sandbox"
    ;;

selftest-failure)
    # A temp folder that is a file: the steps that need the throw-away folder fail, the run goes on.
    printf 'not a folder' >"$work/tmp-file"
    TMPDIR="$work/tmp-file" timeout 120 env -u DISPLAY "$app" --selftest >"$out" 2>"$work/err.txt"
    code=$?
    expect_code 1
    [[ $(grep -c -e '^PASS  ' -e '^FAIL  ' "$out") == 11 ]] || fail "not 11 step lines"
    expect_prefix "FAIL  a signed catalog from a folder is accepted"
    passed=$(grep -c '^PASS  ' "$out")
    expect_line "SELF-TEST FAILED  $passed/11"
    expect_no_prefix "SELF-TEST OK"
    [[ "$(tail -n 1 "$out")" == "SELF-TEST FAILED  $passed/11" ]] || fail "the summary is not the last line"
    [[ "$(cat "$work/tmp-file")" == "not a folder" ]] || fail "the file in place of the temp folder changed"
    ;;

e2e-folder)
    make_release "$work/release"
    # Relative catalog and root are taken from the working directory.
    (cd "$work" && timeout 120 env -u DISPLAY "$app" --e2e release root --sandbox >"$out" 2>"$work/err.txt")
    code=$?
    expect_installed "$work/root"
    [[ -z "$(ls -A "$TMPDIR" | grep '^tkx-sandbox-')" ]] || fail "--e2e also set up a sandbox"
    # A file address goes to the engine unchanged.
    (cd "$work" && timeout 120 env -u DISPLAY "$app" --e2e "file://$work/release" "$work/root2" >"$out" 2>"$work/err.txt")
    code=$?
    expect_installed "$work/root2"
    ;;

e2e-http)
    make_release "$work/release"
    coproc SERVER { exec python3 "$source_dir/tests/support/loopback_server.py" "$work/release"; }
    server_pid=$SERVER_PID
    read -r port <&"${SERVER[0]}" || fail "the loopback server did not start"
    run --e2e "http://127.0.0.1:$port/catalog.json" "$work/root"
    expect_installed "$work/root"
    ;;

e2e-unsigned)
    make_release "$work/release" --foreign-key
    run --e2e "$work/release" "$work/root"
    expect_code 1
    expect_line "catalog: The catalog downloaded does not carry Tavimere Audio Lab's signature: it was ignored."
    expect_line "available: 0, installing: nothing"
    expect_line "Nothing to install: choose plugins that have a download."
    expect_no_prefix "job "
    ;;

e2e-failed-job)
    # A damaged package fails its job; a bundle left in a reused root must not turn that into success,
    # and a link cycle under the root must not stop the bundle search.
    make_release "$work/release"
    printf 'x' >>"$work/release/mac/QMer-1.1.0.zip"
    mkdir -p "$work/root/VST3/Left Over.vst3/Contents"
    ln -s .. "$work/root/VST3/loop"
    run --e2e "$work/release" "$work/root"
    expect_code 1
    expect_prefix "job failed "
    expect_no_prefix "job completed"
    expect_line "installed VST3/Left Over.vst3"
    ;;

e2e-image-umask)
    # A disk image whose installer and its folders are open to everyone (0777): whatever the umask,
    # while the installer runs, no other user can change it or any folder above it up to the root,
    # the folders the program made included. Whatever the program's umask, the installer runs
    # under 022: the bundle and the file it makes are open to no other user either.
    for mask in 022 0; do
        root="$work/root-$mask" record="$work/modes-$mask.txt" made="$work/made-$mask.txt"
        cat >"$work/setup-$mask" <<EOF
#!/bin/sh
p=\$0
while :; do
    stat -c '%a %n' "\$p" >>'$record'
    [ "\$p" = '$root' ] || [ "\$p" = / ] && break
    p=\$(dirname "\$p")
done
mkdir -p '$root/VST3/Q-Merrin Channel.vst3'
echo plug-in >'$root/VST3/Q-Merrin Channel.vst3/plugin.so'
stat -c '%a' '$root/VST3/Q-Merrin Channel.vst3' '$root/VST3/Q-Merrin Channel.vst3/plugin.so' >'$made'
EOF
        make_release "$work/release-$mask" --product QMer:1.1.0 --installer "$work/setup-$mask" --open-to-all
        (umask "$mask" && exec timeout 120 "$app" --e2e "$work/release-$mask" "$root") >"$out" 2>"$work/err.txt"
        code=$?
        expect_code 0
        expect_prefix "job completed "
        [[ -f "$record" ]] || fail "umask $mask: the installer did not run"
        # The program, MacOS, Contents, Setup.app, mnt, the work folder, Downloads, Data and the root.
        [[ $(wc -l <"$record") == 9 && "$(tail -n 1 "$record")" == *" $root" ]] ||
            fail "umask $mask: the installer did not record itself and the folders up to the root: $(cat "$record")"
        while read -r mode path; do
            (( (8#$mode & 8#022) == 0 )) || fail "umask $mask: $path has mode $mode while the installer runs"
        done <"$record"
        modes=$(tr '\n' ' ' <"$made" 2>/dev/null)
        [[ "$modes" == "755 644 " ]] || fail "umask $mask: the installer made its bundle and file with modes $modes, not 755 644"
    done
    ;;

e2e-installer-killed)
    # A disk image whose installer starts a long sleep, and another in a session of its own, and
    # waits; the program is killed by SIGKILL while the installer waits. Neither the installer nor
    # either child may go on running.
    pid_file="$work/installer-pids.txt"
    cat >"$work/setup" <<EOF
#!/bin/sh
/bin/sleep 45 &
sleeper=\$!
setsid /bin/sh -c 'echo \$\$ > "\$0"; exec /bin/sleep 45' '$pid_file.own' &
while [ ! -s '$pid_file.own' ]; do sleep 0.01; done
echo "\$\$ \$sleeper \$(cat '$pid_file.own')" > '$pid_file'
wait
EOF
    make_release "$work/release" --installer "$work/setup"
    "$app" --e2e "$work/release" "$work/root" >"$out" 2>"$work/err.txt" &
    app_pid=$!
    for _ in $(seq 1 1200); do
        [[ "$(cat "$pid_file" 2>/dev/null)" =~ ^[0-9]+\ [0-9]+\ [0-9]+$ ]] && break
        alive "$app_pid" || break
        sleep 0.1
    done
    read -r installer sleeper own_session <"$pid_file" 2>/dev/null || fail "the installer did not start within 120 s"
    installer_pids="$installer $sleeper $own_session"
    alive "$installer" && alive "$sleeper" && alive "$own_session" || fail "the installer or a child was not running"
    kill -KILL "$app_pid"
    wait "$app_pid" 2>/dev/null
    code=$?
    app_pid=""
    [[ "$code" == 137 ]] || fail "the program did not end by the SIGKILL"
    # The program is reaped, so its files are closed; each process of the tree would run for 45 s.
    for _ in $(seq 1 100); do
        alive "$installer" || alive "$sleeper" || alive "$own_session" || break
        sleep 0.1
    done
    for pid in $installer_pids; do
        alive "$pid" && fail "process $pid of the installer's tree still runs 10 s after the program was killed"
    done
    # Gone: their ids may soon be another process's, which the clean-up must not kill.
    installer_pids=""
    ;;

e2e-stalled-check)
    # The package's check reads from a disk that hangs for good (a stand-in sleeps in its reads):
    # the worker, asked to exit, cannot end. The process ends by itself with the mode's exit code,
    # not through a signal, and no thread is killed by force. The job wait is shortened to 20 s.
    stand_in=${CORVANTA_TEST_STALL_READ:-}
    [[ -f "$stand_in" ]] || fail "no stall-read stand-in (CORVANTA_TEST_STALL_READ)"
    # A sanitizer's runtime must come first in the preload list.
    asan=$(ldd "$app" | awk '/libasan/ { print $3; exit }')
    make_release "$work/release"
    timeout 120 env CORVANTA_E2E_JOB_WAIT_MS=20000 STALL_READ_SUFFIX="/Data/Downloads/QMer-1.1.0.zip" \
        LD_PRELOAD="${asan:+$asan:}$stand_in" "$app" --e2e "$work/release" "$work/root" >"$out" 2>"$work/err.txt"
    code=$?
    grep -q "^stall-read: holding a read of $work/root/Data/Downloads/QMer-1.1.0.zip" "$work/err.txt" \
        || fail "the package check never read the package"
    ! grep -qi -e "killing thread" -e "FATAL" "$work/err.txt" || fail "a thread was killed by force"
    expect_code 1
    expect_line "e2e: no job ended within 20.0 s"
    expect_line "e2e: the worker did not end in time: ending without it."
    expect_no_prefix "job "
    ;;

e2e-no-worker)
    # A process limit that leaves no room for the worker thread: the mode says so in one line and
    # ends with exit code 1 at once, instead of waiting out its time limit in silence. Root ignores
    # the limit, so the program runs as a user of its own, with the limit raised one by one from 1
    # until the mode gets as far as its worker (what runs before it may need a thread or two).
    if [[ "$(id -u)" != 0 ]] || ! command -v setpriv >/dev/null || ! command -v prlimit >/dev/null; then
        echo "SKIP [$case_name]: running as another user needs root, setpriv and prlimit"
        exit 77
    fi
    # A user id that nothing else on the machine runs as (not the other tests' "nobody", nor this case
    # in another run beside this one): the limit counts every process of that user.
    limited_uid=$((200000 + $$ % 100000))
    # A folder of its own that that user can reach: the scratch folder's parents may be closed to it.
    shared=$(mktemp -d /tmp/corvanta-modes-nobody.XXXXXX)
    trap 'rm -rf "$shared"; cleanup' EXIT
    chmod 0777 "$shared"
    make_release "$shared/release" >/dev/null
    chmod -R a+rX "$shared/release"
    setpriv --reuid="$limited_uid" --regid="$limited_uid" --clear-groups test -x "$app" \
        || { echo "SKIP [$case_name]: user $limited_uid cannot run $app"; exit 77; }
    found=""
    for limit in 1 2 3 4 5 6 7 8; do
        HOME="$shared" TMPDIR="$shared" timeout 120 setpriv --reuid="$limited_uid" --regid="$limited_uid" --clear-groups \
            prlimit --nproc="$limit" "$app" --e2e "$shared/release" "$shared/root-$limit" >"$out" 2>"$work/err.txt"
        code=$?
        if grep -qxF "e2e: the worker could not start: the system allowed no new thread." "$out"; then
            found=$limit
            break
        fi
        # The worker started: a lower limit would have stopped the mode before it.
        grep -q "^job " "$out" && fail "with a limit of $limit the worker started, and no lower limit reached it"
    done
    [[ -n "$found" ]] || fail "no process limit up to 8 let the mode reach its worker"
    expect_code 1
    expect_prefix "catalog: Catalog updated"
    expect_no_prefix "job "
    echo "the worker could not start under a limit of $found processes"
    ;;

e2e-no-root)
    # Roots that are, or resolve to, the top of the file system (through ".", ".." or a link).
    ln -s / "$work/top"
    for args in "--e2e $work/release" "--e2e $work/release ''" "--e2e $work/release /" "--e2e $work/release /." \
                "--e2e $work/release /tmp/.." "--e2e $work/release $work/top" "--e2e $work/release $work/top/tmp/.."; do
        eval "run $args"
        expect_code 1
        [[ $(wc -l <"$out") == 1 ]] || fail "not one line for: $args"
        expect_prefix "e2e: "
    done
    [[ ! -e /VST3 && ! -e /Data ]] || fail "folders were made at the top of the file system"
    ;;

ui-check-snapshot)
    run_ui_check --ui-check --sandbox --snapshot "$work/shot.png"
    expect_report
    expect_line "snapshot saved"
    expect_code 0
    [[ "$(png_size "$work/shot.png")" == "1500x1000" ]] || fail "the picture is $(png_size "$work/shot.png")"
    ;;

ui-check-missing-folder)
    run_ui_check --ui-check --sandbox --snapshot "$work/missing/shot.png"
    expect_report drawn
    expect_line "snapshot failed"
    expect_code 3
    [[ ! -e "$work/missing" ]] || fail "the missing folder was created"
    ;;

ui-check-ended)
    # Whatever ends an interface check before its outcome says so in one line and exits non-zero:
    # a quit request (SIGTERM, SIGINT), a crash, a lost display. Runs on a display of its own,
    # which it takes away in the last case.
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1200x24 >/dev/null 2>&1 &
    server_pid=$!
    exec 3>&-
    for _ in $(seq 1 300); do
        [[ -s "$work/display" ]] && break
        sleep 0.1
    done
    [[ -s "$work/display" ]] || fail "no virtual display"
    export DISPLAY=":$(cat "$work/display")"

    # Starts the check, waits for its page to load, then does "$@" to it (before the page's check,
    # which takes a second more, can report). A run whose report came first anyway is tried again.
    end_check() # expected exit code, action...
    {
        local expected=$1; shift
        for _ in 1 2 3; do
            # Emptied here, not by the background run, so no line of the last attempt is read as new.
            : >"$out"
            # A capped file size: a handler that loops on its own line cannot fill the disk.
            (ulimit -f 10240; CORVANTA_PROBE=1 exec timeout -s KILL 120 "$app" --ui-check --sandbox) \
                >"$out" 2>"$work/err.txt" &
            window_pid=$!
            for _ in $(seq 1 1200); do
                grep -q "^probe load-finished" "$out" && break
                alive "$window_pid" || break
                sleep 0.05
            done
            grep -q "^probe load-finished" "$out" || fail "the page did not load"
            "$@"
            wait "$window_pid"
            code=$?
            window_pid=""
            grep -q "^{" "$out" || break
        done
        ! grep -q "^{" "$out" || fail "the check reported before it could be ended, three times"
        expect_code "$expected"
    }
    signal_program() { pkill "-$1" -f -P "$window_pid" -- "--ui-check" || kill "-$1" "$window_pid"; }

    end_check 2 signal_program TERM
    expect_line "ui-check: the program was ended before the check was done"
    end_check 2 signal_program INT
    expect_line "ui-check: the program was ended before the check was done"
    end_check 139 signal_program SEGV
    [[ $(grep -c "^Corvanta: " "$work/err.txt") == 1 ]] || fail "not one line about the crash"
    grep -qxF "Corvanta: ended by signal SIGSEGV (invalid memory access)." "$work/err.txt" || fail "no line about the crash"
    # GLib's fatal errors, WebKit's process launcher's among them, end the program by SIGTRAP.
    end_check 133 signal_program TRAP
    [[ $(grep -c "^Corvanta: " "$work/err.txt") == 1 ]] || fail "not one line about the trap"
    grep -qxF "Corvanta: ended by signal SIGTRAP (trace trap)." "$work/err.txt" || fail "no line about the trap"
    lose_display() { kill "$server_pid"; wait "$server_pid" 2>/dev/null; server_pid=""; }
    end_check 1 lose_display
    grep -qxF "Corvanta: lost the connection to the display: ended." "$work/err.txt" || fail "no line about the display"
    ;;

sandbox-state)
    # The sandbox's own signed catalog and bundles, as the page's bridge reports them.
    CORVANTA_PROBE=state "$app" --sandbox >"$out" 2>"$work/err.txt" &
    window_pid=$!
    for _ in $(seq 1 1200); do
        grep -q "^probe state " "$out" && break
        alive "$window_pid" || break
        sleep 0.1
    done
    grep -q "^probe state " "$out" || fail "no state document within 120 s"
    kill -TERM "$window_pid"
    wait "$window_pid"
    code=$?
    window_pid=""
    expect_code 0
    python3 - "$out" "$TMPDIR" <<'EOF' || fail "the sandbox's state is not as expected"
import json, sys
answer = json.loads([l for l in open(sys.argv[1]) if l.startswith("probe state ")][0][len("probe state "):])
state = answer["state"]
problems = []
def want(what, got, expected):
    if got != expected:
        problems.append("%s: %r, expected %r" % (what, got, expected))
# The built-in empty catalog also reads as verified: the sandbox's comes from its folder, at a time.
want("catalog", {"verified": state["catalog"]["verified"], "source": state["catalog"]["source"],
                 "checked": bool(state["catalog"]["checked"])}, {"verified": True, "source": "local", "checked": True})
products = {p["code"]: p for p in state["products"]}
want("products", len(products), 18)
want("products without a download", sorted(c for c, p in products.items() if not p["available"]), ["Qp35", "Qw19"])
gavelsong = [p for p in products.values() if p["name"] == "Gavelsong"][0]
want("Gavelsong", {k: gavelsong[k] for k in ("installed", "installedVersion", "latest", "update")},
     {"installed": True, "installedVersion": "1.0.0", "latest": "1.0.0", "update": False})
want("Q-Carrow Tube Compressor", {k: products["Qcrw"][k] for k in ("name", "installed", "installedVersion", "latest", "update")},
     {"name": "Q-Carrow Tube Compressor", "installed": True, "installedVersion": "1.0.0", "latest": "1.0.2", "update": True})
want("installed products", sorted(p["name"] for p in products.values() if p["installed"]),
     ["Gavelsong", "Q-Carrow Tube Compressor"])
for key in ("vst3", "au"):
    if not state["paths"][key].startswith(sys.argv[2] + "/tkx-sandbox-"):
        problems.append("the %s folder %s is outside the sandbox" % (key, state["paths"][key]))
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
EOF
    ;;

startup-check)
    # The start-up check fetches the catalog once; with checkOnStart false, or in the interface
    # check whatever the setting, no request reaches the catalog's server.
    make_release "$work/release"
    coproc SERVER { exec python3 "$source_dir/tests/support/loopback_server.py" "$work/release"; }
    server_pid=$SERVER_PID
    read -r port <&"${SERVER[0]}" || fail "the loopback server did not start"
    address="http://127.0.0.1:$port/catalog.json"
    server() { python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())' "http://127.0.0.1:$port/$1"; }
    settings_file="$HOME/.config/Application Support/Tavimere Audio Lab/Corvanta/settings.json"
    mkdir -p "$(dirname "$settings_file")"

    # Starts a windowed run on the loopback catalog and waits until its page has loaded and answered.
    start_window()
    {
        : >"$out"
        CORVANTA_PROBE=1 "$app" --catalog "$address" >"$out" 2>"$work/err.txt" &
        window_pid=$!
        for _ in $(seq 1 1200); do
            grep -q "^probe kx-state" "$out" && return 0
            alive "$window_pid" || fail "the windowed run ended early"
            sleep 0.1
        done
        fail "the page did not answer within 120 s"
    }
    stop_window()
    {
        kill -TERM "$window_pid"
        wait "$window_pid"
        code=$?
        window_pid=""
        expect_code 0
    }

    # The setting's default: one request, which shows that the server counts what the program asks.
    start_window
    for _ in $(seq 1 600); do
        [[ "$(server "__count?path=/catalog.json")" -ge 1 ]] && break
        sleep 0.1
    done
    [[ "$(server "__count?path=/catalog.json")" -ge 1 ]] || fail "checkOnStart true made no catalog request"
    stop_window

    server __reset >/dev/null
    printf '{"checkOnStart": false}' >"$settings_file"
    start_window
    sleep 1
    [[ "$(server "__count?path=/catalog.json")" == 0 ]] || fail "checkOnStart false still fetched the catalog"
    stop_window

    printf '{"checkOnStart": true}' >"$settings_file"
    run_ui_check --ui-check --catalog "$address"
    expect_report
    expect_code 0
    [[ "$(server "__count?path=/catalog.json")" == 0 ]] || fail "the interface check fetched the catalog"
    ;;

beside-window)
    # Every mode runs while the program's window is open.
    # A normal run holds the single-instance lock; its catalog is local so nothing leaves the machine.
    make_release "$work/release"
    # Its page has loaded (so it holds the lock) before any mode starts, however slow the machine.
    CORVANTA_PROBE=1 "$app" --catalog "$work/release" >"$work/window.txt" 2>&1 &
    window_pid=$!
    for _ in $(seq 1 1200); do
        grep -q "^probe load-finished" "$work/window.txt" && break
        alive "$window_pid" || fail "the windowed program did not stay up"
        sleep 0.1
    done
    grep -q "^probe load-finished" "$work/window.txt" || fail "the window's page did not load within 120 s"
    run --selftest
    expect_code 0
    expect_line "SELF-TEST OK  11/11"
    run --e2e "$work/release" "$work/root"
    expect_installed "$work/root"
    run_ui_check --ui-check --sandbox
    expect_report drawn
    expect_code 0
    alive "$window_pid" || fail "the window did not stay open beside the modes"
    ;;

*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS [$case_name]"
