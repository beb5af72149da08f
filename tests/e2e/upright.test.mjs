// A model drawn Y up, as some CAD tools export it, stands upright in the real page: the SOIC-8
// fixture turned -90° about X by OpenCASCADE (the conversion service's bake, which keeps the
// colours), served with its KiCad footprint, driven through the command line. The same chip
// drawn Z up is never turned.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { tmpdir } from 'node:os';
import { repoRoot } from './support/dev-server.mjs';
import { launchBrowser } from './support/browser.mjs';
import { bin, freePort, serveInBrowser, skipWithoutServer as skip } from './support/real-server.mjs';

const shots = join(repoRoot, 'tests/output');
const fixtures = join(repoRoot, 'tests/fixtures');
const MODEL = 'SOIC-8_3.9x4.9mm_P1.27mm';
const INFO = { package: 'SOIC-8', package_kind: 'SOIC', pin_count: 8, body_dims_mm: [4.9, 3.9, 1.75], structural_type: 'smd_leg' };
const TOP_VIEW = 'narvoStep.frame(); const c = narvoStep.getScene().activeCamera; c.alpha = Math.PI / 2; c.beta = 0.0001;';

let browser;
let root;

// The STEP turned by the conversion service's own bake: OpenCASCADE turns the shapes and
// writes the document back with its colours and names.
async function turnedStep(stepPath, rotation) {
  const port = await freePort();
  const service = spawn(join(dirname(bin), 'narvo-meshcast'), ['--port', String(port)], { stdio: 'ignore' });
  try {
    const end = Date.now() + 60000;
    for (;;) {
      try {
        if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) break;
      } catch {
        /* not up yet */
      }
      if (Date.now() > end) throw new Error('conversion service did not come up');
      await new Promise((r) => setTimeout(r, 200));
    }
    const res = await fetch(`http://127.0.0.1:${port}/bake`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ step_b64: readFileSync(stepPath).toString('base64'), bake_meta: { applied_rotation: rotation } }),
    });
    assert.equal(res.status, 200, await res.clone().text());
    return Buffer.from(await res.arrayBuffer());
  } finally {
    service.kill('SIGTERM');
    await new Promise((r) => service.once('exit', r));
  }
}

function chipDir(mpn, step) {
  const dir = join(root, mpn);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, mpn + '.step'), step);
  copyFileSync(join(fixtures, 'kicad_mod', MODEL + '.kicad_mod'), join(dir, mpn + '.kicad_mod'));
  writeFileSync(join(dir, 'info.json'), JSON.stringify({ mpn, ...INFO }, null, 2));
  return dir;
}

