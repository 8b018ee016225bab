// Embeds the page's fonts (Inter and JetBrains Mono, both OFL, from Debian's
// fonts-inter and fonts-jetbrains-mono) as woff2 data, so the page looks the
// same on every machine. The fonts are cut down to the characters the page
// uses (fontTools with brotli) or, without fontTools, compressed whole
// (woff2_compress). Without either, or without the fonts, the page names the
// fonts and falls back to the system's as its style sheet says.
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync, copyFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { basename, join } from "node:path";
import { tmpdir } from "node:os";

const INTER = "/usr/share/fonts/opentype/inter";
const JBMONO = "/usr/share/fonts/truetype/jetbrains-mono";

export const FACES = [
  { family: "Inter", weight: 300, file: join(INTER, "Inter-Light.otf") },
  { family: "Inter", weight: 400, file: join(INTER, "Inter-Regular.otf") },
  { family: "Inter", weight: 500, file: join(INTER, "Inter-Medium.otf") },
  { family: "Inter", weight: 600, file: join(INTER, "Inter-SemiBold.otf") },
  { family: "Inter", weight: 700, file: join(INTER, "Inter-Bold.otf") },
  { family: "JetBrains Mono", weight: 400, file: join(JBMONO, "JetBrainsMono-Regular.ttf") },
  { family: "JetBrains Mono", weight: 700, file: join(JBMONO, "JetBrainsMono-Bold.ttf") },
];

// Latin, the middle dot, the minus sign, dashes, ellipsis and ±.
const UNICODES = "U+0020-007E,U+00A0-00FF,U+00B1,U+00B7,U+2013,U+2014,U+2026,U+2212";

function run(cmd, args) {
  try { execFileSync(cmd, args, { stdio: "ignore" }); return true; } catch { return false; }
}

// A python with fontTools and brotli: Debian's first (a developer's PATH may
// lead to another python without them).
function findSubsetter() {
  for (const py of ["/usr/bin/python3", "python3"]) {
    if (run(py, ["-c", "import fontTools.subset, brotli"])) return py;
  }
  return null;
}

function convert(face, out, tools) {
  if (tools.py) {
    return run(tools.py, ["-m", "fontTools.subset", face.file, "--unicodes=" + UNICODES, "--flavor=woff2",
      "--layout-features=kern,tnum,case", "--output-file=" + out]);
  }
  if (tools.woff2) {
    // woff2_compress writes next to its input, so work on a copy.
    const tmp = join(tmpdir(), "quiren-font-" + process.pid + "-" + basename(face.file));
    copyFileSync(face.file, tmp);
    const ok = run("woff2_compress", [tmp]);
    const made = tmp.replace(/\.(otf|ttf)$/i, ".woff2");
    if (ok && existsSync(made)) { copyFileSync(made, out); return true; }
    return false;
  }
  return false;
}

// Returns the @font-face rules (possibly empty) and what was embedded.
export function fontFaces(outDir) {
  const dir = join(outDir, "fonts");
  mkdirSync(dir, { recursive: true });
  const tools = { py: null, woff2: null, probed: false };
  const rules = [], embedded = [], missing = [];
  for (const face of FACES) {
    if (!existsSync(face.file)) { missing.push(face.file); continue; }
    const out = join(dir, basename(face.file).replace(/\.(otf|ttf)$/i, ".woff2"));
    const fresh = existsSync(out) && statSync(out).mtimeMs >= statSync(face.file).mtimeMs && statSync(out).size > 0;
    if (!fresh) {
      if (!tools.probed) {
        tools.probed = true;
        tools.py = findSubsetter();
        tools.woff2 = existsSync("/usr/bin/woff2_compress") || run("sh", ["-c", "command -v woff2_compress"]);
      }
      if (!convert(face, out, tools)) { missing.push(face.file); continue; }
    }
    const data = readFileSync(out).toString("base64");
    rules.push(`@font-face{font-family:"${face.family}";font-style:normal;font-weight:${face.weight};font-display:block;` +
      `src:url(data:font/woff2;base64,${data}) format("woff2")}`);
    embedded.push(face.family + " " + face.weight);
  }
  return { css: rules.join("\n"), embedded, missing };
}
