#!/usr/bin/env python3
"""Turns data/kasane_curves.json into C++ arrays (a header and a source).

Run by the build (cmake/GeneratedTables.cmake); the JSON file is the only copy
of the KASANE curve tables. Shapes are checked here so that a malformed data
file fails the build instead of compiling into a wrongly sized array.
"""

import argparse
import json
import os

NAMES = ["k_sp_warm", "k_sp_warm_fine", "k_sp_classb", "k_sp_classb_fine", "k_sp_diode", "k_sp_diode_fine"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--json", required=True)
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args()
    with open(args.json) as f:
        data = json.load(f)
    decls, defs = [], []
    for name in NAMES:
        t = data.get(name)
        if not isinstance(t, list) or len(t) != 3 or any(not isinstance(r, list) or len(r) != 257 for r in t):
            raise SystemExit(f"{args.json}: {name} must be 3 x 257 numbers")
        rows = ",\n    ".join("{ " + ", ".join(repr(float(v)) for v in r) + " }" for r in t)
        decls.append(f"extern const double {name}[3][257];")
        defs.append(f"const double {name}[3][257] = {{\n    {rows}\n}};")
    os.makedirs(args.out_dir, exist_ok=True)
    note = "// Generated from data/kasane_curves.json by cmake/gen_kasane_tables.py. Do not edit.\n"
    with open(os.path.join(args.out_dir, "KasaneCurveTables.h"), "w") as f:
        f.write("#pragma once\n" + note + "\nnamespace dorvieq\n{\n" + "\n".join(decls) + "\n} // namespace dorvieq\n")
    with open(os.path.join(args.out_dir, "KasaneCurveTables.cpp"), "w") as f:
        f.write(note + '\n#include "design/KasaneCurveTables.h"\n\nnamespace dorvieq\n{\n' + "\n".join(defs)
                + "\n} // namespace dorvieq\n")


if __name__ == "__main__":
    main()
