// Footprint layers in the page, in headless Chromium with SwiftShader: the time to build each
// source's layer for the example chip, the datasheet drawing, and a synthetic 1,000-pad BGA.
// Prints a table; not a test.
// Usage: node bench/overlay_bench.mjs <build-dir>
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { tmpdir } from 'node:os';
import { launchBrowser } from '../tests/e2e/support/browser.mjs';
import { freePort } from '../tests/e2e/support/real-server.mjs';

const build = resolve(process.argv[2] || 'build-bench');
const bin = join(build, 'narvo-pinforge');
const chip = resolve('examples/library/SN65HVD230DR');
const port = await freePort();
const server = spawn(bin, ['view-library', chip, '--no-open', '--port', String(port)], {
  env: { ...process.env, NARVO_STEP_CACHE: mkdtempSync(join(tmpdir(), 'pf-overlay-bench-')) }, stdio: 'ignore',
});
for (let i = 0; i < 600; i++) {
  try {
    if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) break;
  } catch {
    /* not up yet */
  }
  await new Promise((r) => setTimeout(r, 200));
}
const browser = await launchBrowser();
const page = await (await browser.newContext({ viewport: { width: 1400, height: 860 } })).newPage();
await page.goto(`http://127.0.0.1:${port}/`);
await page.waitForFunction(() => window.narvoPinforge?.state().footprintSources && window.narvoStep?.pinCount() > 0, null, { timeout: 300000 });

const rows = await page.evaluate(async () => {
  const pf = window.narvoPinforge;
  const st = pf.state();
  const out = [];
  const time = async (label, pads, fn) => {
    const runs = [];
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      await fn();
      runs.push(performance.now() - t0);
    }
    runs.sort((a, b) => a - b);
    out.push({ layer: label, pads, median_ms: runs[2].toFixed(1) });
  };
  let all = 0;
  for (const k of ['kicad', 'fusion', 'altium', 'docmine']) {
    const src = st.footprintSources[k];
    if (!src) continue;
    all += src.pads.length;
    await time(k, src.pads.length, () => pf.setFootprintOverlay(k, true));
  }
  await time('every source at once', all, () => pf.setAllFootprintOverlays(false) && pf.setAllFootprintOverlays(true));
  await time('datasheet drawing (SVG)', '-', () => pf.setDocmineVisible(true));
  // A 1,000-ball grid at 0.5 mm pitch, as a footprint source of its own.
  const pads = [];
  for (let r = 0; r < 25; r++) for (let c = 0; c < 40; c++) pads.push({ number: `${r}-${c}`, at: [c * 0.5 - 10, r * 0.5 - 6, 0], size: [0.3, 0.3], shape: 'circle', layers: ['F.Cu'] });
  st.footprintSources.datasheet = { pads, pad_count: pads.length };
  await time('synthetic BGA', pads.length, () => pf.setFootprintOverlay('datasheet', true));
  return out;
});
await browser.close();
server.kill('SIGINT');
console.table(rows);
console.log('median of 5 builds of the layer (meshes, material, Outline rows); goals: every layer of the');
console.log('example chip under 100 ms, a 1,000-pad footprint under 500 ms. The datasheet drawing fetches its SVG');
console.log('each time; under SwiftShader that answer waits behind frames that take hundreds of ms to draw.');
