#!/usr/bin/python3
"""The real program as a screen reader sees it on the accessibility bus.

Usage: tree.py TEMPIX MIDI   (MIDI: "on" when a MIDI output exists, "off"
when none does, "any" when the machine decides)

Run by run.sh inside a private session bus beside a private X server and the
AT-SPI registry. It listens to the bus before it starts the program, reads
every control's role, name, states and value, types a tempo, steps it with an
arrow key, switches the sound source and the click, and after each step reads
the tree again and counts what the bus was told: one name or value change for
each control whose name or value changed, none for any other. Then it stops
the accessibility bus and its registry, and the program must go on answering
the keys.
"""
import os
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

TEMPIX = sys.argv[1]
MIDI = sys.argv[2] if len(sys.argv) > 2 else "any"
TITLE = " BPM - Tempix 0.99p"

failures = []


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def pump(seconds):
    """Runs the main loop, which delivers the bus's events, for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def wait_for(what, probe, timeout=30.0):
    """Pumps until probe() gives something true; fails naming `what`."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = probe()
        except Exception:  # the object is not on the bus yet
            value = None
        if value:
            return value
        pump(0.05)
    fail("%s within %d s" % (what, timeout))


# ---------------------------------------------------------------------------
# Events, counted per control: (index in the window or "frame", kind)

events = []


def on_event(event):
    try:
        app = event.source.getApplication()
        if app is None or app.name != "tempix":
            return
        if event.source.getRole() == pyatspi.ROLE_FRAME:
            where = "frame"
        else:
            where = event.source.getIndexInParent()
    except Exception:
        return
    kind = event.type
    if kind.startswith("object:property-change:accessible-name"):
        kind = "name"
    elif kind.startswith("object:property-change:accessible-value") or kind.startswith("object:value-changed"):
        kind = "value"
    elif kind.startswith("object:property-change:accessible-description"):
        kind = "description"
    elif kind.startswith("object:state-changed:"):
        kind = kind[len("object:state-changed:"):]
    events.append((where, kind, str(event.type)))


for event_type in (
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:property-change:accessible-value",
    "object:value-changed",
    "object:state-changed",
):
    pyatspi.Registry.registerEventListener(on_event, event_type)

# ---------------------------------------------------------------------------
# The program

env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
errors = open(os.path.join(os.environ.get("TEST_DIR", "/tmp"), "tempix.stderr"), "w+")
program = subprocess.Popen([TEMPIX], env=env, stderr=errors)


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "tempix":
            return app
    return None


def find_frame():
    app = find_app()
    if app is None:
        return None
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name.endswith(TITLE):
            return child
    return None


frame = wait_for("the program's window on the accessibility bus", find_frame)
window_id = subprocess.run(
    ["xdotool", "search", "--sync", "--name", TITLE + "$"], capture_output=True, text=True, timeout=30
).stdout.split()
if not window_id:
    fail("no X window of the program")
window_id = window_id[0]

STATES = {
    pyatspi.STATE_ENABLED: "enabled",
    pyatspi.STATE_SENSITIVE: "sensitive",
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_FOCUSABLE: "focusable",
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_EDITABLE: "editable",
    pyatspi.STATE_CHECKABLE: "checkable",
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_PRESSED: "pressed",
}


def snapshot():
    """Every control of the window: role, name, description, states, value."""
    controls = []
    for i in range(frame.childCount):
        acc = frame.getChildAtIndex(i)
        entry = {
            "index": i,
            "acc": acc,
            "role": acc.getRoleName(),
            "name": acc.name,
            "description": acc.description,
            "states": {name for state, name in STATES.items() if acc.getState().contains(state)},
        }
        try:
            v = acc.queryValue()
            entry["value"] = (v.currentValue, v.minimumValue, v.maximumValue)
        except NotImplementedError:
            entry["value"] = None
        try:
            t = acc.queryText()
            entry["text"] = t.getText(0, -1)
        except NotImplementedError:
            entry["text"] = None
        controls.append(entry)
    return {"title": frame.name, "role": frame.getRoleName(), "controls": controls}


def by_name(snap, name, role=None):
    found = [c for c in snap["controls"] if c["name"] == name and (role is None or c["role"] == role)]
    if len(found) != 1:
        fail("%d controls named %r (role %s): %r" % (len(found), name, role, [(c["role"], c["name"]) for c in snap["controls"]]))
    return found[0]


def by_role(snap, role):
    return [c for c in snap["controls"] if c["role"] == role]


