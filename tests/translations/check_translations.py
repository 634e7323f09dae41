#!/usr/bin/env python3
"""The translations are complete and match the sources.

    check_translations.py LUPDATE LIST TS... -- LUPDATE_OPTIONS...

LIST is lupdate's @list of the program's sources (cmake/QuonTranslations.cmake). Each .ts is
brought up to date from the sources in a scratch copy, the way the quon_lupdate target does it,
so a text added to the sources and not yet translated fails here. Then every message must be
translated (no type="unfinished", no empty translation) and keep what the code relies on:
the same placeholders (%1 may become %L1, the localized number), one '&' mnemonic where the
English has one, and the tab before a shortcut's name. The low layers' QVLocalizedString must be
given its text through QT_TRANSLATE_NOOP("Quon", ...), or lupdate never sees it.
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%L?(\d+)|%[s@]")


def messages(path):
    """{(context, source): (translation text, translation type)}"""
    found = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            found[(name, message.findtext("source"))] = (translation.text or "", translation.get("type"))
    return found


def placeholders(text):
    return collections.Counter(m.group(1) or m.group(0) for m in PLACEHOLDER.finditer(text))


def mnemonics(text):
    return text.replace("&&", "").count("&")


def faults_of(source, translation, kind):
    if kind in ("unfinished", "vanished", "obsolete") or not translation.strip():
        return ["not translated" + (f" ({kind})" if kind else "")]
    faults = []
    if placeholders(source) != placeholders(translation):
        faults.append(f"placeholders {sorted(placeholders(source).elements())} became "
                      f"{sorted(placeholders(translation).elements())}")
    if mnemonics(source) != mnemonics(translation):
        faults.append(f"{mnemonics(source)} '&' mnemonic(s) in English, {mnemonics(translation)} here")
    if source.count("\t") != translation.count("\t"):
        faults.append("the tab before the shortcut's name is lost")
    return faults


def main():
    args = sys.argv[1:]
    split = args.index("--") if "--" in args else len(args)
    lupdate, source_list, ts_files, options = args[0], args[1], args[2:split], args[split + 1:]
    failures = []

    with open(source_list, encoding="utf-8") as f:
        sources = [line.strip() for line in f if line.strip() and not line.startswith("-I")]
    bare = re.compile(r'QVLocalizedString\(\s*"')
    for path in sources:
        with open(path, encoding="utf-8") as f:
            for number, text in enumerate(f, 1):
                if bare.search(text):
                    failures.append(f"{path}:{number}: QVLocalizedString takes its text through "
                                    'QT_TRANSLATE_NOOP("Quon", ...), or lupdate never sees it')

    with tempfile.TemporaryDirectory(prefix="quon-ts.") as scratch:
        for ts in ts_files:
            name = os.path.basename(ts)
            fresh = os.path.join(scratch, name)
            shutil.copyfile(ts, fresh)
            run = subprocess.run([lupdate, "-silent", *options, "@" + source_list, "-ts", fresh],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"lupdate failed on {name}: {run.stdout}{run.stderr}")
                continue
            committed, current = messages(ts), messages(fresh)
            if set(committed) != set(current):
                for context, source in sorted(set(current) - set(committed)):
                    failures.append(f"{name}: [{context}] {source!r} is new in the sources")
                for context, source in sorted(set(committed) - set(current)):
                    failures.append(f"{name}: [{context}] {source!r} is no longer in the sources")
                failures.append(f"{name} is not up to date: cmake --build build --target quon_lupdate, "
                                "then translate what is new")
            for (context, source), (translation, kind) in sorted(current.items()):
                for fault in faults_of(source, translation, kind):
                    failures.append(f"{name}: [{context}] {source!r}: {fault}")
            print(f"{name}: {len(current)} messages checked")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
