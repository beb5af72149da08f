// The board overlays in the page, in headless Chromium with SwiftShader: the time to build
// the drilled faux plate for DIP-8 and for a synthetic 1,000-hole footprint, and the heatsink
// (drilled pour, vias) for QFN-32. Prints a table; not a test.
// Usage: node bench/board_bench.mjs <build-dir>
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { tmpdir } from 'node:os';
import { launchBrowser } from '../tests/e2e/support/browser.mjs';
import { freePort } from '../tests/e2e/support/real-server.mjs';

const build = resolve(process.argv[2] || 'build-bench');
const bin = join(build, 'narvo-pinforge');
const root = mkdtempSync(join(tmpdir(), 'pf-board-bench-'));
const fixtures = resolve('tests/fixtures');

async function openChip(browser, mpn, model) {
  mkdirSync(join(root, mpn));
  copyFileSync(join(fixtures, 'step', model + '.step'), join(root, mpn, mpn + '.step'));
  copyFileSync(join(fixtures, 'kicad_mod', model + '.kicad_mod'), join(root, mpn, mpn + '.kicad_mod'));
  const port = await freePort();
  const server = spawn(bin, ['view-library', join(root, mpn), '--no-open', '--port', String(port)], {
    env: { ...process.env, NARVO_STEP_CACHE: join(root, 'cache') }, stdio: 'ignore',
  });
  for (let i = 0; i < 600; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) break;
    } catch {
      /* not up yet */
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  const page = await (await browser.newContext({ viewport: { width: 1400, height: 860 } })).newPage();
  await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'domcontentloaded', timeout: 300000 });
  await page.waitForFunction(() => window.narvoPinforge?.state().footprintSources && window.narvoStep?.pinCount() > 0, null, { timeout: 300000 });
  return { page, server };
}

// Median of 5 runs of fn in the page (the first, which loads the boolean library, is not counted).
const TIME = `async (fn) => { await fn(); const runs = []; for (let i = 0; i < 5; i++) { const t0 = performance.now(); await fn(); runs.push(performance.now() - t0); }
  runs.sort((a, b) => a - b); return runs[2].toFixed(1); }`;

const browser = await launchBrowser();
const rows = [];
{
  const { page, server } = await openChip(browser, 'DIP8', 'DIP-8_W7.62mm');
  rows.push(...await page.evaluate(`(async () => { const time = ${TIME}; const pf = window.narvoPinforge; const out = [];
    out.push({ build: 'faux plate, DIP-8', holes: 8, median_ms: await time(() => pf.setFauxPcbVisible(true)) });
    const pads = []; for (let r = 0; r < 25; r++) for (let c = 0; c < 40; c++) pads.push({ number: String(r * 40 + c + 1), type: 'thru_hole', shape: 'circle',
      at: [c * 2.54, r * 2.54, 0], size: [1.7, 1.7], layers: ['*.Cu'], drill: { shape: 'circle', diameter: 1.0 } });
    pf.state().footprintSources.datasheet = { pads, pad_count: pads.length };
    const r = await pf.setFauxPcbVisible(true);
    let last = null;
    const median = await time(async () => { last = await pf.setFauxPcbVisible(true); });
    out.push({ build: 'faux plate, 25 × 40 header', holes: r.holes, median_ms: median, drilled: r.drill_error || 'yes', last_parts_ms: JSON.stringify(last.ms_parts) });
    return out; })()`));
  server.kill('SIGINT');
}
{
  const { page, server } = await openChip(browser, 'QFN32', 'QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm');
  rows.push(...await page.evaluate(`(async () => { const time = ${TIME}; const pf = window.narvoPinforge; pf.setActiveTab('heatsink');
    const n = pf.state().heatsinkGrid.grid.count;
    return [{ build: 'heatsink, QFN-32', holes: n, median_ms: await time(() => pf.setHeatsinkVisible(true)) }]; })()`));
  server.kill('SIGINT');
}
await browser.close();
rmSync(root, { recursive: true, force: true });
console.table(rows);
console.log('median of 5 builds (meshes, one boolean subtraction, Outline rows) after a first build that loads');
console.log('the boolean library; goal: the 1,000-hole plate under 2 s under software WebGL.');
