// Footprint layers under real models in the real page, driven through the command line.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { repoRoot } from './support/dev-server.mjs';
import { launchBrowser } from './support/browser.mjs';
import { serveInBrowser, skipWithoutServer as skip } from './support/real-server.mjs';

const shots = join(repoRoot, 'tests/output');
const fixtures = join(repoRoot, 'tests/fixtures');
// A pad whose number is markup: it must show as text and never run.
const HOSTILE = '<img src=x onerror=window.__pwned=1>';

let browser;
let root;

before(async () => {
  if (skip) return;
  mkdirSync(shots, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'pf-footprint-'));
  cpSync(join(fixtures, 'library/SN65HVD230DR'), join(root, 'SN65HVD230DR'), { recursive: true });
  // The example chip's datasheet extraction: its pads and its footprint drawing.
  for (const f of ['extraction.result.json', 'footprint.extracted.json', 'footprint.authoritative.svg']) {
    copyFileSync(join(repoRoot, 'examples/library/SN65HVD230DR', `SN65HVD230DR-${f}`), join(root, 'SN65HVD230DR', `SN65HVD230DR-${f}`));
  }
  for (const [mpn, model] of [['QFN32', 'QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm'], ['DIP8', 'DIP-8_W7.62mm'],
    ['SWDIP6', 'SW_DIP_SPSTx06_Slide_9.78x17.42mm_W7.62mm_P2.54mm']]) {
    mkdirSync(join(root, mpn));
    copyFileSync(join(fixtures, 'step', model + '.step'), join(root, mpn, mpn + '.step'));
    let mod = readFileSync(join(fixtures, 'kicad_mod', model + '.kicad_mod'), 'utf8');
    if (mpn === 'DIP8') mod = mod.replace(/\)\s*$/, `  (pad "${HOSTILE}" smd rect (at 20 20) (size 1 1) (layers "F.Cu"))\n)\n`);
    writeFileSync(join(root, mpn, mpn + '.kicad_mod'), mod);
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

const TOP_VIEW = 'narvoStep.frame(); const c = narvoStep.getScene().activeCamera; c.alpha = Math.PI / 2; c.beta = 0.0001;';

async function openChip(mpn) {
  const s = await serveInBrowser(browser, ['view-library', join(root, mpn)], { cacheDir: join(root, 'cache') });
  await s.page.waitForSelector('#cs-pane .cs-tab');
  await s.page.waitForFunction(() => window.narvoPinforge?.state().footprintSources);
  await s.page.mouse.click(700, 500);
  await s.page.keyboard.press('3');
  await s.page.waitForSelector('#cs-body .cs-section-title:has-text("Sources")');
  return s;
}

const meshNames = (s, prefix) => s.evalJson(`return narvoStep.getScene().meshes.filter((m) => m.name.startsWith(${JSON.stringify(prefix)}) && m.isEnabled()).map((m) => m.name)`);

describe('example chip: KiCad, Fusion and Altium under a SOIC-8', { skip }, () => {
  let s;
  before(async () => { s = await openChip('SN65HVD230DR'); });
  after(async () => { await s?.close(); });

  test('key 3 lists the sources and shows every layer once', async () => {
    const text = await s.page.textContent('#cs-body');
    for (const label of ['KiCad', 'Fusion (.lbr)', 'Altium (.PcbLib)', 'docmine pads', 'Cross-source agreement', 'Pins over pads']) assert.ok(text.includes(label), label);
    assert.deepEqual(await s.evalJson('return narvoPinforge.state().fpOverlaysOn'), { kicad: true, fusion: true, altium: true, docmine: true });
    assert.equal((await meshNames(s, 'fp-kicad-pad-')).length, 8);
    await s.evalJson(`${TOP_VIEW} await narvoStep.getScene().whenReadyAsync(); return true`);
    const shot = await s.cli('screenshot', '--out', join(shots, 'footprint-example-all-sources-top.png'), '--width', '900', '--height', '700');
    assert.equal(shot.code, 0, shot.stderr);
  });

  test('pad 1 lies under Pin 1 for KiCad and Altium; the Eagle package, drawn turned, is caught', async () => {
    const r = await s.evalJson('return Promise.all(["kicad", "altium", "docmine", "fusion"].map((k) => narvoPinforge.pinsOverPads(k)))');
    const [kicad, altium, docmine, fusion] = r;
    assert.deepEqual([kicad.matched, kicad.pads, kicad.pad1UnderPin1], [8, 8, true]);
    assert.deepEqual([altium.matched, altium.pad1UnderPin1], [8, true]);
    assert.deepEqual([docmine.matched, docmine.pad1UnderPin1], [8, true]);
    assert.equal(fusion.pad1UnderPin1, false, 'the Eagle SOIC-8 has its rows front and back');
    assert.equal((await s.evalJson('return narvoPinforge.pinsOverPads()')).source, 'kicad');
  });

  test('the datasheet drawing is laid as layered polygons, and comes off again', async () => {
    await s.page.waitForFunction(() => window.narvoPinforge.state().docmineOverlayOn === true);
    const r = await s.evalJson('return narvoPinforge.setDocmineVisible(true)');
    assert.deepEqual([r.ok, r.source, r.polygonCount, r.widthMm, r.heightMm], [true, 'docmine-datasheet-derived', 10, 7.9, 5.9]);
    assert.deepEqual(r.byLayer, { '#2c5f2d': 1, '#d68830': 8, '#ff5555': 1 });
    assert.deepEqual(r.skippedByTag, { rect: 1, text: 1 }, 'the background and the caption');
    assert.equal((await meshNames(s, 'docmine-poly-')).length, 10);
    assert.deepEqual(await s.evalJson('return narvoPinforge.setDocmineVisible(false)'), { ok: true, on: false });
    assert.equal((await meshNames(s, 'docmine-poly-')).length, 0);
  });

  test('set-overlay turns layers off and on, and fetches the stock footprint', async () => {
    const steps = [
      [['kicad', 'off'], 'fp-kicad-pad-', 0],
      [['all-sources', 'on'], 'fp-kicad-pad-', 8],
      [['stock', 'on'], 'fp-stock-pad-', 8],
      [['stock', 'off'], 'fp-stock-pad-', 0],
    ];
    for (const [args, prefix, count] of steps) {
      const r = await s.cli('set-overlay', ...args);
      assert.equal(r.code, 0, `${args}: ${r.stdout} ${r.stderr}`);
      assert.match(r.stdout, /^OK: set-overlay/);
      assert.equal((await meshNames(s, prefix)).length, count, args.join(' '));
    }
    const bad = await s.cli('set-overlay', 'datasheet', 'on');
    assert.notEqual(bad.code, 0);
    assert.match(bad.stdout + bad.stderr, /no source datasheet/);
  });
});

describe('QFN-32 with its KiCad footprint', { skip }, () => {
  let s;
  before(async () => { s = await openChip('QFN32'); });
  after(async () => { await s?.close(); });

  test('the exposed pad is one 3.45 mm box; paste apertures are not drawn; pad 1 under Pin 1', async () => {
    const names = await meshNames(s, 'fp-kicad-pad-');
    assert.equal(names.length, 33);
    const ep = await s.evalJson(`const m = narvoStep.getScene().getMeshByName('fp-kicad-pad-33'); m.computeWorldMatrix(true);
      const b = m.getBoundingInfo().boundingBox; return [b.maximumWorld.x - b.minimumWorld.x, b.maximumWorld.y - b.minimumWorld.y].map((v) => Math.round(v * 1e5) / 100)`);
    assert.deepEqual(ep, [3.45, 3.45]);
    const r = await s.evalJson('return narvoPinforge.pinsOverPads("kicad")');
    // The exposed pad is no lead's pad: it is judged against the model's exposed pad, as detect judges it.
    assert.deepEqual([r.matched, r.pads, r.pad1UnderPin1, r.padsWithoutContact], [32, 32, true, []]);
    await s.evalJson(`${TOP_VIEW} await narvoStep.getScene().whenReadyAsync(); return true`);
    await s.cli('screenshot', '--out', join(shots, 'footprint-qfn32-kicad-top.png'), '--width', '900', '--height', '700');
  });
});

describe('DIP-8 with its KiCad footprint and a pad named with markup', { skip }, () => {
  let s;
  before(async () => { s = await openChip('DIP8'); });
  after(async () => { await s?.close(); });

  test('through-hole pads lie under the legs, pad 1 under Pin 1; markup in a pad name stays text', async () => {
    const r = await s.evalJson('return narvoPinforge.pinsOverPads("kicad")');
    assert.deepEqual([r.matched, r.pad1UnderPin1, r.padsWithoutContact], [8, true, [HOSTILE]]);
    assert.ok((await s.page.textContent('#cs-body')).includes(HOSTILE));
    assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
    await s.evalJson(`${TOP_VIEW} await narvoStep.getScene().whenReadyAsync(); return true`);
    await s.cli('screenshot', '--out', join(shots, 'footprint-dip8-kicad-top.png'), '--width', '900', '--height', '700');
  });
});

// KiCad places this switch's model turned 90° about Z; the footprint's column of pads lies
// under the model's row of pins only with that placement undone.
describe('a DIP switch whose footprint places its model turned', { skip }, () => {
  let s;
  before(async () => { s = await openChip('SWDIP6'); });
  after(async () => { await s?.close(); });

  test('the KiCad layer is drawn in the model\'s frame, the tab says how the footprint places it', async () => {
    const text = await s.page.textContent('#cs-body');
    assert.ok(text.includes('model placed by the footprint: rotate z −90°'), text);
    // Pads 1 to 6 run along the model's +x at y = 0; pads 7 to 12 lie at the back, model +y.
    const centres = await s.evalJson(`return ['1', '6', '7', '12'].map((n) => { const m = narvoStep.getScene().getMeshByName('fp-kicad-pad-' + n);
      return [m.position.x, m.position.y].map((v) => Math.round(v * 1e5) / 100 + 0); })`);
    assert.deepEqual(centres, [[0, 0], [12.7, 0], [12.7, 7.62], [0, 7.62]]);
    const r = await s.evalJson('return narvoPinforge.pinsOverPads("kicad")');
    assert.deepEqual([r.matched, r.pads, r.padsWithoutContact], [12, 12, []]);
    // The switch's housing covers its legs from the top: for the picture, what lies wholly above
    // the board is hidden, leaving the legs that pass through it.
    await s.evalJson(`${TOP_VIEW} for (const m of narvoStep.getScene().meshes) {
        if (m.name.startsWith('fp-') || !m.getTotalVertices()) continue;
        m.computeWorldMatrix(true);
        if (m.getBoundingInfo().boundingBox.minimumWorld.z > -1e-5) m.isVisible = false;
      }
      await narvoStep.getScene().whenReadyAsync(); return true`);
    for (const [w, h] of [[1400, 900], [1280, 720]]) {
      const shot = await s.cli('screenshot', '--out', join(shots, `footprint-swdip6-kicad-top-${w}x${h}.png`), '--width', String(w), '--height', String(h));
      assert.equal(shot.code, 0, shot.stderr);
      await s.page.setViewportSize({ width: w, height: h });
      await s.page.screenshot({ path: join(shots, `footprint-swdip6-page-${w}x${h}.png`) });
    }
  });
});
