// Browser tests of the measure and inspect tools in headless Chromium against the dev server,
// on the small box chip from make-glb (Z up, metres).
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildWeb, startDevServer, repoRoot } from './support/dev-server.mjs';
import { makeGlb, chipModel, CHIP_MATERIALS } from './support/make-glb.mjs';
import { launchBrowser, openPage, waitReady } from './support/browser.mjs';

const outDir = process.env.WEB_DIST && process.env.NARVO_E2E_FAKE_VIEWER !== '1' ? process.env.WEB_DIST : join(repoRoot, 'build-web-e2e');
const shots = join(repoRoot, 'tests/output');
const useFakeViewer = process.env.NARVO_E2E_FAKE_VIEWER === '1'
  || !readFileSync(join(repoRoot, 'web/viewer/index.js'), 'utf8').includes('Narvo3DViewerBabylon9');
// The chip's triangles per box face, in make-glb's face order +x, −x, +y, −y, +z, −z.
const TOP_TRI = 8;
const BOTTOM_TRI = 10;
const fraction = (tri) => tri / 11;

let browser;
let s;
before(async () => {
  mkdirSync(shots, { recursive: true });
  if (outDir !== process.env.WEB_DIST) await buildWeb(outDir, { fakeViewer: useFakeViewer });
  browser = await launchBrowser();
  const materials = [{ name: 'Lead-Tin', baseColor: [0.82, 0.82, 0.84] }];
  const server = await startDevServer({ root: outDir, glb: makeGlb(chipModel(), CHIP_MATERIALS), materials });
  const tab = await openPage(browser, server.url);
  await waitReady(tab.page);
  s = { server, ...tab, ev: (code) => server.evalOnPage(code) };
});
after(async () => {
  await s?.context.close();
  await s?.server.close();
  await browser?.close();
});

const hudValue = (label) => s.page.$eval(`#measureBody .mh-row[data-row="${label}"] .mh-value`, (e) => e.textContent);
const hudLabels = () => s.page.$$eval('#measureBody .mh-row .mh-label', (els) => els.map((e) => e.textContent));
const hudOpen = () => s.page.$eval('#measureHud', (e) => !e.hidden);
const measureButtonActive = () => s.page.$eval('#tbMeasure', (b) => b.classList.contains('active'));
const labelTexts = () => s.ev('return narvoStep.getScene().meshes.filter(m => m.name.startsWith("measure-label")).map(m => m.metadata.labelTexts)');

// Where an entry's box centre appears on screen, in client pixels.
function clientOf(name) {
  return s.page.evaluate((n) => {
    const api = window.narvoStep;
    const B = api.getBabylon();
    const scene = api.getScene();
    const bb = api.bbox(n);
    const c = new B.Vector3(...bb.min.map((v, i) => (v + bb.max[i]) / 2));
    const engine = scene.getEngine();
    const cam = window.narvoViewer.getCamera();
    const w = engine.getRenderWidth();
    const h = engine.getRenderHeight();
    const p = B.Vector3.Project(c, B.Matrix.Identity(), scene.getTransformMatrix(), cam.viewport.toGlobal(w, h));
    const r = engine.getRenderingCanvas().getBoundingClientRect();
    return { x: r.left + (p.x * r.width) / w, y: r.top + (p.y * r.height) / h };
  }, name);
}

// Top view, then wait until the camera has stopped moving (framing eases over several frames).
async function topView() {
  await s.ev('narvoStep.setView("top"); return 1');
  await s.page.evaluate(async () => {
    const cam = window.narvoViewer.getCamera();
    const pose = () => [cam.alpha, cam.beta, cam.radius, cam.target.x, cam.target.y, cam.target.z].map((v) => v.toFixed(7)).join();
    let last = pose();
    let stableSince = performance.now();
    const end = performance.now() + 15000;
    while (performance.now() < end) {
      await new Promise((r) => setTimeout(r, 100));
      const now = pose();
      if (now !== last) {
        last = now;
        stableSince = performance.now();
      } else if (performance.now() - stableSince > 500) break;
    }
  });
  await s.page.waitForTimeout(100); // one more frame so the transform matrix follows the camera
}

async function closeTool() {
  if (await hudOpen()) await s.ev('narvoStep.measureClear(); return 1');
  while (await hudOpen()) await s.page.keyboard.press('Escape');
}

