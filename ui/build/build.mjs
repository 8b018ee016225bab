// Builds the editor page: generated tables, one bundled module inlined with
// the style sheet into a single HTML document, and its zlib-compressed copy
// for the plug-in's binary resources. Usage: node build/build.mjs [outDir]
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { deflateSync } from "node:zlib";
import * as esbuild from "esbuild";
import { generate, UI_DIR } from "./gen.mjs";
import { fontFaces } from "./fonts.mjs";

export const BRIDGE_SCRIPT = "./juce-frontend.js";

export async function buildPage(outDir) {
  mkdirSync(outDir, { recursive: true });
  const { genDir } = generate(outDir);
  const genPlugin = {
    name: "generated-tables",
    setup(b) {
      b.onResolve({ filter: /^#gen\// }, (args) => ({ path: join(genDir, args.path.slice("#gen/".length)) }));
    },
  };
  // The served bridge script stays a separate file, imported by the page as
  // "./juce-frontend.js"; the page's own fallback copy of the same script
  // (imported by its path in ui/) is bundled.
  const servedBridge = {
    name: "served-bridge-script",
    setup(b) {
      b.onResolve({ filter: /^\.\/juce-frontend\.js$/ }, (args) =>
        (args.importer.endsWith(join("src", "bridge", "bridge.js")) ? { path: BRIDGE_SCRIPT, external: true } : undefined));
    },
  };
  const result = await esbuild.build({
    entryPoints: [join(UI_DIR, "src", "main.js")],
    bundle: true,
    format: "esm",
    target: ["chrome100", "safari15"],
    minify: true,
    write: false,
    legalComments: "none",
    plugins: [genPlugin, servedBridge],
    logLevel: "silent",
  });
  const script = result.outputFiles[0].text.replace(/<\/script/gi, "<\\/script");
  const style = readFileSync(join(UI_DIR, "src", "style.css"), "utf8");
  const template = readFileSync(join(UI_DIR, "src", "index.html"), "utf8");
  const fonts = fontFaces(outDir);
  if (fonts.missing.length) process.stderr.write(`page: fonts not embedded (system fallback): ${fonts.missing.join(", ")}\n`);
  const html = template.replace("/*FONTS*/", () => fonts.css).replace("/*STYLE*/", () => style).replace("/*SCRIPT*/", () => script);
  const bytes = Buffer.from(html, "utf8");
  writeFileSync(join(outDir, "index.html"), bytes);
  // zlib stream (RFC 1950 header), as the plug-in's GZIPDecompressorInputStream reads it in zlib format.
  writeFileSync(join(outDir, "index.html.z"), deflateSync(bytes, { level: 9 }));
  return { html: join(outDir, "index.html"), compressed: join(outDir, "index.html.z"), size: bytes.length };
}

const out = resolve(process.argv[2] || join(UI_DIR, "dist"));
buildPage(out).then(
  (r) => { process.stdout.write(`page: ${r.html} (${r.size} bytes)\n`); },
  (e) => { process.stderr.write(String(e && e.stack ? e.stack : e) + "\n"); process.exit(1); },
);
