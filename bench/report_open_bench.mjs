// How fast the `detect --report` page opens in headless Chromium: a real report over the
// fixture chips (tests/fixtures/detect), its rows copied to 250 and to 10,000 synthetic chips,
// each opened from disk three times. Prints the median time from navigation to the first page
// of rows drawn, the time to filter to failures, and the file size. Not a test.
// Usage: node bench/report_open_bench.mjs <build-dir>
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { deflateSync, inflateSync } from 'node:zlib';
import { makeChips } from '../tests/fixtures/detect/make-chips.mjs';
import { launchBrowser } from '../tests/e2e/support/browser.mjs';

const build = resolve(process.argv[2] || 'build-bench');
const bin = join(build, 'narvo-pinforge');
if (!existsSync(bin)) {
  console.log(`report_open_bench: no narvo-pinforge in ${build}`);
  process.exit(0);
}
const work = mkdtempSync(join(tmpdir(), 'pf-report-bench-'));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
try {
  const dirs = makeChips(join(work, 'lib'));
  const real = join(work, 'real.html');
  try {
    execFileSync(bin, ['detect', ...dirs, '--report', real], { env: { ...process.env, NARVO_STEP_CACHE: join(work, 'cache'), NO_COLOR: '1' }, stdio: 'ignore' });
  } catch {
    /* status 1: some fixture chips fail, as they should */
  }
  const html = readFileSync(real, 'utf8');
  // The rows ride deflated (zlib) in base64, as the writer packs them.
  const open = '<script id="report-data" type="application/octet-stream">';
  const from = html.indexOf(open) + open.length, to = html.indexOf('</script>', from);
  const data = JSON.parse(inflateSync(Buffer.from(html.slice(from, to), 'base64')).toString('utf8'));
  const browser = await launchBrowser();
  console.log(`${'rows'.padStart(6)} ${'MB'.padStart(6)} ${'open ms'.padStart(9)} ${'filter ms'.padStart(10)}`);
  for (const n of [250, 10000]) {
    const chips = Array.from({ length: n }, (_, i) => ({ ...data.chips[i % data.chips.length], mpn: `CHIP-${i}`, dir: `lib/CHIP-${i}` }));
    const text = deflateSync(JSON.stringify({ ...data, chips }), { level: 6 }).toString('base64');
    const file = join(work, `report-${n}.html`);
    writeFileSync(file, html.slice(0, from) + text + html.slice(to));
    const opens = [], filters = [];
    for (let k = 0; k < 3; k++) {
      const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
      await page.goto(pathToFileURL(file).href);
      await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: 120000 });
      // From navigation start to the first page of rows in the document.
      opens.push(await page.evaluate(() => window.reportReadyMs));
      const t = Date.now();
      await page.click('.controls button[data-status="fail"]');
      await page.waitForFunction(() => /status=fail/.test(location.hash));
      filters.push(Date.now() - t);
      await page.close();
    }
    console.log(`${String(n).padStart(6)} ${(statSync(file).size / 1e6).toFixed(1).padStart(6)} ${median(opens).toFixed(0).padStart(9)} ${String(median(filters)).padStart(10)}`);
  }
  await browser.close();
  console.log('(median of 3 opens from disk; goal: the 10,000-row report opens in under 2 s)');
} finally {
  rmSync(work, { recursive: true, force: true });
}