# Row header, row label, and the share of a beat: numerator and denominator,
# multiplied first as the table is computed.
DELAYS = [("Note", "1/1", 4, 1), ("Note", "1/2", 2, 1), ("Note", "1/4", 1, 1), ("Note", "1/8", 1, 2),
          ("Note", "1/16", 1, 4), ("Note", "1/32", 1, 8), ("Triole", "1/2", 4, 3), ("Triole", "1/4", 2, 3),
          ("Triole", "1/8", 1, 3), ("Triole", "1/16", 1, 6)]


def delay_names(tempo):
    beat = 60000.0 / tempo
    return ["%s %s: %.4f" % (group, note, beat * num / den) for group, note, num, den in DELAYS]


def check_tempo(snap, tempo, edit_text, when):
    """The displays of one tempo: title, table, edit box, slider."""
    check(snap["role"] == "frame", "%s: the window's role is %r, not frame" % (when, snap["role"]))
    check(snap["title"] == "%d%s" % (tempo, TITLE), "%s: the window is named %r" % (when, snap["title"]))
    labels = [c for c in by_role(snap, "label") if ":" in c["name"]]
    check([c["name"] for c in labels] == delay_names(tempo),
          "%s: the delay labels read %r, expected %r" % (when, [c["name"] for c in labels], delay_names(tempo)))
    for c in labels:
        check(c["description"] == "Delay (ms)", "%s: %r is described %r" % (when, c["name"], c["description"]))
    edit = by_name(snap, "Tempo (BPM)", "text")
    check(edit["text"] == edit_text, "%s: the edit box reads %r, expected %r" % (when, edit["text"], edit_text))
    check({"editable", "focusable", "enabled"} <= edit["states"], "%s: edit box states %r" % (when, edit["states"]))
    slider = by_name(snap, "Tempo (BPM)", "slider")
    check(slider["value"] == (312 - tempo, 12, 300),
          "%s: the slider's value and range are %r, expected %r" % (when, slider["value"], (312 - tempo, 12, 300)))


def check_sources(snap, checked, midi_enabled, when):
    radios = by_role(snap, "radio button")
    check([c["name"] for c in radios] == ["Audio", "Beep", "MIDI"],
          "%s: the radio buttons are %r" % (when, [c["name"] for c in radios]))
    for c in radios:
        check(("checked" in c["states"]) == (c["name"] == checked),
              "%s: %s is %schecked" % (when, c["name"], "" if "checked" in c["states"] else "not "))
        check(c["description"] == "Klick", "%s: %s is described %r" % (when, c["name"], c["description"]))
        enabled = midi_enabled if c["name"] == "MIDI" else True
        if enabled is not None:
            check(("enabled" in c["states"] and "sensitive" in c["states"]) == enabled,
                  "%s: %s states %r, expected %s" % (when, c["name"], c["states"], "enabled" if enabled else "disabled"))


def check_toggle(snap, on, when):
    toggle = by_name(snap, "Klick (1/4)")
    # Qt's bridge (6.4) has no toggle-button role: a push button that stays
    # pressed, with the pressed and checked states, is how it shows one.
    check(toggle["role"] in ("toggle button", "push button"), "%s: the toggle's role is %r" % (when, toggle["role"]))
    check(("checked" in toggle["states"]) == on, "%s: the toggle's states are %r" % (when, toggle["states"]))
    check(("pressed" in toggle["states"]) == on,
          "%s: the toggle is %spressed, expected %s" % (when, "" if "pressed" in toggle["states"] else "not ",
                                                         "pressed" if on else "not pressed"))


def changes(before, after):
    """Which controls changed their name or value between two snapshots."""
    expected = {}
    if before["title"] != after["title"]:
        expected[("frame", "name")] = 1
    for b, a in zip(before["controls"], after["controls"]):
        if b["name"] != a["name"]:
            expected[(b["index"], "name")] = 1
        if b["value"] is not None and b["value"][0] != a["value"][0]:
            expected[(b["index"], "value")] = 1
        # Qt's bridge announces a change of the checked state (a toggle's
        # pressed state changes with it, unannounced).
        if ("checked" in b["states"]) != ("checked" in a["states"]):
            expected[(b["index"], "checked")] = 1
    return expected