describe('measure tool', () => {
  test('measure(a, b) reports the body-centre distance that the HUD and the label show', async () => {
    const r = await s.ev('return narvoStep.measure("Lead 1", "Lead 2")');
    assert.equal(r.ok, true);
    assert.deepEqual([r.from, r.to], ['Lead 1', 'Lead 2']);
    assert.ok(Math.abs(r.distance_mm - 1.27) < 1e-4, String(r.distance_mm));
    assert.ok(Math.abs(r.dy - 1.27) < 1e-4 && Math.abs(r.dx) < 1e-4 && Math.abs(r.dz) < 1e-4);
    assert.equal(await hudOpen(), true);
    assert.equal(await measureButtonActive(), true);
    const shown = await hudValue('Distance');
    assert.equal(shown, `${r.distance_mm.toFixed(3)} mm / ${(r.distance_mm / 0.0254).toFixed(1)} mils`);
    assert.equal(await hudValue('Sel 1'), 'body on Lead 1');
    assert.equal(await hudValue('Position'), '2.600, -1.905, 0.400');
    assert.ok(!(await hudLabels()).includes('Angle'), 'body picks have no direction');
    assert.deepEqual(await labelTexts(), [{ main: '1.270 mm', sub: 'Body ↔ Body  ·  50.0 mils' }]);
    await s.page.screenshot({ path: join(shots, 'measure-body-leads.png') });
  });

  test('script errors come back as values', async () => {
    const r = await s.ev(`
      const B = narvoStep.getBabylon();
      narvoStep.addOverlay({group: 'bare', label: 'Bare', meshes: [new B.Mesh('bare-mesh', narvoStep.getScene())]});
      narvoStep.hide('Lead 5');
      const out = [narvoStep.measure('Nope', 'Lead 1'), narvoStep.measurePick({entryName: 'Nope'}),
        narvoStep.measurePick({entryName: 'Lead 5'}), narvoStep.measurePick({entryName: 'Bare'})];
      narvoStep.show('Lead 5');
      narvoStep.removeOverlay('bare');
      return out;`);
    assert.deepEqual(r, [
      { error: 'no node(s) named Nope / Lead 1' },
      { error: 'no entry Nope' },
      { error: 'entry has no pickable mesh' },
      { error: 'mesh has no triangle data' },
    ]);
  });

  test('two parallel faces: centroid distance and angle 0.0; a third pick starts over', async () => {
    await s.ev('narvoStep.measureClear(); return 1');
    await s.page.click('#measureHud [data-filter="face"]');
    const a = await s.ev(`return narvoStep.measurePick({entryName: 'Body', faceFraction: ${fraction(TOP_TRI)}})`);
    const b = await s.ev(`return narvoStep.measurePick({entryName: 'Body', faceFraction: ${fraction(BOTTOM_TRI)}})`);
    assert.deepEqual([a.ok, a.entryName, a.faceId, a.pickIndex], [true, 'Body', TOP_TRI, 1]);
    assert.deepEqual([b.faceId, b.pickIndex], [BOTTOM_TRI, 2]);
    assert.ok(Math.abs(a.point_mm.z - 1.6) < 1e-4, 'a point on the top face');
    assert.equal(await hudValue('Sel 1'), 'face on Body');
    assert.equal(await hudValue('Distance'), '1.500 mm / 59.1 mils');
    assert.equal(await hudValue('ΔZ'), '1.500 mm / 59.1 mils');
    assert.equal(await hudValue('Angle'), '0.00°');
    assert.deepEqual(await labelTexts(), [{ main: '1.500 mm', sub: '0.0°  ·  Face ↔ Face  ·  59.1 mils' }]);
    await topView();
    await s.ev('narvoStep.setView("iso", {frameWhole: false}); return 1');
    await s.page.waitForTimeout(300);
    await s.page.screenshot({ path: join(shots, 'measure-faces.png') });
    const c = await s.ev(`return narvoStep.measurePick({entryName: 'Lead 1', faceFraction: 0})`);
    assert.equal(c.pickIndex, 1);
    assert.deepEqual(await hudLabels(), ['Sel 1', 'Position']);
    assert.deepEqual(await labelTexts(), []);
  });

  test('Escape backs out one pick at a time, then closes the tool', async () => {
    await s.ev('narvoStep.measure("Lead 1", "Lead 8"); return 1');
    await s.page.keyboard.press('Escape');
    assert.deepEqual(await hudLabels(), ['Sel 1', 'Position']);
    assert.deepEqual(await labelTexts(), []);
    await s.page.keyboard.press('Escape');
    assert.equal(await hudOpen(), true);
    assert.equal(await s.page.textContent('#measureBody'), 'Click two points on the model.');
    assert.equal(await s.ev('return narvoStep.getScene().meshes.filter(m => m.name.startsWith("measure-")).length'), 0);
    await s.page.keyboard.press('Escape');
    assert.equal(await hudOpen(), false);
    assert.equal(await measureButtonActive(), false);
  });

  test('Body filter: hover says Body, a click measures from the lead box centre', async () => {
    await closeTool();
    await topView();
    await s.page.click('#tbMeasure');
    await s.page.click('#measureHud [data-filter="body"]');
    const p = await clientOf('Lead 3');
    await s.page.mouse.move(p.x, p.y);
    await s.page.waitForFunction(() => document.getElementById('measureSnap').textContent === 'Body');
    assert.ok(await s.ev('return narvoStep.getScene().meshes.some(m => m.name.startsWith("measure-preview"))'));
    await s.page.mouse.click(p.x, p.y);
    assert.equal(await hudValue('Sel 1'), 'body on Lead 3');
    assert.equal(await hudValue('Position'), '2.600, 0.635, 0.400');
    const q = await clientOf('Lead 6');
    await s.page.mouse.click(q.x, q.y);
    assert.equal(await hudValue('Distance'), '5.200 mm / 204.7 mils');
    await s.page.mouse.move(p.x, p.y + 300); // empty background below the part
    await s.page.waitForFunction(() => document.getElementById('measureSnap').textContent === '—');
    await s.page.screenshot({ path: join(shots, 'measure-hud.png') });
    await s.page.click('#measureClose');
    assert.equal(await hudOpen(), false);
  });

  test('the ground is never snapped to nor tinted', async () => {
    await closeTool();
    await s.page.click('#tbGround'); // turning the ground on re-frames the model
    await topView();
    // A spot in the right half of the canvas where the ground is hit and no part of the model.
    const spot = await s.page.evaluate(() => {
      const scene = window.narvoStep.getScene();
      const cam = window.narvoViewer.getCamera();
      const model = new Set(scene.meshes.filter((m) => m.getTotalVertices() > 0 && m.name !== 'shadowGround'));
      const r = window.narvoViewer.getEngine().getRenderingCanvas().getBoundingClientRect();
      for (let y = r.top + 150; y < r.bottom - 100; y += 40) {
        for (let x = r.left + r.width / 2; x < r.right - 150; x += 40) {
          const ground = scene.pick(x - r.left, y - r.top, (m) => m.name === 'shadowGround', false, cam);
          const part = scene.pick(x - r.left, y - r.top, (m) => model.has(m) && m.isEnabled() && m.isVisible, false, cam);
          if (ground.hit && !part.hit) return { x, y };
        }
      }
      return null;
    });
    assert.ok(spot, 'the ground shows somewhere beside the part');
    await s.page.mouse.move(spot.x, spot.y);
    await s.page.waitForTimeout(300);
    assert.equal(await s.ev('return narvoStep.getScene().meshes.some(m => m.renderOverlay)'), false);
    await s.page.click('#tbMeasure');
    await s.page.mouse.move(spot.x + 2, spot.y);
    await s.page.waitForTimeout(300);
    assert.equal(await s.page.textContent('#measureSnap'), '—');
    await s.page.mouse.click(spot.x + 2, spot.y);
    assert.equal(await s.page.textContent('#measureBody'), 'Click two points on the model.');
    await s.page.click('#measureClose');
    await s.page.click('#tbGround');
  });
});

