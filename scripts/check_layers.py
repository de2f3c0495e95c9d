#!/usr/bin/env python3
"""Fails when a file under src/ includes a higher layer or a sibling.

Layers, each using only those below it:
  base < yaml, template, tui, platform < model < engine < executors < cli < main
The folders of one layer do not include each other, and neither do the
executors (shell, docker, ssh); each of them may include executors/register.h.
The model is pure data: it does not include the platform either.

Usage: check_layers.py [SRC_DIR]   (default: the src/ beside this script)
"""
import os
import re
import sys

RANKS = {
    "base": 0,
    "yaml": 1, "template": 1, "tui": 1, "platform": 1,
    "model": 2,
    "engine": 3,
    "executors": 4,
    "cli": 5,
    "": 6,  # main.cpp, at the root
}

# Lower parts that a part may still not include.
BARRED = {"model": {"platform"}}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def part_of(rel):
    """The part a path under src/ belongs to: a top folder, or executors/<name>."""
    parts = rel.split("/")
    if len(parts) == 1:
        return ""
    if parts[0] == "executors" and len(parts) > 2:
        return "executors/" + parts[1]
    return parts[0]


def rank_of(part):
    return RANKS.get(part.split("/")[0])


def problem(src_part, dst_part):
    """Why src_part may not include dst_part, or None when it may."""
    if src_part == dst_part:
        return None
    src_rank, dst_rank = rank_of(src_part), rank_of(dst_part)
    if src_rank is None or dst_rank is None:
        return "%s is in no layer" % (src_part if src_rank is None else dst_part)
    if src_part.startswith("executors/") and dst_part == "executors":
        return None  # the registration header they all implement
    if dst_part in BARRED.get(src_part, ()):
        return "%s may not use %s" % (src_part, dst_part)
    if dst_rank < src_rank:
        return None
    if dst_rank == src_rank:
        return "%s and %s are siblings" % (src_part or "main", dst_part or "main")
    return "%s is above %s" % (dst_part or "main", src_part or "main")


def resolve(src, including_dir, quote, name):
    """The path under src/ that an include names, as the compiler finds it; None for outside files."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.join(including_dir, name))
    candidates.append(os.path.join(src, name))
    for c in candidates:
        if os.path.isfile(c):
            rel = os.path.relpath(os.path.realpath(c), os.path.realpath(src))
            if rel.startswith(".."):
                return None
            return rel.replace(os.sep, "/")
    return None


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.abspath(src)
    failures = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith((".h", ".cpp", ".inc")):
                continue
            path = os.path.join(root, f)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as fh:
                for lineno, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(src, root, m.group(1), m.group(2))
                    if target is None:
                        continue
                    why = problem(part_of(rel), part_of(target))
                    if why:
                        failures.append("src/%s:%d: includes %s: %s" % (rel, lineno, target, why))
    for line in failures:
        print(line)
    if failures:
        print("%d include(s) against the layers (see scripts/check_layers.py)" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
