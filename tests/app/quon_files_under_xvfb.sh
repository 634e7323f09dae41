#!/usr/bin/env bash
# Where files come from and go, in the real quon on its own X server (Xvfb), session bus and
# the private test sound server, read through AT-SPI as a screen reader reads it:
#  1. File ▸ Open Recent after `quon a.wav`, `quon b.wav`, `quon c.wav` (each started and quit)
#     and b.wav then deleted lists c.wav, a.wav in that order (newest first) and no b.wav;
#     choosing a.wav opens it (a window titled "Quon - a.wav").
#  2. In a fresh home whose ~/.config/user-dirs.dirs names a Music folder, Save (Ctrl+S) of a
#     new take opens the Save As dialog in that folder, offering
#     "Recording YYYY-MM-DD HH.MM.SS.wav" at the time the take began.
#
#   quon_files_under_xvfb.sh QUON OUTDIR
# OUTDIR receives open-recent.png (the submenu open), save-as.png (the dialog) and quon's
# output. The sound server's environment and the XDG_* folders of the first check come from CTest.
set -euo pipefail
# shellcheck source=support.sh
source "$(dirname "$0")/support.sh"

quon=${1:?usage: $0 QUON OUTDIR}
out=${2:?usage: $0 QUON OUTDIR}
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
rm -rf "${XDG_DATA_HOME:?}" "${XDG_STATE_HOME:?}" "${XDG_CONFIG_HOME:?}" "$out/home" "$out/files"
mkdir -p "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "${HOME:?}"

need_tools Xvfb dbus-run-session xdotool sox ffmpeg
# Debian's Python, which python3-pyatspi installs for (a python3 earlier on PATH may not see it).
python=/usr/bin/python3
"$python" -c 'import pyatspi' 2>/dev/null || { echo "FAIL: python3-pyatspi is not installed (scripts/setup installs it)"; exit 1; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "FAIL: at-spi2-core is not installed (scripts/setup installs it)"; exit 1; }

begin_work quon-files-xvfb

start_xvfb

mkdir -p "$out/files"
for name in a b c; do
  sox -n -r 44100 -c 1 -b 16 "$out/files/$name.wav" synth 0.5 sine 440 gain -6
done
# The fresh home: a Music folder under a name of its own, named the way xdg-user-dirs writes it.
mkdir -p "$out/home/.config" "$out/home/My Sounds"
printf '%s\n' '# written by the test' 'XDG_DESKTOP_DIR="$HOME/Desktop"' 'XDG_MUSIC_DIR="$HOME/My Sounds"' \
  >"$out/home/.config/user-dirs.dirs"

mkdir -m 700 "$work/run" "$work/tmp"
cat >"$work/probe.py" <<'PY'
import os, re, subprocess, sys, time
from datetime import datetime
import pyatspi
import atspi_support
from atspi_support import find, find_all, press, tree, wait_for

quon, out = sys.argv[1], sys.argv[2]
files = out + "/files"
running = []

def fail(message, app=None):
    print("FAIL: " + message)
    if app is not None:
        try:
            print("--- what AT-SPI shows of quon\n" + "\n".join(tree(app)[:120]))
        except Exception:
            pass
    for proc, log in running:
        proc.kill()
        print("--- " + log)
        with open(log, errors="replace") as f:
            print("".join(f.readlines()[-30:]))
    sys.exit(1)

atspi_support.on_failure = fail

def start(log, args=(), env=None):
    full = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    full.update(env or {})
    for key, value in list(full.items()):
        if value is None:
            del full[key]
    with open(out + "/" + log, "w") as f:
        proc = subprocess.Popen([quon, *args], stdout=f, stderr=subprocess.STDOUT, env=full, cwd=files)
    running.append((proc, out + "/" + log))
    return proc, wait_for("quon on the accessibility bus (" + log + ")", 20, lambda: atspi_support.app_of(proc.pid))

def window(app, title):
    return wait_for("window titled %r" % title, 20, lambda: find(app, pyatspi.ROLE_FRAME, title), app)

def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=True)

def focus(frame_title):
    wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + re.escape(frame_title) + "$"],
                         capture_output=True, text=True, timeout=20).stdout.split()
    if not wid:
        fail("no X window titled %r" % frame_title)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]], check=True)

def quit(proc, app):
    key("ctrl+q")
    try:
        rc = proc.wait(10)
    except subprocess.TimeoutExpired:
        fail("quon still runs 10 s after Ctrl+Q", app)
    running.pop()
    if rc != 0:
        fail("quon exited with %d" % rc)

