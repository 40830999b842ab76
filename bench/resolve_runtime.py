#!/usr/bin/env python3
"""Copies a runtime out of an extracted Debian package as a self-contained
tree: every link is resolved inside the extracted package (an absolute
target is taken below the package's root, as it would be once installed),
and what cannot be resolved there is dropped.

    resolve_runtime.py PACKAGE_ROOT RUNTIME_DIR OUT
"""
import os
import shutil
import sys

MAX_HOPS = 64


def real_path_in(root, path):
    """The path a link chain leads to, below root; None when it leaves the
    package or ends at nothing."""
    pending = os.path.relpath(path, root).split(os.sep)
    parts = []
    hops = 0
    while pending:
        part = pending.pop(0)
        if part in ("", "."):
            continue
        if part == "..":
            if parts:
                parts.pop()
            continue
        candidate = os.path.join(root, *parts, part)
        if os.path.islink(candidate):
            hops += 1
            if hops > MAX_HOPS:
                return None
            target = os.readlink(candidate)
            if os.path.isabs(target):
                parts = []
            pending = [p for p in target.split("/")] + pending
            continue
        if not os.path.lexists(candidate):
            return None
        parts.append(part)
    return os.path.join(root, *parts)


def copy_tree(root, source, destination, depth=0):
    if depth > 32:
        return
    os.makedirs(destination, exist_ok=True)
    for name in sorted(os.listdir(source)):
        entry = os.path.join(source, name)
        real = real_path_in(root, entry) if os.path.islink(entry) else entry
        if real is None or not os.path.exists(real):
            print("dropped (no target in the package):", os.path.relpath(entry, root), file=sys.stderr)
            continue
        target = os.path.join(destination, name)
        if os.path.isdir(real):
            copy_tree(root, real, target, depth + 1)
        elif os.path.isfile(real):
            shutil.copyfile(real, target)
            shutil.copymode(real, target)


def main():
    root, runtime, out = (os.path.abspath(a) for a in sys.argv[1:4])
    copy_tree(root, runtime, out)


if __name__ == "__main__":
    main()
