#!/usr/bin/env python3
"""Presses keys from the X server (xdotool) in the program's window and reads, after each press, what the page's
focus probe (CORVANTA_PROBE=focus) says has the focus: through every redraw the focus stays on the control the keys
chose, or on its stand-in, and the next Tab goes on from there.

    focus_through_redraws.py PROBE_OUTPUT CASE

The program runs a release in which QMer's and Qcrw's downloads never end (they trickle) and Q-Tolvane is installed
without a download in the catalog, so that uninstalling it leaves its row a disabled "Coming soon".
"""
import json
import subprocess
import sys
import time

out_file, case = sys.argv[1], sys.argv[2]
# The longest wait for one press to show its effect: a loaded machine may take long, a broken page never gets there.
PATIENCE_S = 60


def descriptions():
    with open(out_file, encoding="utf-8") as f:
        return [json.loads(line[len("probe focus "):]) for line in f if line.startswith("probe focus ")]


def fail(message):
    print("FAIL [%s]: %s" % (case, message))
    sys.exit(1)


presses = 0
# What the probe said after the last press.
last = None


# Presses the key and returns the first description after it whose focus begins with `lands` (any focus when None),
# on an element other than the one focused before the press when `fresh` (a control drawn anew). With `pushed`, first
# waits for a state push after the last press, so that one lands between the two presses whatever the machine's speed.
def press(key, lands=None, fresh=False, pushed=False, why=""):
    global presses, last
    if pushed:
        for _ in range(PATIENCE_S * 10):
            if descriptions()[-1].get("states", 0) > last.get("states", 0):
                break
            time.sleep(0.1)
        else:
            fail("no state push reached the page within %d s after press %d" % (PATIENCE_S, presses))
    seen = len(descriptions())
    before = last
    presses += 1
    subprocess.run(["xdotool", "key", key], check=True)
    got = None
    for _ in range(PATIENCE_S * 10):
        for d in descriptions()[seen:]:
            if d["keys"] < presses:
                continue
            got = d
            if d["focus"] == "":
                fail("press %d (%s%s) took the keyboard from the page: %s" % (presses, key, why, json.dumps(d)))
            if lands is None or (d["focus"].startswith(lands) and not (fresh and d.get("node") == before.get("node"))):
                last = d
                return d
        time.sleep(0.1)
    fail("press %d (%s%s): the focus is on %s, not on %s%s" % (presses, key, why, json.dumps(got["focus"] if got else None),
                                                            lands, " drawn anew" if fresh else ""))


# Presses Tab until the focus is on a control whose description begins with `target`.
def tab_to(target, limit=300):
    for _ in range(limit):
        if last is not None and last["focus"].startswith(target):
            return
        press("Tab")
    fail("Tab did not reach %s within %d presses" % (target, limit))


# The window has the keyboard, and so has the page in it, with no control focused yet.
for _ in range(PATIENCE_S * 10):
    known = descriptions()
    if known and known[-1]["focus"] == "body":
        last = known[-1]
        break
    time.sleep(0.1)
else:
    fail("the page did not get the keyboard with its window within %d s" % PATIENCE_S)

# Uninstall from the row's "Manage": the row's button becomes a disabled "Coming soon", so the focus goes to the
# control before it in the row, and Tab goes on to the one after it.
tab_to("button Manage Qt66")
press("Return", "button Close dialog", why=": the manage dialog")
press("Tab", "button Uninstall Qt66")
press("Return", "input #keep-presets", why=": the uninstall confirmation")
tab_to("button Uninstall Qt66")
press("Return", "button Q-Tolvane Qt66", why=" on Uninstall")
press("Tab", "button More about Q-Tolvane Qt66", why=" after Uninstall")

# "Start install" of two products: the page shows the downloads, its navigation entry has the focus, and Tab goes on
# into the screen.
tab_to("input Select Q-Merrin Channel")
press("space", "input Select Q-Merrin Channel")
tab_to("input Select Q-Carrow Tube Compressor")
press("space", "input Select Q-Carrow Tube Compressor")
tab_to("button #install-selected")
press("Return", "input", why=": the install confirmation")
tab_to("button Start install")
press("Return", "button #queue-nav Downloads", why=" on Start install")
press("Tab", "button Clear finished", why=" after Start install")

# Both rows show Pause and Cancel; QMer's download pushes its progress all along. Round to the first stop, then back
# with Shift+Tab, a push between every two presses: the keys choose the row's Pause, and Return acts on it.
tab_to("button My account")
press("shift+Tab", "button Cancel Q-Carrow Tube Compressor", pushed=True, why=" from the first stop")
press("shift+Tab", "button Pause Q-Carrow Tube Compressor", pushed=True)
press("Return", "button Resume Q-Carrow Tube Compressor", pushed=True, why=" on Pause")
press("shift+Tab", "button Cancel Q-Merrin Channel", pushed=True)
press("shift+Tab", "button Pause Q-Merrin Channel", pushed=True)
press("Tab", "button Cancel Q-Merrin Channel", pushed=True)
# The cancelled row keeps no button: the row itself keeps the focus, and Tab goes on to the next row.
press("Return", "article Q-Merrin Channel", pushed=True, why=" on the row's Cancel")
press("Tab", "button Resume Q-Carrow Tube Compressor", why=" after the row's Cancel")

# "Save settings" draws the screen anew: its new button has the focus, and Tab goes on to the next control.
tab_to("button Settings")
press("Return", "button Settings")
tab_to("button Save settings")
press("Return", "button Save settings", fresh=True, why=" on Save settings")
press("Tab", "button Show the app data folder", why=" after Save settings")
print("%s: %d presses, the focus kept through every redraw" % (case, presses))
