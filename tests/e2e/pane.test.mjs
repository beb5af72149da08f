// The validator pane in the real page: the real server and conversion service, headless
// Chromium holding the page, the project's command line reading its state.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { repoRoot } from './support/dev-server.mjs';
import { launchBrowser, waitReady } from './support/browser.mjs';
import { serveInBrowser, skipWithoutServer as skip } from './support/real-server.mjs';

const shots = join(repoRoot, 'tests/output');
const fixtures = join(repoRoot, 'tests/fixtures');
const TABS = ['Source', 'Measurements', 'Footprint', 'Pin-1', 'Sign-off', 'Heatsink', 'Solder-jet'];

let browser;
let root;

// A chip folder from a fixture model and footprint, with the given manifest.
function chipDir(mpn, model, manifest) {
  const dir = join(root, mpn);
  mkdirSync(dir);
  copyFileSync(join(fixtures, 'step', model + '.step'), join(dir, mpn + '.step'));
  copyFileSync(join(fixtures, 'kicad_mod', model + '.kicad_mod'), join(dir, mpn + '.kicad_mod'));
  writeFileSync(join(dir, 'info.json'), JSON.stringify({ mpn, ...manifest }, null, 2));
  return dir;
}

async function serve(args) {
  const s = await serveInBrowser(browser, args, { cacheDir: join(root, 'cache') });
  await s.page.waitForSelector('#cs-pane .cs-tab');
  await s.page.waitForFunction(() => window.narvoPinforge?.state().spec !== undefined && document.querySelector('#cs-body')?.textContent.trim() !== '');
  return s;
}

const pill = (page, label) => page.$eval(`#cs-pane .cs-tab:has-text("${label}") .pill`, (p) => [p.textContent, p.className]);

