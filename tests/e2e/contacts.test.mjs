// Contacts on real KiCad models in the real page: the real server and conversion service,
// headless Chromium holding the page, and the project's own command line driving it.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { repoRoot } from './support/dev-server.mjs';
import { launchBrowser } from './support/browser.mjs';
import { serveInBrowser, skipWithoutServer as skip } from './support/real-server.mjs';

const shots = join(repoRoot, 'tests/output');
const fixtures = join(repoRoot, 'tests/fixtures');

// Chip folder, model and footprint, terminal count, where pad 1 of the footprint lies in model
// axes (mm; footprint y negated), and where the detection's numbering came from (DIP-8 carries
// no pin-1 mark: its pin 1 is the detection's first contact, and pad 1 need only lie over one).
const CHIPS = [
  { mpn: 'SOIC8', model: 'SOIC-8_3.9x4.9mm_P1.27mm', count: 8, pad1: [-2.475, 1.905], source: 'marker', pitch: 1.27 },
  { mpn: 'QFN32', model: 'QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm', count: 32, pad1: [-2.4375, 1.75], source: 'marker', pitch: 0.5 },
  { mpn: 'DIP8', model: 'DIP-8_W7.62mm', count: 8, pad1: [0, 0], source: 'none', pitch: 2.54 },
];

let browser;
let root;

