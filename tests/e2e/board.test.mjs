// The board beneath real chips in the real page, driven through the command line: heatsink
// vias and pour under a QFN, a DIP drilled into the faux plate with no network, solder-jet
// domes on a SOIC, the hover card, and the generated chip of the example.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { repoRoot } from './support/dev-server.mjs';
import { launchBrowser } from './support/browser.mjs';
import { serveInBrowser, skipWithoutServer as skip } from './support/real-server.mjs';

const shots = join(repoRoot, 'tests/output');
const fixtures = join(repoRoot, 'tests/fixtures');
const example = join(repoRoot, 'examples/library/SN65HVD230DR');
const HOSTILE = '<img src=x onerror=window.__pwned=1>';

let browser;
let root;

before(async () => {
  if (skip) return;
  mkdirSync(shots, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'pf-board-'));
  cpSync(example, join(root, 'SN65HVD230DR'), { recursive: true });
  for (const [mpn, model] of [['QFN32', 'QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm'], ['DIP8', 'DIP-8_W7.62mm']]) {
    mkdirSync(join(root, mpn));
    copyFileSync(join(fixtures, 'step', model + '.step'), join(root, mpn, mpn + '.step'));
    copyFileSync(join(fixtures, 'kicad_mod', model + '.kicad_mod'), join(root, mpn, mpn + '.kicad_mod'));
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

// Every request that leaves the server's own host fails, so a CDN fetch cannot pass unseen.
async function openChip(mpn, tabKey) {
  const s = await serveInBrowser(browser, ['view-library', join(root, mpn)], { cacheDir: join(root, 'cache') });
  await s.context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
  await s.page.waitForSelector('#cs-pane .cs-tab');
  await s.page.waitForFunction(() => window.narvoPinforge?.state().footprintSources && window.narvoStep?.pinCount() > 0);
  await s.page.mouse.click(700, 500);
  if (tabKey) await s.page.keyboard.press(tabKey);
  return s;
}

const meshNames = (s, prefix) => s.evalJson(`return narvoStep.getScene().meshes.filter((m) => m.name.startsWith(${JSON.stringify(prefix)}) && m.isEnabled()).map((m) => m.name)`);
const pill = (s, tab) => s.page.textContent(`#cs-pane .cs-tab[data-tab="${tab}"] .pill`);
const view = (alpha, beta, radius) => `const c = narvoStep.getScene().activeCamera; narvoStep.frame(); c.alpha = ${alpha}; c.beta = ${beta};${radius ? ` c.radius = ${radius};` : ''} await narvoStep.getScene().whenReadyAsync(); return true`;
const shot = (s, file) => s.cli('screenshot', '--out', join(shots, file), '--width', '900', '--height', '700');

// The loaded models' meshes (below a glTF root; overlays have no parent) shown or hidden.
const MODEL_VISIBLE = (on) => `for (const m of narvoStep.getScene().meshes) { let p = m.parent; while (p && p.name !== '__root__') p = p.parent; if (p) m.isVisible = ${on}; }`;

// Client coordinates of a world point, for hoverAt.
const CLIENT_OF = `const scene = narvoStep.getScene(); const B = narvoStep.getBabylon(); const eng = scene.getEngine();
  const clientOf = (p) => { const cam = scene.activeCamera; const vp = cam.getViewMatrix(true).multiply(cam.getProjectionMatrix(true)); const v = B.Vector3.Project(p, B.Matrix.Identity(), vp,
    scene.activeCamera.viewport.toGlobal(eng.getRenderWidth(), eng.getRenderHeight())); const r = eng.getRenderingCanvas().getBoundingClientRect();
    return { x: r.left + v.x * r.width / eng.getRenderWidth(), y: r.top + v.y * r.height / eng.getRenderHeight() }; };`;

describe('QFN-32: vias under the exposed pad and the pour on B.Cu', { skip }, () => {
  let s;
  before(async () => { s = await openChip('QFN32', '6'); });
  after(async () => { await s?.close(); });

  test('the Heatsink tab finds pad 33 and draws 3 × 3 vias with a drilled pour', async () => {
    await s.page.waitForFunction(() => window.narvoPinforge.state().epCopperPour);
    assert.equal(await pill(s, 'heatsink'), '●');
    const hs = await s.evalJson('return narvoPinforge.state().heatsinkGrid');
    assert.deepEqual([hs.ep.source, hs.ep.pad_number, hs.ep.size_mm, hs.grid.nx, hs.grid.ny], ['kicad', '33', [3.45, 3.45], 3, 3]);
    const text = await s.page.textContent('#cs-body');
    for (const t of ['3 × 3 = 9 vias', '0.150 mm', 'Quillfab ✓ + IPC-2221 Class 3', 'Show heatsink', 'B.Cu (bottom)']) assert.ok(text.includes(t) || (t === 'Show heatsink' && text.includes('Hide heatsink (9 vias + EP pour)')), t);
    assert.equal((await meshNames(s, 'heatsink-barrel-')).length, 9);
    assert.equal((await meshNames(s, 'heatsink-ring-')).length, 18);
    // The pour is drilled: a ray up through a via misses it, one between vias hits it.
    const hits = await s.evalJson(`const scene = narvoStep.getScene(); const B = narvoStep.getBabylon();
      const pour = scene.getMeshByName('heatsink-pour');
      const at = (x, y) => scene.pickWithRay(new B.Ray(new B.Vector3(x / 1000, -y / 1000, -0.01), new B.Vector3(0, 0, 1), 0.02), (m) => m === pour).hit;
      return [at(0, 0), at(1.2, -1.2), at(0.6, 0.6), pour.getTotalVertices() > 24]`);
    assert.deepEqual(hits, [false, false, true, true]);
    const pour = await s.evalJson('return narvoPinforge.state().epCopperPour');
    assert.deepEqual([pour.layer, pour.world_height_mm, pour.size_mm], ['B.Cu', -1.6, { width: 3.45, height: 3.45 }]);
    await s.evalJson(view(Math.PI / 2, Math.PI - 0.0001, 0.012));
    assert.equal((await shot(s, 'board-qfn32-heatsink-below.png')).code, 0);
  });

  test('the hover card names a via barrel', async () => {
    await s.evalJson(view(Math.PI / 2, Math.PI - 0.5, 0.012));
    const r = await s.evalJson(`${CLIENT_OF} const b = scene.getMeshByName('heatsink-barrel-5'); b.computeWorldMatrix(true);
      const p = b.getBoundingInfo().boundingBox.centerWorld.clone(); p.z = -0.00162; await new Promise((ok) => setTimeout(ok, 40));
      return narvoPinforge.hoverAt(clientOf(p))`);
    assert.deepEqual([r.kind, r.label, r.name], ['overlay-vias', 'heatsink via', 'heatsink-barrel-5']);
    assert.match(await s.page.textContent('#cs-hover-hud'), /heatsink via.*via5/s);
  });

  test('set-overlay heatsink off clears the pour; on brings it back', async () => {
    let r = await s.cli('set-overlay', 'heatsink', 'off');
    assert.equal(r.code, 0, r.stderr);
    assert.equal(await s.evalJson('return narvoPinforge.state().epCopperPour'), null);
    assert.equal((await meshNames(s, 'heatsink-')).length, 0);
    r = await s.cli('set-overlay', 'heatsink', 'on');
    assert.equal(r.code, 0, r.stderr);
    assert.equal((await meshNames(s, 'heatsink-barrel-')).length, 9);
    assert.equal((await s.evalJson('return narvoPinforge.state().epCopperPour')).layer, 'B.Cu');
    assert.deepEqual(s.foreign, []);
  });
});

// An agent drives the page from the command line and never opens a tab: the commands work the
// grid and the layout out themselves. Only a chip without an exposed pad has no heatsink.
describe('set-overlay on a freshly opened page, before any tab was shown', { skip }, () => {
  const CASES = [
    { mpn: 'QFN32', heatsink: { vias: 9 }, domes: true },
    { mpn: 'DIP8', heatsink: { error: 'no heatsink grid — run Tab 6 first' }, domes: true },
  ];
  for (const c of CASES) {
    test(`${c.mpn}: set-overlay heatsink on, then solderjet on`, async () => {
      const s = await openChip(c.mpn);
      try {
        assert.deepEqual(await s.evalJson('const st = narvoPinforge.state(); return [st.heatsinkGrid ?? null, st.solderjet ?? null, st.activeTab]'), [null, null, 'source']);
        const hs = await s.cli('set-overlay', 'heatsink', 'on');
        if (c.heatsink.error) {
          assert.notEqual(hs.code, 0);
          assert.ok(hs.stderr.includes(c.heatsink.error), hs.stderr);
        } else {
          assert.equal(hs.code, 0, hs.stderr);
          assert.equal((await meshNames(s, 'heatsink-barrel-')).length, c.heatsink.vias);
          assert.equal(await pill(s, 'heatsink'), '●');
        }
        const sj = await s.cli('set-overlay', 'solderjet', 'on');
        assert.equal(sj.code, 0, sj.stderr);
        const total = await s.evalJson('return narvoPinforge.state().solderjet.total');
        assert.ok(total > 0);
        assert.equal((await meshNames(s, 'solder-jet-')).length, total);
        assert.equal(await pill(s, 'solderjet'), '●');
      } finally {
        await s.close();
      }
    });
  }
});

describe('DIP-8: no exposed pad, and a drilled plate with no network', { skip }, () => {
  let s;
  before(async () => { s = await openChip('DIP8', '6'); });
  after(async () => { await s?.close(); });

  test('the square through-hole pad 1 is not taken for an exposed pad', async () => {
    await s.page.waitForSelector('#cs-body :text("No exposed pad")');
    assert.equal(await pill(s, 'heatsink'), '─');
    assert.equal(await s.evalJson('return narvoPinforge.state().heatsinkGrid'), null);
    const r = await s.cli('set-overlay', 'heatsink', 'on');
    assert.notEqual(r.code, 0);
    assert.match(r.stdout + r.stderr, /no heatsink grid/);
  });

  test('set-overlay faux-pcb on drills 8 plated bores into a plate under every pad', async () => {
    const r = await s.cli('set-overlay', 'faux-pcb', 'on');
    assert.equal(r.code, 0, r.stdout + r.stderr);
    // Pads from the footprint source in mm; the scene is Z-up with footprint y negated.
    const out = await s.evalJson(`const scene = narvoStep.getScene(); const B = narvoStep.getBabylon();
      const plate = scene.getMeshByName('faux-pcb-plate-drilled'); if (!plate) return { plate: false };
      plate.computeWorldMatrix(true); const pb = plate.getBoundingInfo().boundingBox;
      const mm = (v) => v * 1000; const pads = narvoPinforge.state().footprintSources.kicad.pads;
      const under = pads.every((p) => p.at[0] - p.size[0] / 2 >= mm(pb.minimumWorld.x) && p.at[0] + p.size[0] / 2 <= mm(pb.maximumWorld.x)
        && -p.at[1] - p.size[1] / 2 >= mm(pb.minimumWorld.y) && -p.at[1] + p.size[1] / 2 <= mm(pb.maximumWorld.y));
      const hit = (x, y) => scene.pickWithRay(new B.Ray(new B.Vector3(x / 1000, -y / 1000, 0.01), new B.Vector3(0, 0, -1), 0.02), (m) => m === plate).hit;
      return { plate: true, pads: pads.length, under, holesHit: pads.filter((p) => hit(p.at[0], p.at[1])).length, solid: hit(pads[0].at[0] + 1.27, pads[0].at[1]),
        top: +mm(pb.maximumWorld.z).toFixed(3), bottom: +mm(pb.minimumWorld.z).toFixed(3), undrilled: !!scene.getMeshByName('faux-pcb-plate'),
        bores: scene.meshes.filter((m) => m.name.startsWith('plating-bore-')).length, dims: narvoPinforge.state().fauxPcbDims }`);
    assert.equal(out.plate, true, 'the plate was drilled');
    assert.deepEqual([out.pads, out.under, out.holesHit, out.solid, out.undrilled, out.bores], [8, true, 0, true, false, 8]);
    assert.deepEqual([out.top, out.bottom], [0, -1.6]);
    assert.deepEqual(out.dims.drilled.map((h) => [h.number, h.isPlated, h.dw_mm]), [1, 2, 3, 4, 5, 6, 7, 8].map((n) => [String(n), true, 0.8]));
    // The Footprint tab lists the holes by kind.
    await s.page.keyboard.press('3');
    const text = await s.page.textContent('#cs-body');
    assert.ok(text.includes('Plated holes (PTH)8 · pads 1, 2, 3, 4, 5, 6, 7, 8'), text.slice(-600));
    await s.evalJson(view(Math.PI / 2 - 0.6, 0.9));
    assert.equal((await shot(s, 'board-dip8-drilled-plate.png')).code, 0);
    assert.deepEqual(s.foreign, [], 'Manifold came from the server');
    assert.deepEqual(s.consoleErrors.filter((e) => /wasm|manifold|CSG/i.test(e)), []);
  });

  test('set-overlay faux-pcb off removes the plate', async () => {
    assert.equal((await s.cli('set-overlay', 'faux-pcb', 'off')).code, 0);
    assert.deepEqual(await meshNames(s, 'faux-pcb-plate'), []);
    assert.deepEqual(await meshNames(s, 'plating-'), []);
  });
});

describe('example SOIC-8: solder-jet domes, the hover card, generated geometry', { skip }, () => {
  let s;
  before(async () => { s = await openChip('SN65HVD230DR', '7'); });
  after(async () => { await s?.close(); });

  test('the Solder-jet tab totals match the layout, and set-overlay puts domes on every pad', async () => {
    await s.page.waitForSelector('#cs-body :text("Total domes")');
    const sj = await s.evalJson('return narvoPinforge.state().solderjet');
    assert.equal(sj.source, 'kicad', 'the trusted source with the most pads, the first on a tie');
    const text = await s.page.textContent('#cs-body');
    assert.ok(text.includes(`Total domes${sj.total}`), text);
    assert.ok(text.includes(`Pruned${sj.pruned}`));
    assert.equal(await pill(s, 'solderjet'), '●');
    const r = await s.cli('set-overlay', 'solderjet', 'on');
    assert.equal(r.code, 0, r.stderr);
    const domes = await meshNames(s, 'solder-jet-');
    assert.equal(domes.length, sj.total);
    // Every pad of the picked source gets domes inside its outline, turned pads too.
    const pads = await s.evalJson(`return narvoPinforge.state().footprintSources.kicad.pads.map((p) => {
      const a = (p.at[2] || 0) * Math.PI / 180; const [w, h] = p.size;
      return { n: p.number, x: p.at[0], y: p.at[1], hw: (Math.abs(w * Math.cos(a)) + Math.abs(h * Math.sin(a))) / 2, hh: (Math.abs(w * Math.sin(a)) + Math.abs(h * Math.cos(a))) / 2 }; })`);
    assert.equal(pads.length, 8);
    for (const p of pads) {
      const on = sj.domes.filter((d) => d.padId === p.n);
      assert.ok(on.length > 0, `pad ${p.n} has domes`);
      for (const d of on) assert.ok(Math.abs(d.x - p.x) <= p.hw && Math.abs(d.y - p.y) <= p.hh, `dome of pad ${p.n} on its pad`);
    }
    // The dome meshes stand on the pads: their lowest point is just above the seat plane.
    const z = await s.evalJson(`const m = narvoStep.getScene().getMeshByName('solder-jet-0'); m.computeWorldMatrix(true); const b = m.getBoundingInfo().boundingBox;
      return [+(b.minimumWorld.z * 1000).toFixed(3), +((b.maximumWorld.z - b.minimumWorld.z) * 1000).toFixed(3)]`);
    assert.deepEqual(z, [0.05, 0.15]);
    // The legs cover the domes: the picture shows them on the KiCad pads with the model hidden.
    assert.equal((await s.cli('set-overlay', 'all-sources', 'off')).code, 0);
    assert.equal((await s.cli('set-overlay', 'kicad', 'on')).code, 0);
    await s.evalJson(`${MODEL_VISIBLE(false)} ${view(Math.PI / 2 - 0.4, 0.75)}`);
    assert.equal((await shot(s, 'board-soic8-domes.png')).code, 0);
    await s.evalJson(`${MODEL_VISIBLE(true)} return true`);
  });

  test('hoverAt over a KiCad pad names the overlay pad, its source and number', async () => {
    assert.equal((await s.cli('set-overlay', 'solderjet', 'off')).code, 0);
    assert.equal((await s.cli('set-overlay', 'all-sources', 'off')).code, 0);
    assert.equal((await s.cli('set-overlay', 'kicad', 'on')).code, 0);
    // The models (the chip's and the generated one) would be in the way from the top.
    await s.evalJson(`${MODEL_VISIBLE(false)} ${view(Math.PI / 2, 0.0001)}`);
    // The pad's name comes from the file: markup in it shows as text.
    const r = await s.evalJson(`${CLIENT_OF} const pad = narvoPinforge.state().footprintSources.kicad.pads.find((p) => p.number === '1');
      pad.name = ${JSON.stringify(HOSTILE)};
      const x = pad.at[0] - pad.size[0] / 2 + 0.15; await new Promise((ok) => setTimeout(ok, 40));
      return narvoPinforge.hoverAt(clientOf(new B.Vector3(x / 1000, -pad.at[1] / 1000, 0.000025)))`);
    assert.deepEqual([r.kind, r.label, r.name], ['overlay-footprint', 'footprint pad (overlay)', 'fp-kicad-pad-1']);
    const card = await s.page.textContent('#cs-hover-hud');
    assert.match(card, /sourceKiCad/);
    assert.match(card, /pad1/);
    assert.match(card, /pad size1\.95 × 0\.60 mm/);
    assert.ok(card.includes('signal' + HOSTILE), card);
    assert.deepEqual(await s.page.evaluate(() => [document.querySelectorAll('#cs-hover-hud img').length, window.__pwned === undefined]), [0, true]);
    await s.evalJson(`${MODEL_VISIBLE(true)} return true`);
  });

  test('the generated chip loads with its leads labelled by number and signal', async () => {
    await s.page.waitForFunction(() => window.narvoPinforge.state().generatedChipLoaded || window.narvoPinforge.state().generation?.chip?.status === 'failed', null, { timeout: 300000 });
    const gen = await s.evalJson('return narvoPinforge.state().generation');
    assert.equal(gen.chip.status, 'loaded', JSON.stringify(gen));
    const rows = await s.evalJson(`const scene = narvoStep.getScene(); const out = {};
      for (const n of ['pinforge_lead_1', 'pinforge_lead_8', 'pinforge_body']) {
        const m = scene.meshes.find((x) => { for (let p = x; p; p = p.parent) if (p.name === n) return x.getTotalVertices() > 0; return false; });
        out[n] = m ? narvoPinforge.classifyMesh(m) : null; }
      return out`);
    assert.equal(rows.pinforge_lead_1.label, 'lead 1 (D)');
    assert.equal(rows.pinforge_lead_8.label, 'lead 8 (Rs)');
    assert.equal(rows.pinforge_body.label, 'chip body (generated)');
    assert.deepEqual(s.foreign, []);
  });
});
