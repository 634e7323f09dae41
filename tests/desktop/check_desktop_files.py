#!/usr/bin/env python3
"""The desktop files of desktop/ as the desktop reads them.

Both validators must accept them without a remark (desktop-file-validate, appstreamcli validate
--no-net); the MIME types that the desktop entry and the metainfo offer must be the same and
known to the shared MIME database or our own MIME package, and between them take every file
type of the Open dialog (by the database's globs); update-mime-database must accept our MIME
package and then know .caf files; the names that tie the pieces together (desktop entry file
name, Icon, launchable, D-Bus name, Exec, metainfo binary) must be the application id.

    check_desktop_files.py SOURCE_DIR
"""
import configparser
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

APP_ID = "org.quon_recorder.Quon"
MIME_NS = "{http://www.freedesktop.org/standards/shared-mime-info}"
FREEDESKTOP_MIME = "/usr/share/mime/packages/freedesktop.org.xml"
# The extensions the Open dialog accepts.
OPEN_DIALOG_EXTENSIONS = ["caf", "aif", "aiff", "wav", "mp3", "mp4", "m4a", "m4r", "aac"]

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(args):
    p = subprocess.run(args, capture_output=True, text=True)
    return p.returncode, (p.stdout + p.stderr).strip()


def mime_types(path):
    """type name -> (set of aliases, set of glob patterns), for one MIME package file."""
    types = {}
    for t in ET.parse(path).getroot().iter(MIME_NS + "mime-type"):
        aliases = {a.get("type") for a in t.iter(MIME_NS + "alias")}
        globs = {g.get("pattern") for g in t.iter(MIME_NS + "glob")}
        types[t.get("type")] = (aliases, globs)
    return types


def main():
    src = sys.argv[1]
    d = os.path.join(src, "desktop")
    desktop_path = os.path.join(d, APP_ID + ".desktop")
    metainfo_path = os.path.join(d, APP_ID + ".metainfo.xml")
    ours_path = os.path.join(d, APP_ID + ".mime.xml")

    # The validators, with every remark taken as a failure.
    for args in (["desktop-file-validate", desktop_path],
                 ["appstreamcli", "validate", "--no-net", "--no-color", metainfo_path]):
        code, out = run(args)
        remarks = [l for l in out.splitlines()
                   if l.strip() and not l.startswith("✔") and "Validation was successful" not in l]
        if code != 0 or remarks:
            fail(f"{args[0]} (exit {code}):\n{out}")
        else:
            print(f"ok: {args[0]} accepts {os.path.basename(args[-1])}")

    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(desktop_path, encoding="utf-8")
    e = entry["Desktop Entry"]
    offered = [m for m in e["MimeType"].split(";") if m]

    meta = ET.parse(metainfo_path).getroot()
    provided = [m.text for m in meta.iter("mediatype")]
    if sorted(offered) != sorted(provided):
        fail(f"desktop entry offers {sorted(offered)}, metainfo provides {sorted(provided)}")

    before = len(failures)
    known = mime_types(FREEDESKTOP_MIME)
    ours = mime_types(ours_path)
    clash = set(ours) & set(known)
    if clash:
        fail(f"our MIME package defines types the database has already: {sorted(clash)}")
    known.update(ours)
    aliases = {a: name for name, (al, _) in known.items() for a in al}
    for m in offered:
        if m in aliases:
            fail(f"{m} is an alias of {aliases[m]}: offer the type's own name")
        elif m not in known:
            fail(f"{m} is not a MIME type of the database nor of our package")
    for ext in OPEN_DIALOG_EXTENSIONS:
        by_glob = sorted(name for name, (_, globs) in known.items() if "*." + ext in globs)
        if not by_glob:
            fail(f"no MIME type has the glob *.{ext}")
        elif not set(by_glob) & set(offered):
            fail(f"*.{ext} is {by_glob}, none of which the desktop entry offers")
    if len(failures) == before:
        print(f"ok: {len(offered)} MIME types, known and covering {len(OPEN_DIALOG_EXTENSIONS)} extensions")

    # Our MIME package as update-mime-database reads it: .caf becomes audio/x-caf.
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "packages"))
        with open(ours_path, "rb") as f, open(os.path.join(tmp, "packages", APP_ID + ".xml"), "wb") as g:
            g.write(f.read())
        code, out = run(["update-mime-database", "-V", tmp])
        noise = [l for l in out.splitlines() if re.search(r"warn|error|invalid|unknown", l, re.I)]
        globs = open(os.path.join(tmp, "globs2"), encoding="utf-8").read() if code == 0 else ""
        if code != 0 or noise:
            fail(f"update-mime-database (exit {code}):\n{out}")
        elif not re.search(r"^\d+:audio/x-caf:\*\.caf$", globs, re.M):
            fail(f"update-mime-database built no glob *.caf -> audio/x-caf:\n{globs}")
        else:
            print("ok: update-mime-database reads our MIME package")

    # The names that tie the pieces together.
    service = configparser.ConfigParser(interpolation=None)
    service.optionxform = str
    service.read(os.path.join(d, APP_ID + ".service.in"), encoding="utf-8")
    names = {
        "Icon": e.get("Icon"),
        "Exec": e.get("Exec"),
        "TryExec": e.get("TryExec"),
        "DBusActivatable": e.get("DBusActivatable"),
        "metainfo id": meta.findtext("id"),
        "metainfo launchable": meta.findtext("launchable"),
        "metainfo binary": meta.findtext("provides/binary"),
        "D-Bus Name": service["D-BUS Service"].get("Name"),
        "D-Bus Exec": service["D-BUS Service"].get("Exec"),
    }
    wanted = {
        "Icon": APP_ID,
        "Exec": "quon %F",
        "TryExec": "quon",
        "DBusActivatable": "true",
        "metainfo id": APP_ID,
        "metainfo launchable": APP_ID + ".desktop",
        "metainfo binary": "quon",
        "D-Bus Name": APP_ID,
        "D-Bus Exec": "@QUON_FULL_BINDIR@/quon --gapplication-service",
    }
    for key, value in wanted.items():
        if names[key] != value:
            fail(f"{key} is {names[key]!r}, not {value!r}")
    for icon in (APP_ID + ".svg", APP_ID + "-small.svg"):
        root = ET.parse(os.path.join(d, "icons", icon)).getroot()
        if root.get("viewBox") is None or root.get("width") != root.get("height"):
            fail(f"icons/{icon} is not a square drawing with a viewBox")

    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("desktop files: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