describe('inspect tool', () => {
  test('hover tints the part; a click posts the selection', async () => {
    await closeTool();
    await topView();
    const p = await clientOf('Lead 3');
    await s.page.mouse.move(p.x, p.y);
    await s.page.waitForFunction(() => window.narvoStep.getScene().getMeshByName('Lead 3').renderOverlay === true);
    await s.page.mouse.click(p.x, p.y);
    const id = await s.ev('return narvoStep.listComponents().find(c => c.name === "Lead 3").id');
    const end = Date.now() + 5000;
    while (!s.server.state.selection && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(s.server.state.selection, { depth: 2, id, name: 'Lead 3' });
    await s.page.mouse.move(p.x, p.y + 300);
    await s.page.waitForFunction(() => window.narvoStep.getScene().getMeshByName('Lead 3').renderOverlay === false);
  });

  test('right-click: nothing there toasts; on a part it opens the context menu', async () => {
    await topView();
    const p = await clientOf('Lead 3');
    // A spot of bare canvas near the lead, wherever the top view puts the model.
    const empty = await s.page.evaluate(({ x, y }) => {
      const scene = window.narvoStep.getScene(), canvas = scene.getEngine().getRenderingCanvas(), r = canvas.getBoundingClientRect();
      for (const [dx, dy] of [[0, 300], [0, -300], [300, 0], [-300, 0], [300, 300], [-300, -300]]) {
        if (document.elementFromPoint(x + dx, y + dy) !== canvas) continue;
        if (!scene.pick(x + dx - r.left, y + dy - r.top).hit) return { x: x + dx, y: y + dy };
      }
      return null;
    }, p);
    assert.ok(empty, 'bare canvas beside the model');
    await s.page.mouse.click(empty.x, empty.y, { button: 'right' });
    assert.equal(await s.page.textContent('#toast'), 'Nothing under the cursor');
    assert.equal(await s.page.$eval('#toast', (t) => t.classList.contains('err')), true);
    await s.page.mouse.click(p.x, p.y, { button: 'right' });
    assert.equal(await s.page.isVisible('#ctxMenu'), true);
    assert.equal(await s.page.textContent('#ctxMenu .ctx-title'), 'Lead 3');
    await s.page.click('#ctxMenu .ctx-item[data-action="Properties"]');
    assert.equal(await s.page.textContent('#inspectName'), 'Lead 3');
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.isVisible('#inspectCard'), false);
  });

  test('the pinned card lists size, material, geometry and children', async () => {
    const r = await s.ev('return narvoStep.inspect("Lead 3")');
    assert.equal(r.path, 'TestChip › Leads › Lead 3');
    const card = await s.page.evaluate(() => {
      const c = document.getElementById('inspectCard');
      const canvas = window.narvoViewer.getEngine().getRenderingCanvas().getBoundingClientRect();
      const rows = {};
      const dts = [...c.querySelectorAll('#inspectRows dt')];
      for (const dt of dts) rows[dt.textContent] = dt.nextElementSibling.textContent;
      const cr = c.getBoundingClientRect();
      return {
        visible: !c.hidden, pinned: c.classList.contains('pinned'), name: c.querySelector('#inspectName').textContent,
        path: c.querySelector('#inspectPath').textContent, rows, order: dts.map((d) => d.textContent),
        swatch: c.querySelector('.ic-swatch')?.style.background, foot: c.querySelector('.ic-foot').textContent,
        dx: canvas.right - cr.left, dy: cr.top - canvas.top,
      };
    });
    assert.deepEqual([card.visible, card.pinned, card.name, card.path], [true, true, 'Lead 3', 'TestChip › Leads › Lead 3']);
    assert.deepEqual(card.order, ['Size', 'Material', 'Geometry', 'Children']);
    assert.deepEqual(card.rows, {
      Size: '1.000 mm / 39.4 mils × 0.400 × 0.200 mm',
      Material: 'Lead-Tin',
      Geometry: '24 verts · 12 faces',
      Children: '0',
    });
    assert.equal(card.swatch, 'rgb(209, 209, 214)', 'colour from the state material list');
    assert.equal(card.foot, 'Click to pin · Esc to dismiss');
    assert.deepEqual([Math.round(card.dx), Math.round(card.dy)], [280, 12]);
    await s.ev('narvoStep.inspect("Leads"); return 1');
    assert.equal(await s.page.$eval('#inspectRows dd:last-of-type', (e) => e.textContent), '8');
    await s.page.screenshot({ path: join(shots, 'inspect-card.png') });
    assert.equal(await s.ev('return [narvoStep.measure("Lead 1","Lead 2").ok, narvoStep.measureClear().ok]').then((x) => x.join()), 'true,true');
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.isVisible('#inspectCard'), false, 'Escape unpins the card before touching the tool');
    assert.equal(await hudOpen(), true);
    await closeTool();
  });

  test('the part behind the view cube is neither tinted nor measured through it', async () => {
    await closeTool();
    await topView();
    const r = await s.ev(`
      const B = narvoStep.getBabylon(), cam = narvoViewer.getCamera(), engine = narvoViewer.getEngine();
      cam.setTarget(new B.Vector3(0, 0, 0.00085));
      cam.radius = 0.003; // the body now fills the canvas, corners included
      await new Promise((r) => setTimeout(r, 300));
      const rect = engine.getRenderingCanvas().getBoundingClientRect(), vp = narvoViewer.getViewCube().canvas.getBoundingClientRect();
      const x = vp.left + vp.width / 2 - rect.left, y = vp.top + vp.height / 2 - rect.top;
      const hit = narvoStep.getScene().pick(x, y, (m) => m.isEnabled() && m.isVisible && m.isPickable, false, cam);
      return {x: rect.left + x, y: rect.top + y, behind: hit.hit ? hit.pickedMesh.name : null, radius: cam.radius};`);
    assert.equal(r.behind, 'Body', `the body lies behind the cube (radius ${r.radius})`);
    await s.page.mouse.move(r.x, r.y);
    await s.page.waitForTimeout(300);
    assert.equal(await s.ev('return narvoStep.getScene().meshes.some(m => m.renderOverlay)'), false);
    await s.page.keyboard.press('m');
    await s.page.mouse.move(r.x + 2, r.y);
    await s.page.waitForTimeout(300);
    assert.equal(await s.page.textContent('#measureSnap'), '—');
    await s.page.keyboard.press('m');
    await topView();
  });

  test('no console errors and no requests to other hosts', () => {
    assert.deepEqual(s.consoleErrors, []);
    assert.deepEqual(s.foreign, []);
  });
});