def act(what, action, settled, expect_change=True):
    """Does one user action, waits for its result and for the bus to be
    quiet, and checks that every changed control was announced once."""
    before = snapshot()
    del events[:]
    action()
    wait_for(what + ": the program's answer", lambda: settled(snapshot()))
    after = snapshot()
    expected = changes(before, after)
    # The announcements come at the end of the turn that made the changes;
    # wait until those of the changed controls are in, then a little longer
    # for any that should not come, and one round trip more.
    wanted = set(expected)
    end = time.monotonic() + 20
    while not wanted <= {(e[0], e[1]) for e in events} and time.monotonic() < end:
        pump(0.05)
    missing = wanted - {(e[0], e[1]) for e in events}
    check(not missing, "%s: no announcement of %r; heard %r" % (what, sorted(missing, key=str), events))
    pump(0.7)
    frame.name
    pump(0.2)
    counted = {}
    for where, kind, _ in events:
        if kind in ("name", "value", "checked"):
            counted[(where, kind)] = counted.get((where, kind), 0) + 1
    names = {c["index"]: "%s %r" % (c["role"], c["name"]) for c in after["controls"]}
    names["frame"] = "the window"
    for key in sorted(set(expected) | set(counted), key=str):
        check(counted.get(key, 0) == expected.get(key, 0),
              "%s: %s had %d %s announcements, expected %d" % (what, names.get(key[0], key[0]), counted.get(key, 0),
                                                             key[1], expected.get(key, 0)))
    if expect_change:
        check(expected, "%s changed nothing on the bus" % what)
    print("%s: %d announcements for %d changed names, values and states" % (
        what, sum(counted.values()), len(expected)))
    return after


def key(*keys):
    """Keys as the user presses them, to the window with the focus."""
    subprocess.run(["xdotool", "key"] + list(keys), check=True, timeout=30)


def press(name):
    """Presses a button as a screen reader does: through its action."""
    acc = by_name(snapshot(), name)["acc"]
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names and "press" not in names:
        fail("%s offers no press action, only %r" % (name, names))
    action.doAction(names.index("Press") if "Press" in names else names.index("press"))


# ---------------------------------------------------------------------------
# At start

start = snapshot()
print("the window: %s %r" % (start["role"], start["title"]))
for c in start["controls"]:
    print("  %-12s %-24r %-14r %s %s%s" % (c["role"], c["name"], c["description"], sorted(c["states"]),
                                          "value=%r " % (c["value"],) if c["value"] else "",
                                          "text=%r" % c["text"] if c["text"] is not None else ""))

check_tempo(start, 120, "120", "at start")
midi_enabled = {"on": True, "off": False}.get(MIDI)
check_sources(start, "Audio", midi_enabled, "at start")
check_toggle(start, False, "at start")
# The focus is the edit box's once the window is active.
wait_for("the focus in the edit box", lambda: "focused" in by_name(snapshot(), "Tempo (BPM)", "text")["states"])
arrows = by_name(start, "Tempo (BPM)", "spin button")
check(arrows["value"] is not None and arrows["value"][1:] == (12, 300),
      "the arrows' range is %r" % (arrows["value"],))
# Every control of the template in its order (also the Tab order), then the
# slider and the arrows the program makes at start; only the two empty frames
# have no name.
TEMPLATE = ([("label", t) for t in ("Note", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "Triole", "1/2", "1/4",
                                    "1/8", "1/16")] +
            [("separator", ""), ("panel", "Delay (ms)")] + [("label", n) for n in delay_names(120)] +
            [("panel", "Tempo (BPM)"), ("text", "Tempo (BPM)"), ("push button", "Klick (1/4)"), ("separator", ""),
             ("radio button", "Audio"), ("radio button", "Beep"), ("radio button", "MIDI"), ("panel", "Klick"),
             ("slider", "Tempo (BPM)"), ("spin button", "Tempo (BPM)")])
shown = [("push button" if c["role"] == "toggle button" else c["role"], c["name"]) for c in start["controls"]]
check(shown == TEMPLATE, "the window's children are %r, expected %r" % (shown, TEMPLATE))
subprocess.run(["xdotool", "windowfocus", "--sync", window_id], timeout=30)
pump(0.3)


def focused():
    return [c["name"] for c in snapshot()["controls"] if "focused" in c["states"]]


# Tab goes to the click toggle and back to the edit box, which selects its
# text again: the two tab stops, in this order.
key("Tab")
wait_for("the focus on the toggle after Tab", lambda: focused() == ["Klick (1/4)"])
key("Tab")
wait_for("the focus back in the edit box after Tab", lambda: focused() == ["Tempo (BPM)"])

# ---------------------------------------------------------------------------
# Typing a tempo: the text at start is selected, so the first digit replaces
# it; "9" alone is clamped to 12 for the table while the box keeps the 9.

after = act("typing 9", lambda: key("9"), lambda s: s["title"].startswith("12 BPM"))
check_tempo(after, 12, "9", "after typing 9")
after = act("typing 7", lambda: key("7"), lambda s: s["title"].startswith("97 BPM"))
check_tempo(after, 97, "97", "after typing 97")

