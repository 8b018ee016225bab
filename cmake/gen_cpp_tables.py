#!/usr/bin/env python3
"""Turns data/pultec_tables.json into C++ arrays (a header and a source).

Run by the build (cmake/GeneratedTables.cmake); the JSON file is the only
copy of the tables. Every table's shape is checked here, so a malformed data
file fails the build instead of compiling into a wrongly sized array.
"""

import argparse
import json
import os

SHAPES = {
    "gain21": (21, 4), "corner21": (21, 4), "amount21": (21, 4), "acorner21": (21, 4),
    "ixBoostScale": (11, 11), "ixBoostCorner": (11, 11), "ixAttenScale": (11, 11), "ixAttenCorner": (11, 11),
    "centre21": (21, 7), "hgain21": (21, 7), "quality21": (21, 7), "auxAmount21": (21, 7), "auxCorner21": (21, 7),
    "gainCorr7": (7, 4, 11), "qualityCorr7": (7, 4, 11), "centreCorr7": (7, 4, 11),
    "knobX": (4,),
    "haAmount21": (21, 3), "haCorner21": (21, 3),
}


def shape_of(value):
    if isinstance(value, list):
        inner = {shape_of(v) for v in value}
        if len(inner) != 1:
            raise SystemExit("ragged array")
        return (len(value),) + inner.pop()
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return ()
    raise SystemExit(f"not a number: {value!r}")


def literal(value):
    if isinstance(value, list):
        return "{ " + ", ".join(literal(v) for v in value) + " }"
    return repr(float(value))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--json", required=True)
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args()
    with open(args.json) as f:
        data = json.load(f)
    missing = set(SHAPES) - set(data)
    if missing:
        raise SystemExit(f"{args.json}: missing tables {sorted(missing)}")
    decls, defs = [], []
    for name, shape in SHAPES.items():
        got = shape_of(data[name])
        if got != shape:
            raise SystemExit(f"{args.json}: {name} has shape {got}, expected {shape}")
        dims = "".join(f"[{d}]" for d in shape)
        decls.append(f"extern const double {name}{dims};")
        defs.append(f"const double {name}{dims} = {literal(data[name])};")
    os.makedirs(args.out_dir, exist_ok=True)
    header = ("#pragma once\n// Generated from data/pultec_tables.json by cmake/gen_cpp_tables.py. Do not edit.\n\n"
              "namespace pultec\n{\n" + "\n".join(decls) + "\n} // namespace pultec\n")
    source = ("// Generated from data/pultec_tables.json by cmake/gen_cpp_tables.py. Do not edit.\n"
              "#include \"design/PultecTables.h\"\n\nnamespace pultec\n{\n" + "\n".join(defs)
              + "\n} // namespace pultec\n")
    for name, text in (("PultecTables.h", header), ("PultecTables.cpp", source)):
        path = os.path.join(args.out_dir, name)
        with open(path, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
