#!/usr/bin/env python3
"""Draws the folder include graph of src/ from the #include "..." lines: one line a folder with the folders
its files include, then every pair of folders that include each other, with the includes that make it, and
every include that breaks a floor, and every cycle among the files of one folder (a header and its source
counting as one unit: exam_logic includes home_logic when exam_logic.cpp includes home_logic.h). A folder also
stands for its subfolders: app/home includes app/login when app/home/head does. Exits 1 on a pair of folders
that include each other (but the one known pair below), on a broken floor and on a cycle inside a folder, so a
new cycle stops the test command.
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
units = collections.defaultdict(set)  # unit (path without extension) -> {(included unit, file, included file)}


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
                elif os.path.splitext(relative)[0] != os.path.splitext(target)[0]:
                    units[os.path.splitext(relative)[0]].add((os.path.splitext(target)[0], relative, target))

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



def unit_cycles():
    """The groups of units of one folder that reach each other (strongly connected, Tarjan), largest first."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for other, _, _ in units.get(unit, ()):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in on_stack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == unit:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for unit in sorted(units):
        if unit not in index:
            visit(unit)
    return sorted(groups, key=lambda group: (-len(group), group))


cycles = unit_cycles()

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
for group in cycles:
    print(f"include cycle in {os.path.dirname(group[0]) or '.'} among "
          f"{', '.join(os.path.basename(unit) for unit in group)}")
    for unit in group:
        for other, source, target in sorted(units[unit]):
            if other in group:
                print(f'    {source} includes {target}')
if not new_pairs and not broken and not cycles:
    print('folder includes: no pair but the known one includes each other, no floor broken, no cycle in a folder')
sys.exit(1 if new_pairs or broken or cycles else 0)
