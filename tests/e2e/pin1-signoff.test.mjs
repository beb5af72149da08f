// Pin 1 and sign-off on the example chip in the real page, driven through the command line:
// the indicator on the model, click-to-place, the gates, the sidecar and the baked STEP.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { repoRoot } from './support/dev-server.mjs';
import { launchBrowser, waitReady } from './support/browser.mjs';
import { bin, freePort, serveInBrowser, skipWithoutServer as skip } from './support/real-server.mjs';

const shots = join(repoRoot, 'tests/output');
const fixtures = join(repoRoot, 'tests/fixtures');
const MPN = 'SN65HVD230DR';
const TOP_VIEW = 'narvoStep.frame(); const c = narvoStep.getScene().activeCamera; c.alpha = Math.PI / 2; c.beta = 0.0001;';

let browser;
let root;

before(async () => {
  if (skip) return;
  mkdirSync(shots, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'pf-pin1-'));
  cpSync(join(fixtures, 'library', MPN), join(root, MPN), { recursive: true });
  // The same SOIC-8 with its KiCad footprint only: one source leaves the footprint gate open.
  mkdirSync(join(root, 'ONESRC'));
  // Its product is named like a maker's logo: the name arrives with the model, after boot.
  const step = readFileSync(join(fixtures, 'step/SOIC-8_3.9x4.9mm_P1.27mm.step'), 'utf8');
  writeFileSync(join(root, 'ONESRC/ONESRC.step'), step.replace("PRODUCT('SOIC_8_39x49mm_P127mm','SOIC_8_39x49mm_P127mm'", "PRODUCT('Company Logo','Company Logo'"));
  copyFileSync(join(fixtures, 'kicad_mod/SOIC-8_3.9x4.9mm_P1.27mm.kicad_mod'), join(root, 'ONESRC/ONESRC.kicad_mod'));
  writeFileSync(join(root, 'ONESRC/info.json'), JSON.stringify({ mpn: 'ONESRC', pin_count: 8, structural_type: 'gullwing', body_dims_mm: [4.9, 3.9, 1.75] }));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function openChip(mpn) {
  const s = await serveInBrowser(browser, ['view-library', join(root, mpn)], { cacheDir: join(root, 'cache') });
  // Any dialog would freeze the page and every command after it.
  s.dialogs = [];
  s.page.on('dialog', (d) => {
    s.dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  await s.page.waitForSelector('#cs-pane .cs-tab');
  await s.page.waitForFunction(() => window.narvoPinforge?.state().footprintSources && window.narvoStep.pinCount() > 0);
  return s;
}

// The indicator's centre and the Body's box, in mm.
const indicator = (s) => s.evalJson(`const m = narvoStep.getScene().meshes.find((x) => x.name.startsWith('user-pin1-'));
  if (!m) return null; m.computeWorldMatrix(true); const p = m.getAbsolutePosition(); const b = narvoStep.bbox('Body');
  return { name: m.name, at: [p.x, p.y, p.z].map((v) => v * 1000), min: b.min.map((v) => v * 1000), max: b.max.map((v) => v * 1000) };`);
const pill = (s, tab) => s.page.textContent(`#cs-pane .cs-tab[data-tab="${tab}"] .pill`);
const near = (a, b, what, tol = 0.01) => assert.ok(Math.abs(a - b) < tol, `${what}: ${a} vs ${b}`);

describe('pin 1 on the example chip', { skip }, () => {
  let s;
  before(async () => { s = await openChip(MPN); });
  after(async () => { await s?.close(); });

  test('place-pin1 --corner NW puts a dimple 0.4 mm inside the NW corner, recessed in the top face', async () => {
    const r = await s.cli('place-pin1', '--corner', 'NW');
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /"corner":"NW"/);
    const m = await indicator(s);
    assert.equal(m.name, 'user-pin1-dimple');
    near(m.at[0], m.min[0] + 0.4, 'West edge + 0.4');
    near(m.at[1], m.max[1] - 0.4, 'North edge (the back, +y) − 0.4');
    near(m.at[2], m.max[2] - 0.025, 'recessed 0.025 below the top');
    assert.equal(await pill(s, 'pin1'), '◐');
    await s.page.keyboard.press('4');
    assert.match(await s.page.textContent('#cs-body'), /Detected\s*NW/);
  });

  test('the footprint marker and the model marker both give the corner of the model\'s own dot', async () => {
    const info = await s.evalJson('return narvoStep.contactInfo()');
    assert.equal(info.pin1_source, 'marker');
    assert.ok(info.marker_mm.x < 0 && info.marker_mm.y > 0, `the KiCad dot lies at the back left: ${JSON.stringify(info.marker_mm)}`);
    for (const flag of ['--from-fp-marker', '--from-model-marker']) {
      const r = await s.cli('place-pin1', flag, '--shape', 'raisedDot');
      assert.equal(r.code, 0, `${flag}: ${r.stderr}`);
      assert.match(r.stdout, /"corner":"NW"/, flag);
      const m = await indicator(s);
      assert.equal(m.name, 'user-pin1-raisedDot');
      near(m.at[2], m.max[2] + 0.025, 'a raised dot stands on the top');
    }
    const pin1 = (await s.evalJson('return narvoStep.pins()')).find((p) => p.id === 1);
    assert.ok(pin1.centroid_mm.x < 0 && pin1.centroid_mm.y > 0, 'Pin 1 is the North-West pin');
  });

  test('bad arguments are refused and leave the indicator where it was', async () => {
    const cases = [
      ["{mode:'corner', corner:'XX'}", /unknown corner 'XX'/],
      ["{mode:'corner'}", /needs a corner/],
      ["{mode:'click'}", /needs xyMm/],
      ["{mode:'corner', corner:'NE', shape:'star'}", /unknown shape/],
    ];
    for (const [args, expected] of cases) {
      const r = await s.evalJson(`return narvoPinforge.placePin1(${args})`);
      assert.match(String(r.error), expected, args);
    }
    const cli = await s.cli('place-pin1', '--corner', 'N');
    assert.notEqual(cli.code, 0);
    assert.equal((await s.evalJson('return narvoPinforge.state().userPin1Corner')), 'NW');
  });

  test('click-to-place: a miss stays armed, a click near NE places at NE, Escape disarms; no dialog opens', async () => {
    assert.equal((await s.cli('set-overlay', 'pin1', 'off')).code, 0);
    assert.equal(await indicator(s), null);
    await s.evalJson(`${TOP_VIEW} await narvoStep.getScene().whenReadyAsync(); return true`);
    await s.page.keyboard.press('4');
    await s.page.click('#cs-body [data-arm]');
    await s.page.waitForSelector('#cs-pin1-arm-banner');
    await s.page.mouse.click(40, 820); // bottom-left of the canvas: nothing there
    assert.equal(await s.evalJson('return narvoPinforge.state().pin1ClickArmed'), true);
    assert.ok(await s.page.$('#cs-pin1-arm-banner'), 'the banner stays while armed');
    // A point on the body top, 1 mm in from its North-East corner, as the screen shows it.
    const xy = await s.page.evaluate(() => {
      const api = window.narvoStep;
      const B = api.getBabylon();
      const scene = api.getScene();
      const b = api.bbox('Body');
      const p = new B.Vector3(b.max[0] - 0.001, b.max[1] - 0.001, b.max[2]);
      const eng = scene.getEngine();
      const v = B.Vector3.Project(p, B.Matrix.Identity(), scene.getTransformMatrix(),
        scene.activeCamera.viewport.toGlobal(eng.getRenderWidth(), eng.getRenderHeight()));
      const r = eng.getRenderingCanvas().getBoundingClientRect();
      const k = r.width / eng.getRenderWidth();
      return [r.left + v.x * k, r.top + v.y * k];
    });
    await s.page.mouse.click(xy[0], xy[1]);
    const st = await s.evalJson('const t = narvoPinforge.state(); return [t.userPin1Corner, t.pin1ClickArmed, t.userPin1Mode]');
    assert.deepEqual(st, ['NE', false, 'corner']);
    assert.equal(await s.page.$('#cs-pin1-arm-banner'), null);
    await s.page.click('#cs-body [data-remove]');
    await s.page.click('#cs-body [data-arm]');
    await s.page.keyboard.press('Escape');
    assert.equal(await s.evalJson('return narvoPinforge.state().pin1ClickArmed'), false);
    assert.equal(await s.page.$('#cs-pin1-arm-banner'), null);
    assert.deepEqual(s.dialogs, []);
  });

  test('the Pin-1 tab with the indicator at NW, seen from the top', async () => {
    assert.equal((await s.cli('place-pin1', '--corner', 'NW')).code, 0);
    await s.page.keyboard.press('4');
    await s.evalJson(`${TOP_VIEW} await narvoStep.getScene().whenReadyAsync(); return true`);
    await s.page.screenshot({ path: join(shots, 'pin1-tab-nw-top.png') });
    const etch = await s.evalJson('return narvoPinforge.setLaserEtchVisible(true)');
    assert.equal(etch.text, MPN);
    assert.deepEqual(etch.position, { dx_mm: 0.4, dy_mm: -0.4 }, 'the etch moves away from the NW indicator');
    const anchors = await s.evalJson('return narvoPinforge.renderDebugAnchors()');
    assert.deepEqual([anchors.count, anchors.world_up_axis], [4, 'Z']);
    await s.evalJson('await narvoStep.getScene().whenReadyAsync(); return true');
    await s.page.screenshot({ path: join(shots, 'pin1-etch-anchors-top.png') });
    await s.evalJson('narvoPinforge.setDebugAnchorsVisible(false); return narvoPinforge.setLaserEtchVisible(false)');
  });
  test('the sign-off HUD drags by its head, collapses to a badge, and a click on the badge expands it', async () => {
    const head = await (await s.page.$('#cs-signoff-hud .cs-so-head')).boundingBox();
    const before = await s.page.$eval('#cs-signoff-hud', (h) => h.getBoundingClientRect().toJSON());
    await s.page.mouse.move(head.x + 40, head.y + head.height / 2);
    await s.page.mouse.down();
    await s.page.mouse.move(head.x - 60, head.y + head.height / 2 - 60, { steps: 5 });
    await s.page.mouse.up();
    const after = await s.page.$eval('#cs-signoff-hud', (h) => h.getBoundingClientRect().toJSON());
    assert.deepEqual([Math.round(after.left - before.left), Math.round(after.top - before.top)], [-100, -60]);
    const stored = JSON.parse(await s.page.evaluate(() => localStorage.getItem('pinforge.signoff-hud.pos')));
    assert.deepEqual([stored.x, stored.y], [Math.round(after.left), Math.round(after.top)]);
    await s.page.click('#cs-signoff-hud .cs-so-collapse');
    assert.equal(await s.page.$eval('#cs-signoff-hud', (h) => h.classList.contains('collapsed')), true);
    await s.page.click('#cs-signoff-hud .cs-so-title');
    assert.equal(await s.page.$eval('#cs-signoff-hud', (h) => h.classList.contains('collapsed')), false);
    await s.page.mouse.click(700, 820); // focus off any field
    await s.page.keyboard.press('g');
    assert.equal(await s.page.$eval('#cs-signoff-hud', (h) => h.classList.contains('collapsed')), true);
    await s.page.keyboard.press('g');
  });
});


describe('sign-off', { skip }, () => {
  test('one footprint source: sign-off exits 1 and names each blocking gate; the HUD agrees', async () => {
    const s = await openChip('ONESRC');
    try {
      const names = await s.evalJson('return narvoStep.listComponents().map((c) => c.name)');
      assert.ok(names.includes('Company Logo'), names.join(', '));
      assert.deepEqual(await s.evalJson('return narvoPinforge.state().decorativeProductNames'), ['Company Logo'],
        'a decorative name that came with the model is flagged');
      const r = await s.cli('sign-off');
      assert.equal(r.code, 1, r.stdout);
      assert.match(r.stderr, /sign-off blocked by 2 gate\(s\)/);
      assert.match(r.stderr, /Hint: Measurements within ±5% \(○\)/);
      assert.match(r.stderr, /Hint: Footprint source\(s\) loaded \(○\)/);
      await s.evalJson('await narvoPinforge.runMeasurements(); return true');
      const again = await s.cli('sign-off');
      assert.equal(again.code, 1);
      assert.doesNotMatch(again.stderr, /Measurements/);
      assert.equal(await s.page.isDisabled('#cs-so-signoff-btn'), true, 'the HUD offers no sign-off the gates refuse');
      assert.deepEqual(s.dialogs, []);
    } finally {
      await s.close();
    }
  });

  test('measured, pin 1 placed, a product flagged decorative: sidecar and baked STEP, restored after a reload', async () => {
    const s = await openChip(MPN);
    try {
      const m = await s.evalJson('return narvoPinforge.runMeasurements()');
      assert.equal(m.status, '●');
      assert.equal((await s.cli('place-pin1', '--corner', 'NW')).code, 0);
      // Flag the model's root product through the Outline's context menu.
      const rootName = await s.evalJson('return narvoStep.listComponents().find((c) => c.id >= 0 && c.depth === 0).name');
      const rootId = await s.evalJson('return narvoStep.listComponents().find((c) => c.id >= 0 && c.depth === 0).id');
      await s.page.click(`#outlineTree .row[data-id="${rootId}"]`, { button: 'right' });
      await s.page.click('#ctxMenu [data-action="pinforge-decorative"]');
      assert.deepEqual(await s.evalJson('return narvoPinforge.state().decorativeProductNames'), [rootName]);
      await s.page.waitForFunction(() => document.querySelector('#cs-signoff-hud .cs-so-tally')?.classList.contains('pass'));
      await s.page.screenshot({ path: join(shots, 'signoff-hud-ready.png') });

      const r = await s.cli('sign-off');
      assert.equal(r.code, 0, r.stderr);
      const sidecarPath = join(root, MPN, `${MPN}.pinforge.json`);
      const bakedPath = join(root, MPN, `${MPN}.pinforge.step`);
      assert.match(r.stdout, new RegExp(`OK: sidecar: ${sidecarPath.replace(/[.]/g, '\\.')}`));
      const sidecar = JSON.parse(readFileSync(sidecarPath, 'utf8'));
      assert.equal(sidecar.mpn, MPN);
      assert.deepEqual(sidecar.user_placed_pin1, { corner: 'NW' });
      assert.equal(sidecar.applied_unit_scale, 1);
      assert.equal(sidecar.measurements.applied_scale, 1);
      assert.deepEqual(sidecar.decorative_product_names, [rootName]);
      assert.ok('solderjet' in sidecar, 'the command line posts the same record as the page');
      assert.ok(existsSync(bakedPath), r.stdout);

      await s.page.reload({ waitUntil: 'domcontentloaded' });
      await waitReady(s.page);
      await s.page.waitForSelector('#cs-pane .cs-tab');
      await s.page.keyboard.press('5');
      const artifacts = await s.page.waitForSelector('#cs-signoff-artifacts');
      assert.match(await artifacts.textContent(), new RegExp(`${MPN}\\.pinforge\\.json[\\s\\S]*${MPN}\\.pinforge\\.step`));
      await s.page.screenshot({ path: join(shots, 'signoff-tab-after-reload.png') });
      assert.deepEqual(s.dialogs, []);
      await readBack(bakedPath);
    } finally {
      await s.close();
    }
  });
});

// OpenCASCADE reads the baked STEP back: a server on it converts it to a GLB.
async function readBack(stepPath) {
  const port = await freePort();
  const server = spawn(bin, ['view', stepPath, '--no-open', '--port', String(port)], {
    env: { ...process.env, NARVO_STEP_CACHE: join(root, 'cache-readback'), NO_COLOR: '1' },
    stdio: 'ignore',
  });
  try {
    const end = Date.now() + 120000;
    for (;;) {
      try {
        const res = await fetch(`http://127.0.0.1:${port}/model.glb`);
        if (res.ok) {
          const bytes = Buffer.from(await res.arrayBuffer());
          assert.equal(bytes.subarray(0, 4).toString('latin1'), 'glTF');
          assert.ok(bytes.length > 10000, `a real model: ${bytes.length} bytes`);
          return;
        }
      } catch {
        /* not up yet */
      }
      assert.ok(Date.now() < end, 'the baked STEP did not convert');
      await new Promise((r) => setTimeout(r, 300));
    }
  } finally {
    server.kill('SIGINT');
    await new Promise((r) => server.once('exit', r));
  }
}
