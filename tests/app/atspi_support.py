"""What the AT-SPI probes of the real quon share: finding nodes, waiting for them, a dump of
the tree for a failure's report, pressing, a screenshot. A probe sets on_failure to its own
report (called with the message and whatever extra arguments wait_for was given)."""
import os
import subprocess
import sys
import time

import pyatspi


def _default_failure(message, *_):
    print("FAIL: " + message)
    sys.exit(1)


on_failure = _default_failure


def tree(node, max_depth=12, depth=0, lines=None):
    """The tree below NODE, a line a node: its role and name, indented by depth."""
    lines = [] if lines is None else lines
    try:
        lines.append("  " * depth + "%s %r" % (node.getRoleName(), node.name))
        if depth < max_depth:
            for child in node:
                tree(child, max_depth, depth + 1, lines)
    except Exception as e:
        lines.append("  " * depth + "(%s)" % e)
    return lines


def wait_for(what, seconds, probe, *failure_args):
    """PROBE's first true result within SECONDS (polled every 0.1 s); else on_failure."""
    end, error = time.monotonic() + seconds, ""
    while time.monotonic() < end:
        try:
            found = probe()
        except Exception as e:  # the tree changes under us while windows come and go
            found, error = None, " (last: %r)" % e
        if found:
            return found
        time.sleep(0.1)
    on_failure("no " + what + " within %d s" % seconds + error, *failure_args)


def find_all(root, role, name=None):
    """The nodes below ROOT of ROLE, breadth first; NAME a string to match or a predicate."""
    found, queue = [], [root]
    while queue:
        node = queue.pop(0)
        for child in node:
            if child is None:
                continue
            named = name is None or (name(child.name) if callable(name) else child.name == name)
            if child.getRole() == role and named:
                found.append(child)
            queue.append(child)
    return found


def find(root, role, name=None):
    found = find_all(root, role, name)
    return found[0] if found else None


def app_of(pid):
    """The application PID shows on the accessibility bus, or None."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def press(node):
    """Does NODE's press action (a button's Press, a menu's ShowMenu)."""
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    for wanted in ("Press", "ShowMenu"):
        if wanted in names:
            return actions.doAction(names.index(wanted))
    on_failure("%r offers no press action: %s" % (node.name, names))


def screenshot(path):
    """The whole 1280x800 screen of $DISPLAY into PATH; a missing shot is no failure."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                    "-video_size", "1280x800", "-i", os.environ["DISPLAY"], "-frames:v", "1", path],
                   check=False)
