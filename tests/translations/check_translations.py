#!/usr/bin/env python3
"""Fails when a text people read has no finished German translation.

Runs lupdate over the sources, as the update-translations target does, into
a copy of each committed .ts file, then names every message that is new
(not in the committed file), unfinished, empty, gone from the sources, or
whose translation lost or gained a %1-style placeholder.

Usage: check_translations.py LUPDATE TS_FILE... -- LUPDATE_ARGUMENTS...
"""
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def messages(path):
    """{(context, source, comment): (type, [translations])} of a .ts file."""
    found = {}
    for context in ET.parse(path).getroot().iter('context'):
        name = context.findtext('name')
        for message in context.iter('message'):
            translation = message.find('translation')
            forms = [f.text or '' for f in translation.iter('numerusform')] \
                if message.get('numerus') == 'yes' else [translation.text or '']
            key = (name, message.findtext('source'), message.findtext('comment') or '')
            found[key] = (translation.get('type', ''), forms)
    return found


def placeholders(text):
    return sorted(set(re.findall(r'%(?:\d+|n)', text)))


def check(lupdate, committed, arguments):
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        fresh = folder + '/fresh.ts'
        shutil.copyfile(committed, fresh)
        subprocess.run([lupdate, *arguments, '-ts', fresh], check=True,
                       stdout=subprocess.DEVNULL)
        before, after = messages(committed), messages(fresh)
    for key in sorted(after.keys() - before.keys()):
        problems.append('not in the committed file: %s %r' % (key[0], key[1]))
    for key in sorted(before.keys() - after.keys()):
        problems.append('no longer in the sources: %s %r' % (key[0], key[1]))
    for key, (kind, forms) in sorted(after.items()):
        if key not in before:
            continue
        if kind in ('unfinished', 'vanished', 'obsolete'):
            problems.append('%s: %s %r' % (kind, key[0], key[1]))
        elif any(not form.strip() for form in forms):
            problems.append('empty translation: %s %r' % (key[0], key[1]))
        elif any(placeholders(form) != placeholders(key[1]) for form in forms):
            problems.append('placeholders differ: %s %r' % (key[0], key[1]))
    return problems


def main():
    split = sys.argv.index('--')
    lupdate, files, arguments = sys.argv[1], sys.argv[2:split], sys.argv[split + 1:]
    if not files or not lupdate.endswith('lupdate'):
        print('usage: check_translations.py LUPDATE TS_FILE... -- LUPDATE_ARGUMENTS...')
        return 2
    problems = []
    for path in files:
        problems += ['%s: %s' % (path.rsplit('/', 1)[-1], p) for p in check(lupdate, path, arguments)]
    for problem in problems:
        print(problem)
    if problems:
        print('%d problem(s): build the update-translations target, then translate in '
              'Qt Linguist' % len(problems))
        return 1
    print('all %d file(s) complete' % len(files))
    return 0


if __name__ == '__main__':
    sys.exit(main())