before(async () => {
  if (skip) return;
  mkdirSync(shots, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'pf-upright-'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

// What the page concluded about one chip, read through the command line.
const look = (s) => s.evalJson(`
  return {
    model: narvoStep.modelInfo(),
    pins: narvoStep.pinCount(),
    over: await narvoPinforge.pinsOverPads('kicad'),
    measured: await narvoPinforge.runMeasurements(),
    box: narvoStep.bbox(),
    record: await narvoPinforge.signoff.record(),
  }`);

const redetBadges = (s) => s.page.$$eval('#outlineTree .row', (rows) => rows.filter((r) => /^Pin \d+$/.test(r.querySelector('.row-name')?.textContent || ''))
  .map((r) => !!r.querySelector('[data-badge="redet"]')));

describe('a chip drawn Y up', { skip }, () => {
  let s;
  let dir;
  before(async () => {
    // -90° about X: the model's top (+Z) becomes +Y.
    const step = await turnedStep(join(fixtures, 'step', MODEL + '.step'), { axis: [1, 0, 0], angle_deg: -90 });
    dir = chipDir('SOIC8Y', step);
    s = await serveInBrowser(browser, ['view-library', dir], { cacheDir: join(root, 'cache') });
  });
  after(async () => { await s?.close(); });

  test('is turned upright once: 8 pins over 8 pads with pad 1 under pin 1, measurements ●, up axis kept ✗', async () => {
    const r = await look(s);
    assert.deepEqual(r.model, { loaded: true, detection: true, up_axis: '+Y', turned: true, turn: { axis: [1, 0, 0], angle_deg: 90 } });
    assert.equal(r.pins, 8);
    assert.equal(r.over.matched, 8);
    assert.equal(r.over.pads, 8);
    assert.equal(r.over.pad1UnderPin1, true);
    assert.equal(r.measured.status, '●', JSON.stringify(r.measured));
    assert.equal(r.measured.up_axis, '+Y');
    // Upright in the scene: the thin side stands on Z.
    const size = r.box.mm.map(Math.abs);
    assert.ok(size[2] < 2 && size[0] > 4.5 && size[1] > 4.5, `model box ${size}`);
    // What draws the faces (merged per material) stands as they do.
    const drawn = await s.page.evaluate(() => {
      const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
      for (const m of window.narvoViewer.getDrawBatches()) {
        const b = m.getBoundingInfo().boundingBox;
        ['x', 'y', 'z'].forEach((k, i) => { lo[i] = Math.min(lo[i], b.minimumWorld[k]); hi[i] = Math.max(hi[i], b.maximumWorld[k]); });
      }
      return hi.map((h, i) => h - lo[i]);
    });
    assert.ok(drawn[2] < drawn[0] && drawn[2] < drawn[1], `drawn box ${drawn}`);
    // The sign-off record keeps that the file is not Z up, and hands the turn to the bake.
    assert.deepEqual(r.record.up_axis, { found: '+Y', status: '✗', turned_upright: true });
    assert.deepEqual(r.record.applied_rotation, { axis: [1, 0, 0], angle_deg: 90 });
  });

  test('its contact rows carry the "redet" badge, and the Measurements tab says it', async () => {
    await s.page.evaluate(() => {
      const pins = [...document.querySelectorAll('#outlineTree .row')].find((r) => r.querySelector('.row-name')?.textContent === 'Pins');
      if (pins && !pins.querySelector('.row-caret.open')) pins.querySelector('.row-caret').click();
    });
    const badges = await redetBadges(s);
    assert.equal(badges.length, 8);
    assert.ok(badges.every(Boolean), JSON.stringify(badges));
    await s.page.keyboard.press('2');
    const text = await s.page.textContent('#cs-body');
    assert.match(text, /Up axis\s*\+Y ✗/);
    assert.match(text, /shown turned upright/);
    await s.page.screenshot({ path: join(shots, 'upright-measurements.png') });
  });

  test('a top view shows the body from above with the pads under the leads', async () => {
    assert.equal((await s.cli('set-overlay', 'kicad', 'on')).code, 0);
    await s.evalJson(`${TOP_VIEW} await narvoStep.getScene().whenReadyAsync(); return true`);
    for (const [w, h] of [[1400, 900], [1280, 720]]) {
      const shot = await s.cli('screenshot', '--out', join(shots, `upright-yup-top-${w}x${h}.png`), '--width', String(w), '--height', String(h));
      assert.equal(shot.code, 0, shot.stderr);
    }
  });

  test('the sign-off bakes the turn: the baked STEP stands Z up', async () => {
    const r = await s.cli('sign-off', '--force');
    assert.equal(r.code, 0, r.stderr);
    const sidecar = JSON.parse(readFileSync(join(dir, 'SOIC8Y.pinforge.json'), 'utf8'));
    assert.deepEqual(sidecar.applied_rotation, { axis: [1, 0, 0], angle_deg: 90 });
    const baked = join(dir, 'SOIC8Y.pinforge.step');
    assert.ok(existsSync(baked), r.stdout);
    const b = await serveInBrowser(browser, ['view', baked], { cacheDir: join(root, 'cache-baked') });
    try {
      const info = await b.evalJson('return narvoStep.modelInfo()');
      assert.equal(info.up_axis, '+Z');
      assert.equal(info.turned, false);
    } finally {
      await b.close();
    }
  });
});

describe('the same chip drawn Z up', { skip }, () => {
  let s;
  before(async () => {
    const dir = chipDir('SOIC8Z', readFileSync(join(fixtures, 'step', MODEL + '.step')));
    s = await serveInBrowser(browser, ['view-library', dir], { cacheDir: join(root, 'cache') });
  });
  after(async () => { await s?.close(); });

  test('is not turned and carries no "redet" badge', async () => {
    const r = await look(s);
    assert.deepEqual(r.model, { loaded: true, detection: true, up_axis: '+Z', turned: false, turn: null });
    assert.equal(r.pins, 8);
    assert.equal(r.over.pad1UnderPin1, true);
    assert.equal(r.record.applied_rotation, undefined);
    await s.page.evaluate(() => {
      const pins = [...document.querySelectorAll('#outlineTree .row')].find((r) => r.querySelector('.row-name')?.textContent === 'Pins');
      if (pins && !pins.querySelector('.row-caret.open')) pins.querySelector('.row-caret').click();
    });
    const badges = await redetBadges(s);
    assert.equal(badges.length, 8);
    assert.ok(badges.every((b) => !b));
  });
});
