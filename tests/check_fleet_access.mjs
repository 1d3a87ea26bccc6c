// The fleet report's pages, as a person with a screen reader, a keyboard or a finger meets
// them: axe-core's WCAG 2.0 to 2.2 A and AA rules and its best practices (landmarks among
// them) inside Chromium, and html-validate's recommended rules on their markup.
//
//     node check_fleet_access.mjs CHROMIUM RUN...
//
// Checks fleet.html and every fleet-*.html page beside it in each RUN. The pages allow no
// script; the browser is told to let axe in regardless, which leaves the pages as they are.
// Prints "skipped: ..." when no RUN has a fleet report.
import { createRequire } from "node:module";
import { mkdtempSync, readdirSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const require = createRequire(new URL("web/package.json", import.meta.url));
const { chromium } = require("playwright-core");
const { HtmlValidate, FileSystemConfigLoader } = require("html-validate");
const AXE = require.resolve("axe-core/axe.min.js");
const TAGS = ["wcag2a", "wcag2aa", "wcag21aa", "wcag22aa", "best-practice"];

const [program, ...runs] = process.argv.slice(2);
const pages = [];
const absent = runs.filter((run) => !existsSync(join(run, "fleet.html")));
if (absent.length === runs.length) {
  console.log(`skipped: no fleet report in ${runs.join(", ")} (the tests that make them were skipped or failed)`);
  process.exit(0);
}
for (const run of runs) {
  if (absent.includes(run)) {
    console.log(`passed over: no fleet report in ${run} (the test that makes it was skipped or failed)`);
    continue;
  }
  for (const name of readdirSync(run).sort()) {
    if (name === "fleet.html" || (name.startsWith("fleet-") && name.endsWith(".html"))) {
      pages.push(resolve(run, name));
    }
  }
}

const faults = [];
const validator = new HtmlValidate(new FileSystemConfigLoader({ extends: ["html-validate:recommended"] }));
for (const page of pages) {
  const report = await validator.validateFile(page);
  for (const result of report.results) {
    for (const message of result.messages) {
      faults.push(`${page}:${message.line}:${message.column}: html-validate ${message.ruleId}: ${message.message}`);
    }
  }
}

// A profile of its own, and none of Chromium's own connections: the machine may have no
// network, and another test's browser may be running.
const profile = mkdtempSync(join(tmpdir(), "prereq-access-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: program, bypassCSP: true, viewport: { width: 1400, height: 1000 },
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run"],
});
try {
  const tab = await browser.newPage();
  for (const page of pages) {
    await tab.goto(pathToFileURL(page).href);
    await tab.addScriptTag({ path: AXE });
    const found = await tab.evaluate((tags) => axe.run(document, { runOnly: { type: "tag", values: tags } }), TAGS);
    for (const rule of found.violations) {
      for (const node of rule.nodes) {
        faults.push(`${page}: axe ${rule.id} (${rule.impact}): ${rule.help}: ${node.target.join(" ")}`);
      }
    }
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
if (faults.length) {
  console.log(faults.slice(0, 60).join("\n"));
  if (faults.length > 60) console.log(`and ${faults.length - 60} more`);
  console.log(`FAIL: ${faults.length} faults in ${pages.length} pages`);
  process.exit(1);
}
console.log(`fleet pages ok: ${pages.length} pages, no axe violation (${TAGS.join(", ")}), no html-validate error`);
