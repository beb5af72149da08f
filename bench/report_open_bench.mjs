// How fast the `detect --report` page opens in headless Chromium: a real report over the
// fixture chips (tests/fixtures/detect), its rows and details copied to 250 and to 10,000 synthetic chips,
// each opened from disk three times. Prints the median time from navigation to the first page
// of rows drawn, to their top views drawn, the time to filter to failures, and the file size. Not a test.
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
  // The table's rows ride in one packet and the chips' details in packets of `detail_chips`,
  // each deflated (zlib) in base64, as the writer packs them.
  const open = '<script id="report-data" type="application/octet-stream">';
  const detailTag = '<script class="report-detail" type="application/octet-stream">';
  const unpack = (text) => JSON.parse(inflateSync(Buffer.from(text, 'base64')).toString('utf8'));
  const pack = (value) => deflateSync(JSON.stringify(value), { level: 6 }).toString('base64');
  const from = html.indexOf(open) + open.length, to = html.indexOf('</script>', from);
  const data = unpack(html.slice(from, to));
  const details = [];
  let end = to;
  for (let at = html.indexOf(detailTag); at >= 0; at = html.indexOf(detailTag, at + 1)) {
    end = html.indexOf('</script>', at) + '</script>'.length;
    details.push(...unpack(html.slice(at + detailTag.length, end - '</script>'.length)));
  }
  const reportOf = (n) => {
    const chips = Array.from({ length: n }, (_, i) => ({ ...data.chips[i % data.chips.length], mpn: `CHIP-${i}`, dir: `lib/CHIP-${i}` }));
    let packets = '';
    for (let i = 0; i < n; i += data.detail_chips) {
      const list = Array.from({ length: Math.min(data.detail_chips, n - i) }, (_, k) => details[(i + k) % details.length]);
      packets += detailTag + pack(list) + '</script>\n';
    }
    return html.slice(0, from) + pack({ ...data, chips }) + '</script>\n' + packets + html.slice(end);
  };
  const browser = await launchBrowser();
  console.log(`${'rows'.padStart(6)} ${'MB'.padStart(6)} ${'open ms'.padStart(9)} ${'drawn ms'.padStart(9)} ${'filter ms'.padStart(10)}`);
  for (const n of [250, 10000]) {
    const file = join(work, `report-${n}.html`);
    writeFileSync(file, reportOf(n));
    const opens = [], thumbs = [], filters = [];
    for (let k = 0; k < 3; k++) {
      const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
      await page.goto(pathToFileURL(file).href);
      await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: 120000 });
      // From navigation start to the first page of rows in the document.
      opens.push(await page.evaluate(() => window.reportReadyMs));
      // And to the drawings of the rows on screen, read from their packets after the first paint.
      thumbs.push(await page.evaluate(() => new Promise((done) => {
        const check = () => {
          const shown = [...document.querySelectorAll('.thumb')].filter((t) => t.getBoundingClientRect().top < innerHeight);
          if (shown.every((t) => t.querySelector('svg'))) done(performance.now()); else requestAnimationFrame(check);
        };
        check();
      })));
      const t = Date.now();
      await page.click('.controls button[data-status="fail"]');
      await page.waitForFunction(() => /status=fail/.test(location.hash));
      filters.push(Date.now() - t);
      await page.close();
    }
    console.log(`${String(n).padStart(6)} ${(statSync(file).size / 1e6).toFixed(1).padStart(6)} ${median(opens).toFixed(0).padStart(9)} ${median(thumbs).toFixed(0).padStart(9)} ${String(median(filters)).padStart(10)}`);
  }
  await browser.close();
  console.log('(median of 3 opens from disk; open: navigation → the first page of rows; drawn: → the top views of the');
  console.log(' rows on screen; goal: the 10,000-row report opens in under 2 s)');
} finally {
  rmSync(work, { recursive: true, force: true });
}