# One step of the arrows: the edit box, the slider and the arrows' own
# position change once each.
arrows_before = by_name(after, "Tempo (BPM)", "spin button")["value"][0]
after = act("one arrow step", lambda: key("Up"), lambda s: s["title"].startswith("98 BPM"))
check_tempo(after, 98, "98", "after one arrow step")
arrows_after = by_name(after, "Tempo (BPM)", "spin button")["value"][0]
check(arrows_after == min(arrows_before + 1, 300), "the arrows' value went from %r to %r" % (arrows_before, arrows_after))

# ---------------------------------------------------------------------------
# The sound source and the click


def checked(name):
    return lambda s: "checked" in by_name(s, name)["states"]


after = act("choosing Beep", lambda: press("Beep"), checked("Beep"), expect_change=False)
check_sources(after, "Beep", midi_enabled, "after choosing Beep")
if midi_enabled:
    after = act("choosing MIDI", lambda: press("MIDI"), checked("MIDI"), expect_change=False)
    check_sources(after, "MIDI", midi_enabled, "after choosing MIDI")
elif midi_enabled is False:
    # A disabled button cannot be pressed: MIDI offers no action then.
    acc = by_name(after, "MIDI")["acc"]
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check("Press" not in names and "press" not in names, "the disabled MIDI button offers %r" % names)
after = act("choosing Audio", lambda: press("Audio"), checked("Audio"), expect_change=False)
check_sources(after, "Audio", midi_enabled, "after choosing Audio")

# On with the keyboard (Tab, Space), off through the button's action.
key("Tab")
wait_for("the focus on the toggle after Tab", lambda: focused() == ["Klick (1/4)"])
after = act("switching the click on", lambda: key("space"),
            lambda s: "pressed" in by_name(s, "Klick (1/4)")["states"], expect_change=False)
check_toggle(after, True, "with the click on")
after = act("switching the click off", lambda: press("Klick (1/4)"),
            lambda s: "pressed" not in by_name(s, "Klick (1/4)")["states"], expect_change=False)
check_toggle(after, False, "with the click off")
check_tempo(after, 98, "98", "at the end")

# ---------------------------------------------------------------------------
# The accessibility bus stops answering: its daemon and the registry are
# stopped. The program does not wait for them: each key still reaches the
# window's title (read from the X server, not the bus) well within 5 s, and
# once the bus runs again it knows the last tempo.


def descendants(pid):
    """The processes under `pid`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    # pid (comm) state ppid ...: comm may hold blanks
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        children = [c for c, parent in parents.items() if parent == p]
        found += children
        todo += children
    return found


def x_title():
    return subprocess.run(["xdotool", "getwindowname", window_id], capture_output=True, text=True,
                          timeout=30).stdout.strip()


bus = descendants(int(os.environ["TPX_A11Y_LAUNCHER_PID"])) if "TPX_A11Y_LAUNCHER_PID" in os.environ else []
if not bus:
    fail("harness: no accessibility bus processes found under the launcher")
key("Tab")  # back to the edit box
wait_for("the focus back in the edit box after Tab", lambda: focused() == ["Tempo (BPM)"])
errors.seek(0)
printed = errors.read()
check(printed == "", "printed on stderr: %r" % printed)
for pid in bus:
    os.kill(pid, signal.SIGSTOP)
try:
    tempo = 98
    for _ in range(5):
        key("Up")
        tempo += 1
        end = time.monotonic() + 5
        while x_title() != "%d%s" % (tempo, TITLE) and time.monotonic() < end:
            time.sleep(0.05)
        check(x_title() == "%d%s" % (tempo, TITLE),
              "with the accessibility bus stopped the title is %r 5 s after the key, expected %d BPM" % (x_title(),
                                                                                                         tempo))
finally:
    for pid in bus:
        os.kill(pid, signal.SIGCONT)
wait_for("the tempo on the bus once it runs again", lambda: snapshot()["title"] == "%d%s" % (tempo, TITLE))
check_tempo(snapshot(), tempo, str(tempo), "once the bus runs again")

# ---------------------------------------------------------------------------
# Closing

key("alt+F4")
try:
    rc = program.wait(timeout=20)
except subprocess.TimeoutExpired:
    program.kill()
    fail("the program did not end after Alt+F4")
check(rc == 0, "exit code %d" % rc)
# While the bus was stopped, Qt said for each key that the registry did not
# answer; nothing else is printed.
errors.seek(0)
printed = [line for line in errors.read().splitlines()[len(printed.splitlines()):]
           if not line.startswith("QSpiApplication::keyEventError")]
check(not printed, "printed on stderr: %r" % printed)

if failures:
    print("%d checks failed" % len(failures))
    sys.exit(1)
print("ok")
