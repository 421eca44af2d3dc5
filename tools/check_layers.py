#!/usr/bin/env python3
"""Holds the source tree to the layer order of docs/layers.md.

Usage: check_layers.py [SOURCE_DIR]

Reads the layer table and the test table of docs/layers.md, then:
  - every #include of every .h/.cc/.c file under a layer folder must name a
    header of the same layer or of a lower one (test files may also include
    tests/support and what the test table allows);
  - the add_subdirectory lines of CMakeLists.txt and platform/CMakeLists.txt
    must list the layers lowest first.
Prints one line per fault and exits 1 when there is any, 0 otherwise.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SUBDIR = re.compile(r'^\s*add_subdirectory\(\s*([^\s)]+)')
SOURCE_SUFFIXES = ('.h', '.cc', '.c')
TEST_SUPPORT = 'tests/support'


def is_test_file(path):
    name = os.path.basename(path)
    return name.endswith(('_test.cc', '_test_util.h', '_test.h'))


def table_rows(text, heading_cells):
    """Rows (lists of cells) of the markdown table whose header starts with heading_cells."""
    rows, inside = [], False
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith('|'):
            inside = False
            continue
        cells = [c.strip() for c in line.strip('|').split('|')]
        if not inside:
            inside = [c.lower() for c in cells[:len(heading_cells)]] == heading_cells
            continue
        if set(''.join(cells)) <= set('-: '):
            continue
        rows.append(cells)
    return rows


def folders_of(cell):
    return [f.strip().strip('`').rstrip('/') for f in cell.split(',') if f.strip()]


def read_layers(source_dir):
    """(layers, exceptions): layers maps folder -> (rank, name); exceptions
    maps folder -> allowed folders for its test files."""
    with open(os.path.join(source_dir, 'docs', 'layers.md'), encoding='utf-8') as f:
        text = f.read()
    layers = {}
    for cells in table_rows(text, ['rank', 'layer', 'folders']):
        for folder in folders_of(cells[2]):
            layers[folder] = (int(cells[0]), cells[1])
    exceptions = {}
    for cells in table_rows(text, ['test files of', 'may also include']):
        for folder in folders_of(cells[0]):
            exceptions.setdefault(folder, set()).update(folders_of(cells[1]))
    return layers, exceptions


def folder_of(path, folders):
    """The longest folder of `folders` holding path (a file or folder), or None."""
    best = None
    for folder in folders:
        if (path == folder or path.startswith(folder + '/')) and (
                best is None or len(folder) > len(best)):
            best = folder
    return best


def include_faults(source_dir, layers, exceptions):
    faults = []
    top = {p for p in os.listdir(source_dir) if os.path.isdir(os.path.join(source_dir, p))}
    for layer_folder in sorted(layers):
        base = os.path.join(source_dir, layer_folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), source_dir).replace(os.sep, '/')
                own = folder_of(rel, layers)
                if own != layer_folder:
                    continue  # a sub-folder that is a layer of its own is walked as such
                rank, layer = layers[own]
                test = is_test_file(rel)
                with open(os.path.join(source_dir, rel), encoding='utf-8', errors='replace') as f:
                    lines = f.read().splitlines()
                for number, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if '/' not in target or target.split('/')[0] not in top:
                        continue  # system, library, public <qx/...> or same-folder header
                    target_dir = os.path.dirname(target)
                    if test and (folder_of(target_dir, [TEST_SUPPORT]) or
                                 folder_of(target_dir, exceptions.get(own, ()))):
                        continue
                    other = folder_of(target_dir, layers)
                    if other is None:
                        faults.append('%s:%d: the %s layer includes %s, which belongs to no layer'
                                      % (rel, number, layer, target))
                    elif layers[other][0] > rank:
                        faults.append('%s:%d: the %s layer (rank %d) includes %s of the %s layer '
                                      '(rank %d), above it'
                                      % (rel, number, layer, rank, target, layers[other][1],
                                         layers[other][0]))
    return faults


def order_faults(source_dir, layers):
    faults = []
    for cmake_dir in ('', 'platform'):
        path = os.path.join(source_dir, cmake_dir, 'CMakeLists.txt')
        if not os.path.exists(path):
            continue
        shown = os.path.join(cmake_dir, 'CMakeLists.txt')
        last = None
        with open(path, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                m = SUBDIR.match(line)
                if not m:
                    continue
                sub = os.path.normpath(os.path.join(cmake_dir, m.group(1))).replace(os.sep, '/')
                ranks = [r for folder, (r, _) in layers.items()
                         if folder == sub or folder.startswith(sub + '/')]
                holder = folder_of(sub, layers)
                if holder:
                    ranks.append(layers[holder][0])
                if not ranks:
                    continue  # tests, bench: not layers
                if last is not None and min(ranks) < last[0]:
                    faults.append('%s:%d: add_subdirectory(%s) comes after %s, a higher layer'
                                  % (shown, number, m.group(1), last[1]))
                last = (max(ranks), m.group(1))
    return faults


def check(source_dir):
    layers, exceptions = read_layers(source_dir)
    if not layers:
        return ['docs/layers.md: no layer table (| rank | layer | folders |)']
    return include_faults(source_dir, layers, exceptions) + order_faults(source_dir, layers)


def main(argv):
    source_dir = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    faults = check(os.path.abspath(source_dir))
    for fault in faults:
        print(fault)
    if faults:
        print('%d layer fault%s (the order is in docs/layers.md)'
              % (len(faults), 's' if len(faults) > 1 else ''))
        return 1
    print('layers: every include and every add_subdirectory follows docs/layers.md')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