before(async () => {
  if (skip) return;
  mkdirSync(shots, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'pf-pane-'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('pane on a SOIC-8 chip with its real body size', { skip }, () => {
  let s;
  let dir;
  before(async () => {
    dir = chipDir('SOIC8', 'SOIC-8_3.9x4.9mm_P1.27mm', { package: 'SOIC-8', body_dims_mm: [4.9, 3.9, 1.75], structural_type: 'smd_leg' });
    s = await serve(['view-library', dir]);
  });
  after(async () => { await s?.close(); });

  test('seven tabs, and the state holds paths, spec and footprint sources', async () => {
    const labels = await s.page.$$eval('#cs-pane .cs-tab', (bs) => bs.map((b) => b.firstChild.textContent));
    assert.deepEqual(labels, TABS);
    const r = await s.cli('eval', 'const st = narvoPinforge.state(); return {paths: st.paths, spec: st.spec, kicad: st.footprintSources.kicad.pad_count, derived: st.specDerived}');
    assert.equal(r.code, 0, r.stderr);
    const st = JSON.parse(r.stdout);
    assert.equal(st.paths.step, join(dir, 'SOIC8.step'));
    assert.equal(st.spec.mpn, 'SOIC8');
    assert.equal(st.kicad, 8);
    // pin_count was not declared: it is a guess from "SOIC-8", kept apart.
    assert.deepEqual(st.derived, { package_kind: 'SOIC', pin_count: 8, package_family: 'SOIC-8', expected_pitch_mm: 1.27 });
    assert.deepEqual(await pill(s.page, 'Source'), ['◐', 'pill partial'], 'a guessed pin count is not declared');
    await s.page.screenshot({ path: join(shots, 'pane-source.png') });
  });

  test('key 2 measures the body: ×1 ●', async () => {
    await s.page.mouse.click(700, 500);
    await s.page.keyboard.press('2');
    await s.page.waitForSelector('#cs-body .cs-meas-status');
    assert.deepEqual(await pill(s.page, 'Measurements'), ['●', 'pill ok']);
    assert.match(await s.page.textContent('#cs-body'), /Best scale×1/);
    const m = JSON.parse((await s.cli('eval', 'return narvoPinforge.state().measurements')).stdout);
    assert.equal(m.detected_source, 'Body');
    m.detected_mm.forEach((v, i) => assert.ok(Math.abs(v - [3.9, 4.9, 1.75][i]) < 0.02, `detected ${m.detected_mm}`));
    await s.page.screenshot({ path: join(shots, 'pane-measurements.png') });
  });

  test('every other tab renders, and the command line reaches the pin-1 tools', async () => {
    for (const [i, label] of TABS.entries()) {
      await s.page.click(`#cs-pane .cs-tab:has-text("${label}")`);
      assert.equal(await s.page.$eval('#cs-pane .cs-tab.active', (b) => b.firstChild.textContent), label);
      assert.notEqual((await s.page.textContent('#cs-body')).trim(), '');
      await s.page.screenshot({ path: join(shots, `pane-tab-${i + 1}-${label.toLowerCase()}.png`) });
    }
    const r = await s.cli('set-overlay', 'pin1', 'off');
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /OK: set-overlay pin1 off: \{"ok":true\}/);
  });

  test('a spec save writes info.json, and digits typed into the editor stay there', async () => {
    await s.page.keyboard.press('1');
    await s.page.click('#cs-body .cs-edit-spec');
    await s.page.fill('#csSpecPins', '');
    await s.page.type('#csSpecPins', '3');
    assert.equal(await s.page.$eval('#cs-pane .cs-tab.active', (b) => b.dataset.tab), 'source', 'typing 3 does not switch tabs');
    await s.page.fill('#csSpecPins', '8');
    await s.page.click('#csSpecSave');
    await s.page.waitForSelector('#cs-body .cs-edit-spec:has-text("edit")');
    const onDisk = JSON.parse(readFileSync(join(dir, 'info.json'), 'utf8'));
    assert.equal(onDisk.pin_count, 8);
    assert.equal(onDisk.package_kind, undefined, 'guesses are not saved as declared');
    assert.deepEqual(await pill(s.page, 'Source'), ['●', 'pill ok']);
    assert.deepEqual(await pill(s.page, 'Measurements'), ['○', 'pill pending'], 'the old measurement no longer applies');
  });

  test('pane position and collapsed state survive a reload', async () => {
    const strip = await s.page.$('#cs-pane .cs-tabs');
    const box = await strip.boundingBox();
    // Grab the strip right of the last tab, where no button is.
    await s.page.mouse.move(box.x + box.width - 40, box.y + box.height - 6);
    await s.page.mouse.down();
    await s.page.mouse.move(box.x + box.width - 340, box.y + box.height + 44, { steps: 5 });
    await s.page.mouse.up();
    const moved = await s.page.$eval('#cs-pane', (p) => [Math.round(p.getBoundingClientRect().left), Math.round(p.getBoundingClientRect().top)]);
    await s.page.keyboard.press('p');
    assert.equal(await s.page.$eval('body', (b) => b.classList.contains('cs-collapsed')), true);
    await s.page.reload({ waitUntil: 'domcontentloaded' });
    await waitReady(s.page);
    await s.page.waitForSelector('#cs-pane', { state: 'attached' });
    assert.equal(await s.page.$eval('body', (b) => b.classList.contains('cs-collapsed')), true);
    await s.page.click('#cs-expander');
    const after = await s.page.$eval('#cs-pane', (p) => [Math.round(p.getBoundingClientRect().left), Math.round(p.getBoundingClientRect().top)]);
    assert.deepEqual(after, moved);
  });
});

describe('pane on a QFN-32 chip declared a thousand times too small', { skip }, () => {
  let s;
  before(async () => {
    const dir = chipDir('QFN32', 'QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm', { package: 'QFN-32', body_dims_mm: [0.005, 0.005, 0.00075] });
    s = await serve(['view-library', dir]);
  });
  after(async () => { await s?.close(); });

  test('runMeasurements negotiates ÷1000 with ◐, and a model load clears it', async () => {
    const r = await s.cli('eval', 'return narvoPinforge.runMeasurements()');
    const m = JSON.parse(r.stdout);
    assert.equal(m.applied_label, '÷1000');
    assert.equal(m.status, '◐');
    assert.deepEqual(await pill(s.page, 'Measurements'), ['◐', 'pill partial']);
    await s.page.screenshot({ path: join(shots, 'pane-measurements-rescaled.png') });
    await s.page.evaluate(() => window.dispatchEvent(new CustomEvent('narvo:model-loaded')));
    assert.deepEqual(await pill(s.page, 'Measurements'), ['○', 'pill pending']);
    assert.equal(await s.page.evaluate(() => window.narvoPinforge.state().measurements), undefined);
  });
});

describe('pane on a single STEP file', { skip }, () => {
  let s;
  before(async () => {
    const step = join(root, 'Loose.step');
    copyFileSync(join(fixtures, 'step', 'SOT-23.step'), step);
    s = await serve(['view', step]);
  });
  after(async () => { await s?.close(); });

  test('a spec save that the server cannot persist keeps the editor open with the reason', async () => {
    await s.page.evaluate(() => window.narvoPinforge.setActiveTab('source'));
    await s.page.waitForSelector('#cs-body .cs-edit-spec');
    await s.page.click('#cs-body .cs-edit-spec');
    await s.page.fill('#csSpecPins', '3');
    await s.page.click('#csSpecSave');
    await s.page.waitForSelector('#csSpecError');
    assert.match(await s.page.textContent('#csSpecError'), /^Not saved/);
    assert.equal(await s.page.textContent('#csSpecSave'), 'Save (failed — retry)');
    assert.equal(await s.page.evaluate(() => window.narvoPinforge.state().editingSpec), true);
  });
});
