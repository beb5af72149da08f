// `detect --report` as a librarian opens it: the real command over chip directories made from
// the fixtures (the BGA's model lacks its inner balls, one SOIC's footprint is mirrored), the
// page opened from disk in headless Chromium with no network, filtered to the failures, a
// chip's drawing opened, and a screenshot left in tests/output for a person to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { bin, skipWithoutServer } from './support/real-server.mjs';
import { launchBrowser } from './support/browser.mjs';
import { repoRoot } from './support/dev-server.mjs';
import { makeChips } from '../fixtures/detect/make-chips.mjs';

const shots = join(repoRoot, 'tests/output');

function detect(args, cacheDir) {
  return new Promise((ok) => {
    execFile(bin, ['detect', ...args], { env: { ...process.env, NARVO_STEP_CACHE: cacheDir, NO_COLOR: '1' }, timeout: 600000, maxBuffer: 64 << 20 },
      (err, stdout, stderr) => ok({ code: err ? err.code : 0, stdout, stderr }));
  });
}

test('the HTML report opens from disk, filters to failures and draws pads over contacts', { skip: skipWithoutServer, timeout: 900000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'pf-report-'));
  const browser = await launchBrowser();
  try {
    const dirs = makeChips(join(work, 'lib'));
    const [mirrored] = makeChips(join(work, 'lib2'), ['SOIC-8']);
    const mod = join(mirrored, 'SOIC-8.kicad_mod');
    // Every y negated: pad 1 lands under pin 4, so the chip fails.
    writeFileSync(mod, readFileSync(mod, 'utf8').replace(/\((at|start|end|center|mid|xy) (-?[0-9.]+) (-?[0-9.]+)/g,
      (m, k, x, y) => `(${k} ${x} ${y.startsWith('-') ? y.slice(1) : '-' + y}`));
    dirs.push(mirrored, join(repoRoot, 'examples/library/SN65HVD230DR'));
    const report = join(work, 'report.html');
    const run = await detect([...dirs, '--jobs', '2', '--report', report], join(work, 'cache'));
    assert.equal(run.code, 1, run.stderr);
    assert.match(run.stdout, /report: .*report\.html/);
    const html = readFileSync(report, 'utf8');
    // Self-contained: no script, style sheet or image is fetched.
    assert.doesNotMatch(html, /<(script|link|img)[^>]+(src|href)=/i);

    const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    const page = await context.newPage();
    const requests = [];
    const errors = [];
    page.on('request', (r) => { if (!r.url().startsWith('file:')) requests.push(r.url()); });
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(pathToFileURL(report).href);
    await page.waitForFunction(() => document.body.dataset.ready === '1');
    assert.deepEqual(requests, []);
    assert.deepEqual(errors, []);
    assert.equal(await page.locator('tr.chip').count(), dirs.length);
    // The summary counts chips per status and per family.
    assert.equal(await page.locator('.total.fail b').textContent(), '2');
    const families = await page.locator('#by-family td:first-child').allTextContents();
    assert.deepEqual([...families].sort(), ['BGA', 'DIP', 'QFN', 'SOIC', 'SOT']);

    await page.click('.controls button[data-status="fail"]');
    const shown = await page.locator('tr.chip').evaluateAll((rows) => rows.map((r) => r.querySelector('b').textContent));
    assert.deepEqual(shown.sort(), ['BGA-64', 'SOIC-8']);
    assert.match(await page.evaluate(() => location.hash), /status=fail/);
    // Failing checks come first in the row.
    const firstIds = await page.locator('tr.chip .ids span').first().getAttribute('class');
    assert.equal(firstIds, 'fail');

    // The BGA: 28 pads of each footprint (the chip's and the stock one) lie over no ball; every
    // ball has a pad.
    const bga = page.locator('tr.chip', { hasText: 'BGA-64' });
    await bga.click();
    const big = page.locator('tr.detail .big svg');
    await big.waitFor();
    const lost = await big.locator('rect[stroke="#d1242f"]').evaluateAll((rs) => rs.map((r) => r.querySelector('title').textContent));
    assert.equal(lost.filter((t) => /^kicad pad \S+ — over no contact$/.test(t)).length, 28);
    assert.equal(lost.length, 56);
    const contacts = await big.locator('rect[fill="#c9a227"]').count();
    assert.equal(contacts, 36);
    assert.equal(await big.locator('circle').count(), 1, 'the model pin 1 is marked');
    assert.ok(await big.locator('path').count() >= 1, 'footprint pad 1 is marked');
    // Thumbnails are drawn for the rows on screen.
    await page.waitForFunction(() => document.querySelectorAll('.thumb svg').length === 2);

    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, 'detect-report-failures.png'), fullPage: true });

    // A shared address restores the view.
    const again = await context.newPage();
    await again.goto(pathToFileURL(report).href + '#status=pass&family=QFN');
    await again.waitForFunction(() => document.body.dataset.ready === '1');
    assert.deepEqual(await again.locator('tr.chip b').allTextContents(), ['QFN-32']);
    await context.close();
  } finally {
    await browser.close();
    rmSync(work, { recursive: true, force: true });
  }
});