# ---- 1. Open Recent ----
for name in ("a", "b", "c"):
    proc, app = start("quon-%s.log" % name, [files + "/%s.wav" % name])
    window(app, "Quon - %s.wav" % name)
    focus("Quon - %s.wav" % name)
    quit(proc, app)
os.remove(files + "/b.wav")

proc, app = start("quon-recent.log")
frame = window(app, "Quon - Unnamed")
focus("Quon - Unnamed")
key("alt+f")
file_menu = wait_for("File menu", 10, lambda: find(frame, pyatspi.ROLE_MENU_ITEM, "File"), app)
recent = wait_for("Open Recent item", 10, lambda: find(file_menu, pyatspi.ROLE_MENU_ITEM, "Open Recent"), app)
# Opening the submenu (through its item's action) fills it.
press(recent)
def items():
    popup = find(recent, pyatspi.ROLE_POPUP_MENU)
    names = [i.name for i in popup if i is not None and i.getRole() != pyatspi.ROLE_SEPARATOR]
    return names if "a.wav" in names else None
listed = wait_for("a.wav in Open Recent", 10, items, app)
print("Open Recent lists:", listed)
atspi_support.screenshot(out + "/open-recent.png")
if listed != ["c.wav", "a.wav", "Clear Menu"]:
    fail("Open Recent should list c.wav, a.wav (newest first, b.wav deleted), then Clear Menu: %s" % listed, app)
press(find(recent, pyatspi.ROLE_MENU_ITEM, "a.wav"))
window(app, "Quon - a.wav")
print("chose a.wav: its window opened")
focus("Quon - a.wav")
quit(proc, app)

# ---- 2. Save As starts in the Music folder of a fresh home ----
home = out + "/home"
proc, app = start("quon-save-as.log", env={"HOME": home, "XDG_CONFIG_HOME": None, "XDG_DATA_HOME": None,
                                           "XDG_STATE_HOME": None})
frame = window(app, "Quon - Unnamed")
focus("Quon - Unnamed")
time.sleep(1)  # the input opens once the window is up
before = datetime.now().replace(microsecond=0)
key("r")
time.sleep(1.2)
key("r")
after = datetime.now()
time.sleep(0.3)
key("ctrl+s")
dialog = wait_for("Save As dialog", 10, lambda: find(app, pyatspi.ROLE_DIALOG, "Save As"), app)
# The "Look in:" box comes first, then the types; the name is in the "File name:" field.
combo = wait_for("Look in box", 10, lambda: find(dialog, pyatspi.ROLE_COMBO_BOX), app)
field = wait_for("File name field", 10, lambda: find(dialog, pyatspi.ROLE_TEXT, "File name:"), app)
text = field.queryText()
offered = text.getText(0, text.characterCount)
print("Look in: %s\nFile name: %s" % (combo.name, offered))
atspi_support.screenshot(out + "/save-as.png")
music = home + "/My Sounds"
if os.path.realpath(combo.name) != os.path.realpath(music):
    fail("Save As starts in %r, not the Music folder %r" % (combo.name, music), app)
match = re.fullmatch(r"Recording (\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d)\.wav", offered)
if not match:
    fail("the offered name %r is not \"Recording YYYY-MM-DD HH.MM.SS.wav\"" % offered, app)
began = datetime.strptime(match.group(1), "%Y-%m-%d %H.%M.%S")
if not before <= began <= after:
    fail("the offered name's time %s is not when the take began (%s to %s)" % (began, before, after.replace(microsecond=0)))
print("Save As starts in the Music folder, offering the take's time")
press(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
wait_for("Save As closed", 10, lambda: find(app, pyatspi.ROLE_DIALOG, "Save As") is None, app)
# Quit without saving the take: Ctrl+Q asks, Don't Save.
focus("Quon - Unnamed*")
key("ctrl+q")
question = wait_for("save question", 10, lambda: next((d for d in app if d is not None and d.getRole() in
                                                        (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT)), None), app)
press(wait_for("Don't Save button", 10, lambda: find(question, pyatspi.ROLE_PUSH_BUTTON,
                                                      lambda n: n.replace("’", "'") == "Don't Save"), app))
try:
    rc = proc.wait(10)
except subprocess.TimeoutExpired:
    fail("quon still runs 10 s after Don't Save", app)
running.pop()
if rc != 0:
    fail("quon exited with %d" % rc)
if os.listdir(music):
    fail("the Music folder is not empty after Cancel and Don't Save: %s" % os.listdir(music))
print("ok")
PY

start=$SECONDS
XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp PYTHONPATH=$support_dir timeout 80 dbus-run-session -- "$python" "$work/probe.py" "$quon" "$out" ||
  fail "the check failed (screenshots in $out)"
echo "passed in $((SECONDS - start)) s"
