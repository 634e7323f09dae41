#!/usr/bin/env python3
"""The real quon executable speaks the user's language: German where asked, English otherwise.

    quon_language.py QUON

Each case starts quon on the offscreen platform with a language environment of its own and
reads the texts its window shows (QUON_REPORT_TEXTS, app/QVStartupReport.h): the title, the
menu bar's menus and items, and the standard Cancel button (Qt's own translation, from the
Debian package qt6-translations-l10n). In German every one of them differs from the English
start's, and the mnemonics of the menu bar and of each menu are unique.
"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

GERMAN = {"title": "Quon - Unbenannt",
          "menus": ["&Datei", "&Bearbeiten", "&Steuerung", "&Ansicht", "&Fenster", "&Hilfe"],
          "items": ["&Öffnen…", "&Speichern", "Speichern &unter…", "S&chließen", "Rückgängig", "Wiederholen",
                    "&Vor der Marke entfernen", "&Nach der Marke entfernen", "&Aufnahme\\tR"],
          "button": "Abbrechen"}
ENGLISH = {"title": "Quon - Unnamed",
           "menus": ["&File", "&Edit", "&Transport", "&View", "&Window", "&Help"],
           "items": ["&Open…", "&Save", "Save &As…", "&Close", "Undo", "Redo",
                     "Remove &Before Marker", "Remove A&fter Marker", "&Record\\tR"],
           "button": "Cancel"}

# (what the user has set, the language quon must show)
CASES = [
    ({"LANGUAGE": "de"}, GERMAN),
    ({"LANGUAGE": "de_AT"}, GERMAN),               # a region falls back to its language
    ({"LANG": "de_DE.UTF-8"}, GERMAN),             # no LANGUAGE: the locale decides
    ({"LANGUAGE": "fr:de", "LANG": "C.UTF-8"}, GERMAN),  # the first language there is a translation for
    ({"LANGUAGE": "fr", "LANG": "C.UTF-8"}, ENGLISH),    # none: English
    ({"LANGUAGE": "en_GB:de", "LANG": "de_DE.UTF-8"}, ENGLISH),  # English comes first
    ({"LANG": "C.UTF-8"}, ENGLISH),
]
LANGUAGE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")


def report(quon, settings, scratch):
    """The lines quon's report writes, up to "texts end"; quon is ended after it."""
    env = {k: v for k, v in os.environ.items() if k not in LANGUAGE_VARIABLES}
    env.update(settings)
    runtime = os.path.join(scratch, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    # Offscreen, with temporary files, runtime folder, sound server and session bus of its own
    # (the last two do not exist: no recorder connects, nothing is handed to another quon).
    env.update({"QT_QPA_PLATFORM": "offscreen", "QUON_REPORT_TEXTS": "1", "TMPDIR": scratch,
                "XDG_RUNTIME_DIR": runtime, "PULSE_SERVER": "unix:" + os.path.join(scratch, "no-server"),
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(scratch, "no-bus")})
    process = subprocess.Popen([quon], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    lines, pending, deadline = [], b"", time.monotonic() + 30
    try:
        while "texts end" not in lines and time.monotonic() < deadline:
            ready, _, _ = select.select([process.stderr], [], [], 0.2)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            chunk = os.read(process.stderr.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *complete, pending = pending.split(b"\n")
            lines += [line.decode("utf-8", "replace") for line in complete]
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stderr.close()
    return lines


def parse(lines):
    texts = {"title": None, "menus": [], "items": {}, "button": None}
    menu = None
    for line in lines:
        kind, _, text = line.partition(" ")
        if kind == "title":
            texts["title"] = text
        elif kind == "menu":
            menu = text
            texts["menus"].append(text)
            texts["items"][menu] = []
        elif kind == "item" and menu is not None:
            texts["items"][menu].append(text)
        elif kind == "button":
            texts["button"] = text
    return texts


def mnemonic(text):
    at = text.replace("&&", "").find("&")
    return text.replace("&&", "")[at + 1].lower() if at >= 0 else None


def check(texts, expected, english):
    faults = []
    if texts["title"] != expected["title"]:
        faults.append(f"title {texts['title']!r}, expected {expected['title']!r}")
    if texts["menus"] != expected["menus"]:
        faults.append(f"menus {texts['menus']}, expected {expected['menus']}")
    every_item = [item for items in texts["items"].values() for item in items]
    for item in expected["items"]:
        if item not in every_item:
            faults.append(f"no menu item {item!r} (items: {every_item})")
    if texts["button"] != expected["button"]:
        faults.append(f"standard Cancel button {texts['button']!r}, expected {expected['button']!r}"
                      " (Qt's translation: qt6-translations-l10n)")
    if expected is GERMAN and english is not None:
        shown = [texts["title"], *texts["menus"], *every_item]
        source = [english["title"], *english["menus"],
                  *[item for items in english["items"].values() for item in items]]
        if len(shown) != len(source):
            faults.append(f"{len(shown)} texts in German, {len(source)} in English")
        faults += [f"{text!r} is not translated" for text, original in zip(shown, source) if text == original]
        groups = {"the menu bar": texts["menus"], **texts["items"]}
        for group, entries in groups.items():
            keys = [mnemonic(e) for e in entries if mnemonic(e) is not None]
            repeated = sorted({k for k in keys if keys.count(k) > 1})
            if repeated:
                faults.append(f"mnemonics {repeated} used twice in {group}: {entries}")
    return faults


def main():
    quon = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="quon-language.") as scratch:
        english = parse(report(quon, {"LANG": "C.UTF-8"}, scratch))
        for settings, expected in CASES:
            lines = report(quon, settings, scratch)
            label = " ".join(f"{k}={v}" for k, v in settings.items())
            if "texts end" not in lines:
                failures.append(f"{label}: no report within 30 s; quon wrote: {lines[-20:]}")
                continue
            faults = check(parse(lines), expected, english)
            failures += [f"{label}: {fault}" for fault in faults]
            print(f"{label}: {'ok' if not faults else 'FAILED'}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
