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


def fix_parameters(dsp: str) -> str:
    """Per parameter block (`plug:ID\\n\\ta lv2:Parameter ; ... .`)."""

    def one(block: str) -> str:
        # lv2:portProperty belongs to ports; on a parameter it is out of its
        # domain. Hosts learn toggles and choices from the scale points.
        block = re.sub(r"\tlv2:portProperty [^;]*;\n", "", block)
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
    return dsp.replace("\ta lv2:Plugin ;\n", "\ta lv2:Plugin , doap:Project ;\n")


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


def fix_manifest(manifest: str) -> str:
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
