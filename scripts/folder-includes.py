#!/usr/bin/env python3
"""Draws the folder include graph of src/ from the #include "..." lines: one line a folder with the folders
its files include, then every pair of folders that include each other, with the includes that make it.
Usage: python3 scripts/folder-includes.py [src folder]   (exit status 0 either way)"""
import collections
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'src')
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
edges = collections.defaultdict(set)  # folder -> {(included folder, file, included file)}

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

for folder in sorted(edges):
    print(f"{folder} -> {', '.join(sorted({there for there, _, _ in edges[folder]}))}")

mutual = sorted({tuple(sorted((a, b))) for a in edges for b, _, _ in edges[a]
                 if any(back == a for back, _, _ in edges.get(b, ()))})
print()
if not mutual:
    print('no two folders include each other')
for a, b in mutual:
    print(f'{a} <-> {b}')
    for here, there in ((a, b), (b, a)):
        for _, source, target in sorted(e for e in edges[here] if e[0] == there):
            print(f'    {source} includes {target}')
