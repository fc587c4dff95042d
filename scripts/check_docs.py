#!/usr/bin/env python3
"""Checks the pages a newcomer reads (README.md, docs/*.md): every picture in docs/images is shown
by a page, every picture and relative link a page names exists, and every source file a page names
by its path (platform/ui/headless_client.h, scripts/demo.sh, ...) is there.

    scripts/check_docs.py [SOURCE_DIR]      exit 0, or 1 with one line per fault
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
# The folders of the tree, so that a path in the text is told from other words with a slash.
folders = {p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")}
folders -= {"build", "demo"} | {p.name for p in root.glob("build-*")}
path_pattern = re.compile(r"(?<![\w/.$~-])((?:%s)/[\w./-]*\w\.(?:h|cc|md|sh|py|txt|reg|ini|png))\b"
                          % "|".join(sorted(map(re.escape, folders))))
link_pattern = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")
faults = []
shown = set()
for page in pages:
    text = page.read_text(encoding="utf-8")
    named = page.relative_to(root)
    for target in link_pattern.findall(text):
        if re.match(r"\w+:", target):
            continue
        path = (page.parent / target).resolve()
        if not path.exists():
            faults.append(f"{named}: the link {target} names nothing")
        elif path.parent == (root / "docs" / "images").resolve():
            shown.add(path.name)
    for mentioned in path_pattern.findall(text):
        # Build outputs are made by the build, the demo by run.sh.
        if mentioned.startswith(("build", "demo/")) or not (root / mentioned).exists():
            if not mentioned.startswith(("build", "demo/")):
                faults.append(f"{named}: {mentioned} does not exist")
for picture in sorted((root / "docs" / "images").glob("*.png")):
    if picture.name not in shown:
        faults.append(f"docs/images/{picture.name} is shown by no page")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
