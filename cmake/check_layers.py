#!/usr/bin/env python3
"""The source folders' include rules, checked over src/:

- a folder includes only itself and the folders below it:
  base < design < signal < engines < core < formats < webview < editor
- src/base includes no JUCE;
- no header opens an anonymous namespace (each includer would get its own copy).

Exits non-zero with one line per violation."""
import pathlib
import re
import sys

RANK = {"base": 0, "design": 1, "signal": 2, "engines": 3, "core": 4, "formats": 4.5, "webview": 5, "editor": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
ANONYMOUS = re.compile(r'\bnamespace\s*\{')


def main(src: pathlib.Path) -> int:
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.relative_to(src).parts[0] not in RANK:
            continue
        folder = path.relative_to(src).parts[0]
        text = path.read_text(encoding="utf-8")
        for kind, target in INCLUDE.findall(text):
            top = target.split("/")[0]
            if kind == '"' and top in RANK and RANK[top] > RANK[folder]:
                faults.append(f"{path.relative_to(src)}: includes {target} ({top} is above {folder})")
            if folder == "base" and kind == "<" and target.startswith("juce"):
                faults.append(f"{path.relative_to(src)}: includes {target} (src/base is free of JUCE)")
        if path.suffix == ".h" and ANONYMOUS.search(re.sub(r"//[^\n]*", "", text)):
            faults.append(f"{path.relative_to(src)}: anonymous namespace in a header")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")))
