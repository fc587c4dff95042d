#!/usr/bin/env python3
"""Fails on an include that runs against the layers of docs/architecture.md.

Each folder below is a library of its own; a source file may include only headers of its own folder
and of the folders listed for it, all of them below it. Tests, benchmarks and fuzzers are not
checked: they may include anything. Run by the build (the target check_layers, part of every build) and usable by hand:
    scripts/check_layers.py [--stamp FILE] [repository root]
"""
import argparse
import pathlib
import re
import sys

# What each folder may include besides itself, bottom up. A folder not named here (a subfolder)
# belongs to the nearest one that is.
BELOW = {
    "platform": [],
    "shared": ["platform"],
    "resources": ["platform"],
    "receiver/library": ["platform"],
    "scan/table": ["platform", "shared"],
    "command": ["platform", "shared", "receiver/library"],
    "hub": ["platform", "shared", "resources"],
    "receiver": ["platform", "shared", "resources", "receiver/library", "scan/table", "command",
                 "hub"],
    "scan": ["platform", "shared", "resources", "receiver/library", "scan/table", "command", "hub"],
    "dialogs": ["platform", "shared", "resources", "receiver/library", "command", "hub"],
    # lumivox-reg's library: the verbs and .reg files over the registry.
    "tools/reg": ["platform", "shared"],
    # The first run imports the registry defaults with lumivox-reg's own import.
    "app": ["platform", "shared", "resources", "receiver/library", "scan/table", "command", "hub",
            "receiver", "scan", "dialogs", "tools/reg"],
    # The programs outside the controller: the stand-ins serve the command interface and implement
    # the client library's; the tools command the receiver and read what the controller writes.
    "sim": ["platform", "shared", "receiver/library", "command"],
    "tools": ["platform", "shared", "receiver/library", "scan/table", "command"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# libzvbi stays behind sim's own seam: only this folder includes it.
ZVBI_INCLUDE = re.compile(r'^\s*#\s*include\s+<libzvbi\.h>')
ZVBI_FOLDER = "sim/vbi/"
SOURCES = (".c", ".cc", ".h")


def layer_of(relative):
    """The folder of BELOW that `relative` (a path from the root) lies in, or None."""
    best = None
    for folder in BELOW:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def violations(root):
    found = []
    tops = sorted({folder.split("/")[0] for folder in BELOW})
    paths = [path for top in tops for path in sorted((root / top).rglob("*"))]
    for path in paths:
        if path.suffix not in SOURCES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        own = layer_of(relative)
        if own is None:
            continue
        allowed = {own, *BELOW[own]}
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            if ZVBI_INCLUDE.match(line) and not relative.startswith(ZVBI_FOLDER):
                found.append(f"{relative}:{number}: only {ZVBI_FOLDER} may include libzvbi.h")
            match = INCLUDE.match(line)
            if not match:
                continue
            target = layer_of(match.group(1))
            if target is not None and target not in allowed:
                found.append(f"{relative}:{number}: {own}/ may not include {match.group(1)} "
                             f"({target}/ is not below it)")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--stamp", help="touched when the layers hold")
    arguments = parser.parse_args()
    found = violations(pathlib.Path(arguments.root))
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"check_layers: {len(found)} include(s) against the layers (docs/architecture.md)",
              file=sys.stderr)
        return 1
    if arguments.stamp:
        pathlib.Path(arguments.stamp).touch()
    return 0


if __name__ == "__main__":
    sys.exit(main())
