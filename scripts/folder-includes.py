#!/usr/bin/env python3
"""Draws the folder include graph of src/ from the #include "..." lines: one line a folder with the folders
its files include, then every pair of folders that include each other, with the includes that make it, and
every include that breaks a floor. A folder also stands for its subfolders: app/home includes app/login when
app/home/head does. Exits 1 on a pair of folders that include each other (but the one known pair below) and
on a broken floor, so a new cycle stops the test command.
Usage: python3 scripts/folder-includes.py [--check] [src folder]   (--check: only the problems)"""
import collections
import os
import re
import sys

# The question decryption in common/ fetches the key's server half through api/, which builds on common/'s
# HTTP client.
KNOWN_PAIRS = {('api', 'common')}
# The lowest folders and the only folders (with their subfolders) they may include.
FLOORS = {'base': set(), 'framework': {'base'}, 'platform': {'base', 'framework'}}
# Folders that must not include another.
FORBIDDEN = {'component': {'app'}}

arguments = [argument for argument in sys.argv[1:] if argument != '--check']
check_only = '--check' in sys.argv[1:]
root = arguments[0] if arguments else os.path.join(os.path.dirname(__file__), '..', 'src')
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
edges = collections.defaultdict(set)  # folder -> {(included folder, file, included file)}


def within(folder, outer):
    return folder == outer or folder.startswith(outer + '/')


for directory, _, files in os.walk(root):
    for name in files:
        if not name.endswith(('.h', '.cpp')):
            continue
        path = os.path.join(directory, name)
        relative = os.path.relpath(path, root)
        with open(path, encoding='utf-8', errors='replace') as source:
            for line in source:
                match = include.match(line)
                if not match or not os.path.exists(os.path.join(root, match.group(1))):
                    continue  # a system or third-party header
                target = match.group(1)
                here, there = os.path.dirname(relative) or '.', os.path.dirname(target) or '.'
                if here != there:
                    edges[here].add((there, relative, target))

for folder in sorted(edges) if not check_only else ():
    print(f"{folder} -> {', '.join(sorted({there for there, _, _ in edges[folder]}))}")

# Every folder with the includes of its whole subtree that leave that subtree.
folders = set(edges) | {there for targets in edges.values() for there, _, _ in targets}
for folder in list(folders):
    while '/' in folder:
        folder = folder.rsplit('/', 1)[0]
        folders.add(folder)
rolled = {outer: {(there, source, target) for here in edges if within(here, outer)
                  for there, source, target in edges[here] if not within(there, outer)}
          for outer in folders if outer != '.'}


def includes(graph, a, b):
    """The includes that make folder a (with its subfolders) include folder b (with its subfolders)."""
    return sorted((source, target) for there, source, target in graph.get(a, ()) if within(there, b))


pairs = {}
for a in edges:  # folder by folder
    for b, _, _ in edges[a]:
        pair = tuple(sorted((a, b)))
        there = sorted((source, target) for other, source, target in edges[a] if other == b)
        back = sorted((source, target) for other, source, target in edges.get(b, ()) if other == a)
        if there and back and pair not in pairs:
            pairs[pair] = there + back
for a in rolled:  # subtree by subtree, for two folders neither of which holds the other
    for b in rolled:
        pair = (a, b)
        if a >= b or within(a, b) or within(b, a) or pair in pairs:
            continue
        there, back = includes(rolled, a, b), includes(rolled, b, a)
        if there and back:
            pairs[pair] = there + back

broken = []
for here, targets in edges.items():
    top = here.split('/')[0]
    for there, source, target in targets:
        other = there.split('/')[0]
        if other == top:
            continue
        if (top in FLOORS and other not in FLOORS[top]) or other in FORBIDDEN.get(top, ()):
            broken.append(f'{source} includes {target}')

if not check_only:
    print()
new_pairs = [pair for pair in pairs if pair not in KNOWN_PAIRS]
for (a, b), made_by in sorted(pairs.items()):
    known = ' (known)' if (a, b) in KNOWN_PAIRS else ''
    if known and check_only:
        continue
    print(f'{a} <-> {b}{known}')
    for source, target in made_by:
        print(f'    {source} includes {target}')
for line in sorted(broken):
    print(f'floor broken: {line}')
if not new_pairs and not broken:
    print('folder includes: no pair but the known one includes each other, no floor broken')
sys.exit(1 if new_pairs or broken else 0)