before(async () => {
  if (skip) return;
  mkdirSync(shots, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'pf-contacts-'));
  for (const c of CHIPS) {
    const dir = join(root, c.mpn);
    mkdirSync(dir);
    copyFileSync(join(fixtures, 'step', c.model + '.step'), join(dir, c.mpn + '.step'));
    copyFileSync(join(fixtures, 'kicad_mod', c.model + '.kicad_mod'), join(dir, c.mpn + '.kicad_mod'));
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

const openChip = (chip) => serveInBrowser(browser, ['view-library', join(root, chip.mpn)], { cacheDir: join(root, 'cache') });

// Looking straight down with +x to the right and +y (the back of the board) up, so a
// screenshot reads like the footprint drawing.
const TOP_VIEW = 'const c = narvoStep.getScene().activeCamera; c.alpha = Math.PI / 2; c.beta = 0.0001;';

for (const chip of CHIPS) {
  describe(`contacts on ${chip.model}`, { skip }, () => {
    let s;
    before(async () => { s = await openChip(chip); });
    after(async () => { await s?.close(); });

    test('the Outline holds Body and Pins groups with one numbered row per contact', async () => {
      const r = await s.cli('list-components', '--json');
      assert.equal(r.code, 0, r.stderr);
      const rows = JSON.parse(r.stdout.trim().split('\n').pop());
      const list = Array.isArray(rows) ? rows : rows.components;
      const names = list.map((c) => c.name);
      assert.ok(names.includes('Body'), names.join(', '));
      const at = names.indexOf('Pins');
      assert.ok(at > 0, names.join(', '));
      const pinRows = list.slice(at + 1, at + 1 + chip.count);
      assert.deepEqual(pinRows.map((c) => c.name), Array.from({ length: chip.count }, (_, i) => `Pin ${i + 1}`));
      assert.ok(pinRows.every((c) => c.parentId === list[at].id && c.depth === list[at].depth + 1));
      assert.equal(await s.evalJson('return narvoStep.pinCount()'), chip.count);
    });

    test('pin 1 lies over footprint pad 1 when the model marks it; pad 1 lies over a pin in any case', async () => {
      const pins = await s.evalJson('return narvoStep.pins()');
      assert.equal(pins.length, chip.count);
      const p1 = pins[0];
      assert.equal(p1.id, 1);
      assert.equal(p1.pin1_source, chip.source);
      const over = await s.evalJson('return narvoPinforge.pinsOverPads("kicad")');
      assert.equal(over.pin1_source, chip.source);
      if (chip.source === 'marker') {
        const d = Math.hypot(p1.centroid_mm.x - chip.pad1[0], p1.centroid_mm.y - chip.pad1[1]);
        assert.ok(d < 0.6, `pin 1 at ${p1.centroid_mm.x}, ${p1.centroid_mm.y}; pad 1 at ${chip.pad1}`);
        assert.equal(over.pad1UnderPin1, true);
      } else {
        assert.ok(over.pad1Contact !== null, 'pad 1 lies over a pin');
      }
      // The next pins follow round the body, one pitch apart (a DIP's end leads are wider
      // than the others, so pin 1's centre is off the pitch grid).
      const step = Math.hypot(pins[1].centroid_mm.x - pins[2].centroid_mm.x, pins[1].centroid_mm.y - pins[2].centroid_mm.y);
      assert.ok(Math.abs(step - chip.pitch) < 0.02, `pin 2 → 3 is ${step} mm`);
      // Every row holds the primitives its contact is made of.
      assert.ok(pins.every((p) => p.meshCount > 0), JSON.stringify(pins.map((p) => p.meshCount)));
    });

    test('isolate "Pin 1" leaves only that contact, and the server sees it', async () => {
      const r = await s.cli('isolate', 'Pin 1');
      assert.equal(r.code, 0, r.stderr);
      const { visibility } = await s.state();
      assert.equal(visibility['Pin 1'], true);
      assert.equal(visibility['Pin 2'], false);
      assert.equal(visibility.Body, false);
      const shown = await s.evalJson(`const sc = narvoStep.getScene();
        return sc.meshes.filter((m) => m.isVisible && m.isEnabled() && m.getTotalVertices() > 0 && !m.name.startsWith('viewCube')
          && !['skyBox', 'ground', 'shadowGround'].includes(m.name) && !m.metadata?.narvoHelper).length`);
      assert.equal(shown, (await s.evalJson('return narvoStep.pins()[0].meshCount')));
      const shot = await s.cli('screenshot', '--out', join(shots, `contacts-${chip.mpn}-pin1-isolated.png`), '--width', '800', '--height', '500');
      assert.equal(shot.code, 0, shot.stderr);
    });

    test('with everything shown, pin 1 is tinted beside the marker in a top view', async () => {
      const r = await s.cli('show-all');
      assert.equal(r.code, 0, r.stderr);
      // Without the body, contacts that sit under it (QFN) show too; the marker stays. A strong
      // tint marks pin 1.
      await s.evalJson(`narvoStep.frame(); ${TOP_VIEW} narvoStep.demoHover({name: 'Pin 1'});
        for (const m of narvoStep.getScene().meshes) {
          if (m.renderOverlay) m.overlayAlpha = 0.85;
          if (m.material?.albedoColor && m.material.albedoColor.r < 0.05) m.isVisible = false;
        }
        // The tint's shader compiles in parallel; a shot taken before it is ready lacks the tint.
        await narvoStep.getScene().whenReadyAsync();
        await new Promise((r) => setTimeout(r, 500));
        return true`);
      const shot = await s.cli('screenshot', '--out', join(shots, `contacts-${chip.mpn}-pin1-top.png`), '--width', '800', '--height', '600');
      assert.equal(shot.code, 0, shot.stderr);
      await s.evalJson('narvoStep.demoUnhover(); return narvoStep.showAll()');
    });

    test('measure "Pin 1" to "Pin 2": the pitch, in the result and the HUD; Escape backs out', { skip: chip.mpn !== 'SOIC8' }, async () => {
      const r = await s.cli('eval', 'return narvoStep.measure("Pin 1", "Pin 2")');
      assert.equal(r.code, 0, r.stderr);
      const m = JSON.parse(r.stdout);
      assert.ok(Math.abs(m.distance_mm - chip.pitch) < 0.005, `distance ${m.distance_mm}`);
      const hud = await s.page.$eval('#measureBody .mh-row[data-row="Distance"] .mh-value', (e) => e.textContent);
      assert.equal(hud, `${m.distance_mm.toFixed(3)} mm / ${(m.distance_mm / 0.0254).toFixed(1)} mils`);
      const shot = await s.cli('screenshot', '--out', join(shots, `contacts-${chip.mpn}-measure-pitch.png`), '--width', '800', '--height', '500');
      assert.equal(shot.code, 0, shot.stderr);
      const rows = () => s.page.$$eval('#measureBody .mh-row', (els) => els.length);
      const before = await rows();
      await s.page.keyboard.press('Escape');
      assert.ok((await rows()) < before, 'Escape drops the last pick');
      await s.page.keyboard.press('Escape');
      await s.page.keyboard.press('Escape');
      assert.equal(await s.page.$eval('#measureHud', (e) => e.hidden), true, 'and then closes the tool');
    });

    test('isolatePin answers errors with the contact count', async () => {
      const r = await s.evalJson('return [narvoStep.isolatePin(99), narvoStep.showAllPins()]');
      assert.deepEqual(r, [{ error: `no pin 99 (have ${chip.count})` }, { ok: true }]);
    });
  });
}
