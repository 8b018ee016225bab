// Runs the page's tests with node's test runner (node 18 and later), with a
// hard time limit so a stuck browser can never hang a build.
//   node build/run-tests.mjs unit
//   node build/run-tests.mjs browser [pageDir]
//   node build/run-tests.mjs refs tableDir     (the table export-design-refs writes)
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { generate, UI_DIR } from "./gen.mjs";

const [kind = "unit", pageDir] = process.argv.slice(2);
const limits = { unit: 120000, browser: 180000, refs: 240000 };
if (!(kind in limits)) {
  process.stderr.write(`unknown test kind ${kind}\n`);
  process.exit(2);
}
// The unit tests import the generated tables through the package's "#gen"
// mapping (ui/dist/gen); regenerate them from data/ so they are never stale.
generate(join(UI_DIR, "dist"));

const dir = join(UI_DIR, "tests", kind);
const files = readdirSync(dir).filter((f) => f.endsWith(".test.mjs")).sort().map((f) => join(dir, f));
const env = { ...process.env };
if (pageDir && kind === "refs") env.QUIREN_DESIGN_TABLE = resolve(pageDir);
else if (pageDir) env.QUIREN_PAGE_DIR = resolve(pageDir);
const child = spawn(process.execPath, ["--test", ...files], { cwd: UI_DIR, env, stdio: "inherit" });
const timer = setTimeout(() => {
  process.stderr.write(`page ${kind} tests exceeded ${limits[kind] / 1000} s\n`);
  child.kill("SIGKILL");
}, limits[kind]);
child.on("exit", (code, signal) => {
  clearTimeout(timer);
  process.exit(signal ? 1 : code ?? 1);
});
