#!/usr/bin/env python3
"""The checks of every passing self-test run, read from its log.

    selftest_checks.py <log.txt> <shots folder>

Prints one problem a line (nothing when all hold): the page's lines "#1" to
"#n" must all have reached the log, each once; each "snapshot {key}:
{elements} elements, {bytes} bytes, {path}" line must name a file of exactly
that size and element count whose root carries `data-tvs-state` = key and the
viewport of the key's size, with "{key}-{theme}.png" in the shots folder.
"""
import html.parser
import os
import re
import sys

PAGE = re.compile(r'^\[page [0-9.]+\] #([0-9]+) ')
SNAP = re.compile(r'snapshot ([a-z0-9-]+): ([0-9]+) elements, ([0-9]+) bytes, (.+)$')
KEY_SIZE = re.compile(r'-([0-9]+)x([0-9]+)$')


class Root(html.parser.HTMLParser):
    """The attributes of the document's root element."""

    def __init__(self):
        super().__init__()
        self.attrs = None

    def handle_starttag(self, tag, attrs):
        if self.attrs is None and tag == 'html':
            self.attrs = dict(attrs)


def numbered(numbers):
    """Problems with the page's line numbers: every one from 1 to the last, once."""
    if not numbers:
        return ['no page line reached the log']
    problems = []
    seen = sorted(numbers)
    missing = sorted(set(range(1, seen[-1] + 1)) - set(seen))
    twice = sorted({n for n in seen if seen.count(n) > 1})
    if missing:
        more = ' …' if len(missing) > 10 else ''
        problems.append('page lines missing from the log: ' + ', '.join(f'#{n}' for n in missing[:10]) + more)
    if twice:
        problems.append('page lines logged twice: ' + ', '.join(f'#{n}' for n in twice[:10]))
    return problems


def snapshot(key, elements, size, path, shots):
    """Problems with one snapshot line's file and picture."""
    if not os.path.isfile(path):
        return [f'snapshot {key}: no file {path}']
    problems = []
    if os.path.getsize(path) != int(size):
        problems.append(f'snapshot {key}: {path} holds {os.path.getsize(path)} bytes, its line says {size}')
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    if text.count('data-tvs-i=') != int(elements):
        problems.append(f"snapshot {key}: {path} holds {text.count('data-tvs-i=')} elements, its line says {elements}")
    start = text.find('<html')
    root = Root()
    if start >= 0:
        root.feed(text[:text.find('>', start) + 1])
    attrs = root.attrs or {}
    if attrs.get('data-tvs-state') != key:
        problems.append(f"snapshot {key}: its root carries data-tvs-state {attrs.get('data-tvs-state')!r}")
    m = KEY_SIZE.search(key)
    want = f'{m.group(1)} {m.group(2)}' if m else None
    if attrs.get('data-tvs-viewport') != want:
        problems.append(f"snapshot {key}: its root carries the viewport {attrs.get('data-tvs-viewport')!r}, its key says {want!r}")
    picture = os.path.join(shots, f"{key}-{attrs.get('data-theme') or 'dark'}.png")
    if not os.path.isfile(picture):
        problems.append(f'snapshot {key}: no picture {picture}')
    return problems


def main():
    log, shots = sys.argv[1], sys.argv[2]
    numbers, snaps = [], []
    with open(log, encoding='utf-8', errors='replace') as f:
        for line in f:
            m = PAGE.match(line)
            if not m:
                continue
            numbers.append(int(m.group(1)))
            s = SNAP.search(line.rstrip('\n'))
            if s:
                snaps.append(s.groups())
    problems = numbered(numbers)
    for key, elements, size, path in snaps:
        problems += snapshot(key, elements, size, path, shots)
    for p in problems:
        print(p)


if __name__ == '__main__':
    main()
