#!/usr/bin/env python3
"""The phase modes beside a peer's FIR equaliser, through an LV2 host.

Runs our LV2 (24 bells, Natural, Linear and Quiren in turn) and LSP's
16-band parametric equaliser in its FIR mode (16 bells) in one host process,
block by block at 48 kHz in 512-frame blocks, and prints ns per stereo frame
for both, their ratio, and every run.

  LV2BENCH=/path/to/lv2bench bench/phase_peer_compare.py BUILD_DIR [REPS]

LV2BENCH is the host binary (loads several plug-ins in one process and prints
one "label<TAB>ns/frame=..." field per plug-in). The peer comes from the
system's LV2 folders (LV2_PATH, or /usr/lib/lv2); ours from BUILD_DIR.
"""
import os
import statistics
import subprocess
import sys

OURS = "https://quiren.audio/plugins/quiren-eq"
PEER = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo"
PEER_LABEL = "LSP x16 FIR 16 bells"
MODES = [(1, "Natural"), (2, "Linear"), (3, "Quiren")]
# Seconds of audio before the timed part. The host runs far faster than real
# time and our kernels are built on a background thread (every 25 ms of wall
# time at most); until a kernel is built a phase mode plays the delayed dry
# signal, which costs far less. 200 s of audio take a few hundred ms here.
WARMUP = "200"


def spread(n, lo=40.0, hi=16000.0):
    """n bell frequencies, log-spaced from lo to hi."""
    return [1000.0] if n == 1 else [lo * (hi / lo) ** (i / (n - 1)) for i in range(n)]


def gain_db(i):
    return 6.0 if i % 2 == 0 else -6.0


def ours(n, mode):
    patches = []
    for i, f in enumerate(spread(n)):
        b = f"b{i + 1}_"
        patches += [f"{b}on=1", f"{b}type=0", f"{b}freq={f:.2f}", f"{b}gain={gain_db(i)}", f"{b}q=1"]
    patches.append(f"phaseMode={mode}")
    return sum([["--patch", p] for p in patches], [])


def peer_bells(n, mode):
    """LSP's controls: filter mode (1: FIR), per band type 1 (bell), frequency, linear gain, Q."""
    args = [f"mode={mode}"]
    for i, f in enumerate(spread(n)):
        args += [f"ft_{i}=1", f"f_{i}={f:.2f}", f"g_{i}={10 ** (gain_db(i) / 20):.6f}", f"q_{i}=1"]
    return args


def main():
    if len(sys.argv) < 2 or "LV2BENCH" not in os.environ:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    host = os.environ["LV2BENCH"]
    build = os.path.abspath(sys.argv[1])
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    system = os.environ.get("LV2_PATH", "/usr/lib/lv2")
    env = {**os.environ, "LV2_PATH": os.path.join(build, "QuirenEQ_artefacts/Release/LV2") + ":" + system}
    rows = {}
    for _ in range(reps):
        for mode, name in MODES:
            cmd = [host, "--seconds", "6", "--warmup", WARMUP, "--block", "512", "--label", "ours " + name, OURS]
            cmd += ours(24, mode) + ["--and", "--label", PEER_LABEL, PEER] + peer_bells(16, 1)
            r = subprocess.run(cmd, capture_output=True, text=True, env=env)
            if r.returncode:
                print(r.stderr[-400:], file=sys.stderr)
                return 1
            got, latency = {}, {}
            for line in r.stdout.splitlines():
                f = line.split("\t")
                if len(f) > 2 and f[2].startswith("ns/frame="):
                    got[f[1]] = float(f[2].split("=")[1])
                    latency[f[1]] = next((int(x.split("=")[1]) for x in f if x.startswith("latency=")), 0)
            # A mode that reports no latency yet has not been set up.
            if latency.get("ours " + name, 0) == 0:
                print(f"{name}: our plug-in reported no latency after the warm-up", file=sys.stderr)
                return 1
            rows.setdefault(name, []).append((got["ours " + name], got[PEER_LABEL]))
    for name, v in rows.items():
        o = statistics.median(x[0] for x in v)
        p = statistics.median(x[1] for x in v)
        print(f"{name:8s} ours {o:6.1f} ns/frame  {PEER_LABEL} {p:6.1f}  ratio {o / p:4.2f}  "
              f"runs {[round(x[0], 1) for x in v]} / {[round(x[1], 1) for x in v]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
