#!/usr/bin/env python3
"""Corrects the LV2 description that JUCE 7.0.5's juce_lv2_helper writes.

The wrapper's generated Turtle has faults that strict hosts and validators
trip over; each rewrite below names the one it mends. The script is run after
every link of the LV2 target and is idempotent, so a rebuild that rewrites the
files is corrected again and a second run changes nothing.

Usage: fix_lv2_ttl.py BUNDLE_DIR
"""
import re
import sys
from pathlib import Path


# The unit of each parameter in the LV2 units vocabulary, by parameter ID:
# the same units the processor's own value texts carry (Parameters.cpp), which
# the host tests hold this table to.
UNITS = (
    (re.compile(r"k?b\d+_freq"), "hz"),
    (re.compile(r"k?b\d+_(gain|dynRange|dynThr)|output|tilt"), "db"),
    (re.compile(r"b\d+_dyn(Atk|Rel)"), "ms"),
    (re.compile(r"amount|airLevel|satMix"), "pc"),
)


def unit_for(param_id: str):
    for pattern, unit in UNITS:
        if pattern.fullmatch(param_id):
            return unit
    return None


def fix_parameters(dsp: str) -> str:
    """Per parameter block (`plug:ID\\n\\ta lv2:Parameter ; ... .`)."""

    def one(block: str) -> str:
        param_id = block.split("\n", 1)[0][len("plug:"):]
        # The wrapper marks choices and toggles with port properties, which
        # are out of their domain on a parameter (lv2:portProperty is for
        # ports). The value type says the same within the vocabularies: a
        # toggle is a Bool, a choice an Int whose scale points name its values;
        # generic host controls show a switch and a list of names for them.
        props = re.search(r"\tlv2:portProperty ([^;]*);\n", block)
        if props is not None:
            if "lv2:toggled" in props.group(1):
                block = block.replace("\trdfs:range atom:Float ;\n", "\trdfs:range atom:Bool ;\n")
            elif "lv2:enumeration" in props.group(1):
                block = block.replace("\trdfs:range atom:Float ;\n", "\trdfs:range atom:Int ;\n")
        block = re.sub(r"\tlv2:portProperty [^;]*;\n", "", block)
        unit = unit_for(param_id)
        if unit is not None and "units:unit" not in block:
            block = re.sub(r"(\trdfs:range [^;]*;\n)", r"\1\tunits:unit units:%s ;\n" % unit, block, count=1)
        lo = re.search(r"lv2:minimum (\S+)", block)
        hi = re.search(r"lv2:maximum (\S+)", block)
        if lo is None or hi is None or "lv2:scalePoint" not in block:
            return block
        lo, hi = float(lo.group(1)), float(hi.group(1).rstrip(";"))
        values = re.findall(r"rdf:value (\S+) ;", block)
        n = len(values)
        if n < 2:
            return block
        # The wrapper writes each scale point at its normalised position
        # i/(n-1) while every value it sends and receives is in the
        # parameter's own units: a host mapping a label to its value would
        # pick the wrong choice. Point i of a discrete range sits at
        # lo + i*(hi-lo)/(n-1).
        it = iter(range(n))

        def real(_m):
            i = next(it)
            v = lo + i * (hi - lo) / (n - 1)
            return "rdf:value %s ;" % (repr(int(v)) if float(v).is_integer() else repr(v))

        return re.sub(r"rdf:value \S+ ;", real, block)

    return re.sub(r"(?ms)^plug:\S+\n\ta lv2:Parameter ;\n.*?\s\.\n", lambda m: one(m.group(0)), dsp)


def fix_plugin_subject(dsp: str) -> str:
    # doap:maintainer and doap:release are properties of a doap:Project;
    # LV2 plug-ins declare themselves as one.
    dsp = dsp.replace("\ta lv2:Plugin ;\n", "\ta lv2:Plugin , doap:Project ;\n")
    # With no manufacturer address configured the wrapper writes an empty IRI,
    # which resolves to the description file itself ("Author Email:
    # file:///.../dsp.ttl" in hosts). No address is better than a wrong one.
    return re.sub(r"\t\tfoaf:mbox <> ;\n", "", dsp)


def fix_ui(ui: str) -> str:
    # ui:noUserResize is a feature, not extension data, and the editor is
    # resizable anyway; opts:interface is extension data, not a feature.
    ui = re.sub(r"\t\tui:noUserResize ,\n", "", ui)
    ui = re.sub(r"(lv2:optionalFeature[^.]*?)\t\topts:interface ,\n", r"\1", ui, flags=re.S)
    return ui


PROGRAM_DECLARATION = """
# The property the wrapper's program presets store their index under.
<{uri}:Program>
\ta rdf:Property ;
\trdfs:label "program" ;
\trdfs:range xsd:int .
"""


def drop_unnamed_presets(manifest: str) -> str:
    # The wrapper publishes every program as a preset, even a program without a
    # name ("Preset: " in hosts, and applying it changes nothing). Only named
    # programs are presets.
    return re.sub(r'(?ms)^<[^>\n]+>\n\ta pset:Preset ;\n(?:(?!^\n).)*?\trdfs:label "" ;\n.*?\s\.\n\n?', "", manifest)


def fix_manifest(manifest: str) -> str:
    manifest = drop_unnamed_presets(manifest)
    m = re.search(r"<([^>]+):Program>", manifest)
    if m is None or "a rdf:Property" in manifest:
        return manifest
    if "@prefix rdf:" not in manifest:
        manifest = "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n" + manifest
    return manifest + PROGRAM_DECLARATION.format(uri=m.group(1))


def main() -> int:
    bundle = Path(sys.argv[1])
    for name, fix in (("dsp.ttl", lambda s: fix_plugin_subject(fix_parameters(s))),
                      ("ui.ttl", fix_ui), ("manifest.ttl", fix_manifest)):
        path = bundle / name
        if not path.exists():
            continue
        text = path.read_text(encoding="utf-8")
        fixed = fix(text)
        if fixed != text:
            path.write_text(fixed, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
