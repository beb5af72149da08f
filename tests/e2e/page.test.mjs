// Browser tests of the viewer page in headless Chromium against the in-memory dev server.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildWeb, startDevServer, repoRoot } from './support/dev-server.mjs';
import { makeGlb, chipModel, CHIP_MATERIALS } from './support/make-glb.mjs';
import { launchBrowser, openPage, waitReady } from './support/browser.mjs';

// A web build made by the project's build (WEB_DIST) is served as it is; otherwise build one.
const outDir = process.env.WEB_DIST && process.env.NARVO_E2E_FAKE_VIEWER !== '1' ? process.env.WEB_DIST : join(repoRoot, 'build-web-e2e');
const shots = join(repoRoot, 'tests/output');
// The stand-in viewer is used when asked for, or while the real component lacks its global.
const useFakeViewer = process.env.NARVO_E2E_FAKE_VIEWER === '1'
  || !readFileSync(join(repoRoot, 'web/viewer/index.js'), 'utf8').includes('Narvo3DViewerBabylon9');

let browser;
before(async () => {
  mkdirSync(shots, { recursive: true });
  if (outDir !== process.env.WEB_DIST) await buildWeb(outDir, { fakeViewer: useFakeViewer });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function session(opts = {}) {
  const server = await startDevServer({ root: outDir, glb: makeGlb(opts.model || chipModel(), CHIP_MATERIALS), ...opts.server });
  const tab = await openPage(browser, server.url);
  if (opts.wait !== false) await waitReady(tab.page);
  const ev = (code) => server.evalOnPage(code);
  return { server, ...tab, ev, close: async () => { await tab.context.close(); await server.close(); } };
}

describe('boot and header', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s.close(); });

  test('loads the served model, labels the header and reports the tree', async () => {
    const { page, server } = s;
    assert.equal(await page.title(), 'STEP Viewer');
    assert.equal(await page.textContent('#topSource'), 'TestChip.step');
    assert.equal(await page.textContent('#topProvenance'), 'Local file');
    assert.equal(await page.getAttribute('#topProvenance', 'data-source-type'), 'local-file');
    assert.match(await page.textContent('#topMeta'), /19 nodes/);
    assert.equal(await page.isHidden('#splash .splash-card'), true);
    assert.match(server.state.consoleLog[0].text, /^page loaded ua=.* href=http:\/\/127\.0\.0\.1:\d+\/$/);
    const list = await s.ev('return narvoStep.listComponents()');
    assert.deepEqual(server.state.components, list);
    assert.deepEqual(list.slice(0, 2).map((c) => [c.name, c.depth, c.childCount, c.meshCount]), [['TestChip', 0, 5, 13], ['Body', 1, 0, 1]]);
    await page.screenshot({ path: join(shots, 'page-boot.png') });
  });

  test('a model without a contact detection: the Outline says so and shows no contact rows', async () => {
    assert.equal(await s.page.textContent('#outlineNoDetection'), 'No contact detection in this model — convert it with narvo-meshcast');
    assert.deepEqual(await s.ev('return [narvoStep.pinCount(), narvoStep.pins().length, narvoStep.contactInfo(), narvoStep.detection()]'), [0, 0, null, null]);
    const names = await s.ev('return narvoStep.listComponents().map(c => c.name)');
    assert.ok(!names.some((n) => /^(Pin|Contact) \d+$/.test(n)), names.join(', '));
  });

  test('uses friendly names for generated node names', async () => {
    const names = (await s.ev('return narvoStep.listComponents().map(c => c.name)'));
    assert.ok(names.includes('Label Plate'), 'glTF extras name');
    assert.equal(names.filter((n) => n === 'Screw').length, 2, 'first child mesh name, then the mesh itself');
    assert.ok(!names.some((n) => n.startsWith('node_')));
  });

  test('makes no request to any other host', async () => {
    assert.deepEqual(s.foreign, []);
    assert.deepEqual(s.consoleErrors, []);
  });

  test('header popover opens on hover and lists the loaded file', async () => {
    const { page } = s;
    await page.hover('.subject');
    await page.waitForSelector('#subject-info.open', { timeout: 3000 });
    assert.equal(await page.textContent('#siFile'), 'TestChip.step');
    assert.equal(await page.textContent('#siNodes'), '19');
    await page.mouse.move(700, 500);
    await page.waitForSelector('#subject-info:not(.open)', { state: 'attached', timeout: 3000 });
  });

  test('tooltips show after a delay with the element text', async () => {
    const { page } = s;
    await page.hover('#tbGround');
    await page.waitForSelector('#narvo-tooltip.open', { timeout: 3000 });
    assert.match(await page.textContent('#narvo-tooltip'), /^Ground plane \+ cast shadows/);
    await page.mouse.down();
    assert.equal(await page.$eval('#narvo-tooltip', (t) => t.classList.contains('open')), false);
    await page.mouse.up();
  });
});

describe('evaluation bridge', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s.close(); });

  const cases = [
    ['value', 'return 1+1', '2', 2],
    ['thrown error', "throw new Error('x')", '{"error":"x"}', { error: 'x' }],
    ['thrown non-error', "throw 'plain'", '{"error":"plain"}', { error: 'plain' }],
    ['top-level await', 'await new Promise(r => setTimeout(r, 50)); return "late"', '"late"', 'late'],
    ['no return', 'void 0', '', null],
    ['cyclic result', 'return narvoStep.getScene()', null, { error: /^result is not JSON-serialisable/ }],
  ];
  for (const [label, code, body, result] of cases) {
    test(`snippet: ${label}`, async () => {
      const got = await s.ev(code);
      const job = s.server.state.jobs.at(-1);
      if (body !== null) assert.equal(job.rawBody, body);
      if (result && typeof result === 'object' && result.error instanceof RegExp) assert.match(got.error, result.error);
      else assert.deepEqual(got, result);
    });
  }

  test('jobs run one after another in queue order', async () => {
    const post = (code) => fetch(s.server.url + 'eval', { method: 'POST', body: JSON.stringify({ code }) }).then((r) => r.json());
    const a = await post('window.__order = ["a-start"]; await new Promise(r => setTimeout(r, 300)); window.__order.push("a-end"); return 1');
    const b = await post('window.__order.push("b"); return window.__order');
    const end = Date.now() + 10000;
    let res;
    while (Date.now() < end) {
      res = await fetch(s.server.url + 'eval/' + b.id).then((r) => r.json());
      if (res.done) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(a.id);
    assert.deepEqual(res.result, ['a-start', 'a-end', 'b']);
  });

  test('console lines are forwarded with their level', async () => {
    await s.ev('console.warn("careful", {n: 1}); console.error(new Error("bad")); console.log("plain")');
    const lines = s.server.state.consoleLog.map((l) => [l.level, l.text]);
    assert.deepEqual(lines.slice(-3), [['warn', 'careful {"n":1}'], ['error', 'Error: bad'], ['log', 'plain']]);
  });

  test('the command poller asks about once a second and takes the command out', async () => {
    await fetch(s.server.url + 'api/command', { method: 'POST', body: '{"do":"x"}' });
    await new Promise((r) => setTimeout(r, 1300));
    assert.equal(s.server.state.command, null);
  });
});

describe('script API', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s.close(); });

  test('entry lookup: id, exact name, case-insensitive, missing', async () => {
    const r = await s.ev(`
      const ids = narvoStep.listComponents();
      const leads = ids.find(c => c.name === 'Leads').id;
      return [narvoStep.isolate(leads, {frame: false}), narvoStep.isolate('LEADS', {frame: false}),
              narvoStep.isolate('Nope'), narvoStep.show(''), narvoStep.frame('nothing'), narvoStep.frame()];`);
    assert.deepEqual(r, [{ ok: true, name: 'Leads' }, { ok: true, name: 'Leads' }, { error: 'no node named Nope' }, { error: 'no node named ' }, { error: 'no node named nothing' }, { ok: true }]);
  });

  test('bbox: union of every entry named alike, whole model, errors', async () => {
    const r = await s.ev('return [narvoStep.bbox("body"), narvoStep.bbox(), narvoStep.bbox("nope")]');
    const [body, model, missing] = r;
    assert.equal(body.matchCount, 3);
    assert.equal(body.name, 'body');
    assert.equal(body.sceneToMm, 1000);
    const close = (a, b) => a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) < 1e-4, `${a} ~ ${b}`));
    close(body.mm, [3.9, 10.95, 1.6]);
    close(body.min, [-0.00195, -0.00245, 0]);
    assert.equal(model.name, '__model__');
    close(model.mm, [6.85, 10.95, 1.88]);
    assert.deepEqual(missing, { error: 'no node named nope' });
  });

  test('inspect reports path, size and counts', async () => {
    const r = await s.ev('return narvoStep.inspect("lead 3")');
    assert.equal(r.path, 'TestChip › Leads › Lead 3');
    assert.deepEqual([r.depth, r.childCount, r.meshCount, r.visible], [2, 0, 1, true]);
    assert.ok(Math.abs(r.size_mm.x - 1) < 1e-4 && Math.abs(r.size_mm.z - 0.2) < 1e-4);
  });

  test('screenshot returns a PNG data URL of the requested size', async () => {
    const url = await s.ev('return await narvoStep.screenshot({width: 320, height: 200})');
    assert.ok(url.startsWith('data:image/png;base64,'));
    const png = Buffer.from(url.slice(22), 'base64');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [320, 200]);
  });

  test('views: presets, save, recall, list', async () => {
    const r = await s.ev(`
      const a = narvoStep.setView('top', {frameWhole: false});
      const cam = narvoStep.getScene().activeCamera;
      const top = [cam.alpha, cam.beta];
      const saved = narvoStep.saveView('mine');
      narvoStep.setView('front');
      const recalled = narvoStep.recallView('mine');
      return {a, top, saved, recalled, back: [cam.alpha, cam.beta], missing: narvoStep.recallView('zzz'), names: Object.keys(narvoStep.listViews())};`);
    assert.deepEqual(r.a, { ok: true, view: 'top' });
    assert.ok(Math.abs(r.top[0] - Math.PI / 2) < 1e-9 && Math.abs(r.top[1] - 0.001) < 1e-9);
    assert.deepEqual([r.saved, r.recalled], [{ ok: true }, { ok: true }]);
    assert.deepEqual(r.back, r.top);
    assert.deepEqual(r.missing, { error: 'no saved view zzz' });
    assert.deepEqual(r.names, ['mine']);
    // Each preset looks from its side of the Z-up model; from the top +x runs to the right.
    const sides = await s.ev(`
      const B = narvoStep.getBabylon(), cam = narvoStep.getScene().activeCamera, out = {};
      for (const v of ['front', 'back', 'left', 'right', 'top', 'bottom']) {
        narvoStep.setView(v, {frameWhole: false});
        cam.getViewMatrix(true);
        const eye = cam.position.subtract(cam.target).normalize().asArray().map((x) => Math.round(x) + 0);
        const right = B.Vector3.TransformNormal(new B.Vector3(1, 0, 0), B.Matrix.Invert(cam.getViewMatrix())).asArray().map((x) => Math.round(x) + 0);
        out[v] = {eye, right};
      }
      return out;`);
    for (const [view, eye, right] of [
      ['front', [0, -1, 0], [1, 0, 0]], ['back', [0, 1, 0], [-1, 0, 0]], ['left', [-1, 0, 0], [0, -1, 0]],
      ['right', [1, 0, 0], [0, 1, 0]], ['top', [0, 0, 1], [1, 0, 0]], ['bottom', [0, 0, -1], [1, 0, 0]],
    ]) assert.deepEqual(sides[view], { eye, right }, view);
  });

  test('overlays: string form registers meshes only; object form adds rows; remove and hide', async () => {
    const r = await s.ev(`
      const B = narvoStep.getBabylon(), scene = narvoStep.getScene();
      const box = (n) => B.MeshBuilder.CreateBox(n, {size: 0.001}, scene);
      const first = narvoStep.addOverlay('grp', box('g0'));
      const rowsBefore = narvoStep.listComponents().length;
      const second = narvoStep.addOverlay({group: 'grp', label: 'Footprint', kind: 'overlay-footprint', parent: 'TestChip',
        meshes: [box('g1')], children: [{meshes: [box('p1')], label: 'Pad 1'}, {meshes: [box('p2')]}]});
      const rows = narvoStep.listComponents().filter(c => c.id < -10000);
      const hidden = narvoStep.setOverlayVisible('grp', false);
      const enabled = scene.getMeshByName('p1').isEnabled();
      const removed = narvoStep.removeOverlay('grp');
      return {first, rowsBefore, second, rows, hidden, enabled, removed, again: narvoStep.removeOverlay('grp'),
        gone: scene.getMeshByName('p1') === null, left: narvoStep.listComponents().length, next: narvoStep._overlayNextId};`);
    assert.deepEqual(r.first, { ok: true, group: 'grp', count: 1, entryId: null, childCount: 0 });
    assert.equal(r.rowsBefore, 19);
    assert.equal(r.second.count, 4);
    assert.equal(r.second.childCount, 2);
    assert.equal(r.second.entryId, -10001);
    assert.deepEqual(r.rows.map((c) => [c.id, c.name, c.depth]), [[-10001, 'Footprint', 1], [-10002, 'Pad 1', 2], [-10003, 'Footprint child', 2]]);
    assert.deepEqual(r.hidden, { ok: true, count: 4 });
    assert.equal(r.enabled, false);
    assert.deepEqual([r.removed, r.again], [{ ok: true }, { ok: false, error: 'no group named grp' }]);
    assert.deepEqual([r.gone, r.left, r.next], [true, 19, -10004]);
  });

  test('recording aids report state and move the camera', async () => {
    const r = await s.ev(`
      const state = narvoStep.demoState();
      const orbit = await narvoStep.demoOrbit({durationMs: 200, revolutions: 0.25});
      const pump = narvoStep.demoPumpStart({orbitDegPerSec: 90});
      const dot = !!document.getElementById('narvo-demo-pump');
      await new Promise(r => setTimeout(r, 150));
      const stop = narvoStep.demoPumpStop();
      return {state, orbit, pump, dot, stop, gone: !document.getElementById('narvo-demo-pump'), pin: await narvoStep.demoFramePin({id: 1})};`);
    assert.equal(r.state.sourceLabel, 'TestChip.step');
    assert.equal(r.state.treeRootName, 'TestChip');
    assert.equal(r.state.pinCount, 0);
    assert.equal(r.orbit.ok, true);
    assert.equal(typeof r.orbit.alphaEnd, 'number');
    assert.deepEqual([r.pump.ok, r.dot, r.stop.ok, r.gone], [true, true, true, true]);
    assert.deepEqual(r.pin, { error: 'no pin 1 (have 0)' });
  });
});

describe('outline and visibility', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s.close(); });
  const reset = () => s.ev('narvoStep.showAll(); return true');
  const row = (name) => `#outlineTree .row:has(.row-name:text-is("${name}"))`;
  const eye = async (name) => s.page.getAttribute(`${row(name)} .row-eye`, 'data-state');
  const meshVisible = (name) => s.ev(`return narvoStep.getScene().getMeshByName(${JSON.stringify(name)}).isVisible`);

  test('isolate shows only the subtree, posts the map, and a second isolate restores all', async () => {
    await reset();
    await s.ev('narvoStep.isolate("Leads", {frame: false})');
    assert.equal(s.server.state.visibility['Lead 4'], true);
    assert.equal(s.server.state.visibility.Body, false, 'both Body rows are hidden; one key for equal names');
    assert.equal(s.server.state.visibility.TestChip, true, 'an ancestor shows when any of its meshes does');
    assert.deepEqual([await meshVisible('Marker'), await meshVisible('Lead 4')], [false, true]);
    // Showing everything through the eye does not clear the isolation: the same isolate toggles back.
    await s.page.click(`${row('Shield')} .row-eye`);
    await s.ev('narvoStep.isolate("Leads", {frame: false})');
    assert.equal(Object.values(s.server.state.visibility).every(Boolean), true);
  });

  // The model's faces are drawn merged per material (web/viewer/batching.js); the picture must
  // be the one the faces draw, and a hidden or tinted face must leave the merged draw.
  test('the faces drawn merged per material look as drawn one by one; hidden and tinted faces leave the merge', async () => {
    await reset();
    const r = await s.ev(`
      const v = window.narvoViewer, scene = v.getScene(), gl = scene.getEngine()._gl;
      const frame = () => {
        scene.render();
        const px = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
        gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, px);
        return px;
      };
      const active = () => scene.getActiveMeshes().data.slice(0, scene.getActiveMeshes().length).map((m) => m.name);
      const differ = (a, b) => { let n = 0; for (let i = 0; i < a.length; i += 4) if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 24) n++; return n; };
      const lead = scene.getMeshByName('Lead 4');
      const merged = frame(), mergedActive = active();
      const batched = scene.getActiveMeshCandidates;
      scene.setDefaultCandidateProviders();
      for (const m of v.getDrawBatches()) m.isVisible = false;
      const faces = frame(), facesActive = active();
      lead.isVisible = false;
      const hiddenFaces = frame();
      scene.getActiveMeshCandidates = batched;
      const hiddenMerged = frame(), hiddenActive = active();
      lead.isVisible = true;
      lead.renderOverlay = true;
      frame();
      const tintedActive = active();
      lead.renderOverlay = false;
      frame();
      return { batches: v.getDrawBatches().map((m) => m.material.name), mergedActive, facesActive, tintedActive, hiddenActive,
        pixels: merged.length / 4, same: differ(merged, faces), hiddenSame: differ(hiddenMerged, hiddenFaces), hiding: differ(faces, hiddenFaces)};
    `);
    assert.ok(r.batches.includes('Lead-Tin'), r.batches.join());
    assert.ok(r.mergedActive.length < r.facesActive.length, `${r.mergedActive.length} draws merged, ${r.facesActive.length} one by one`);
    assert.ok(!r.mergedActive.includes('Lead 4') && r.facesActive.includes('Lead 4'));
    assert.ok(r.tintedActive.includes('Lead 4'), 'a tinted lead is drawn on its own, with its tint');
    assert.ok(!r.hiddenActive.includes('Lead 4'), 'a hidden lead is not drawn');
    // The same picture within a few edge pixels, also with a lead hidden (which does change it).
    assert.ok(r.hiding > 20, `hiding a lead changed ${r.hiding} pixels`);
    assert.ok(r.same < r.pixels * 0.001, `${r.same} of ${r.pixels} pixels differ`);
    assert.ok(r.hiddenSame < r.pixels * 0.001, `${r.hiddenSame} of ${r.pixels} pixels differ with a lead hidden`);
    // Picking still finds the lead itself, not the merged mesh.
    const hit = await s.ev(`
      const v = window.narvoViewer, scene = v.getScene(), lead = scene.getMeshByName('Lead 4');
      const p = BABYLON.Vector3.Project(lead.getBoundingInfo().boundingBox.centerWorld, BABYLON.Matrix.Identity(), scene.getTransformMatrix(),
        v.getCamera().viewport.toGlobal(scene.getEngine().getRenderWidth(), scene.getEngine().getRenderHeight()));
      const h = scene.pick(p.x, p.y);
      return h && h.pickedMesh ? h.pickedMesh.name : null;
    `);
    assert.equal(hit, 'Lead 4');
  });

  test('isolating a part hidden earlier makes it visible again', async () => {
    await reset();
    await s.ev('narvoStep.hide("Lead 2"); narvoStep.isolate("Leads", {frame: false})');
    assert.equal(await s.ev('return narvoStep.getScene().getMeshByName("Lead 2").isEnabled()'), true);
    await s.ev('narvoStep.isolate("Leads", {frame: false})');
  });

  test('eye tri-state: a partly hidden subtree is mixed; clicks hide all, then show all', async () => {
    await reset();
    await s.ev('narvoStep.hide("Lead 3")');
    await s.page.click(`${row('TestChip')} .row-caret`).catch(() => {});
    if (!(await s.page.$(row('Leads')))) await s.page.click(`${row('TestChip')} .row-caret`);
    assert.equal(await eye('Leads'), 'mixed');
    assert.equal(await s.page.textContent(`${row('Leads')} .row-eye`), '◐');
    await s.page.click(`${row('Leads')} .row-eye`);
    assert.equal(await eye('Leads'), 'hidden');
    assert.equal(await meshVisible('Lead 1'), false);
    await s.page.click(`${row('Leads')} .row-eye`);
    assert.equal(await eye('Leads'), 'visible');
    assert.equal(await meshVisible('Lead 3'), true);
  });

  test('undo and redo walk the history, capped at 50 steps', async () => {
    await reset();
    const r = await s.ev(`
      for (let i = 0; i < 60; i++) (i % 2 ? narvoStep.show : narvoStep.hide)('Marker');
      return true;`);
    assert.equal(r, true);
    const { page } = s;
    await page.click('#renderContainer');
    let undone = 0;
    for (let i = 0; i < 55; i++) {
      const before = await s.ev('return narvoStep.listComponents().find(c => c.name === "Marker").visible');
      await page.keyboard.press('Control+z');
      const after = await s.ev('return narvoStep.listComponents().find(c => c.name === "Marker").visible');
      if (before !== after) undone++;
    }
    assert.equal(undone, 50);
    await page.keyboard.press('Control+y');
    assert.equal(await s.ev('return narvoStep.listComponents().find(c => c.name === "Marker").visible'), false);
    await page.keyboard.press('Control+Shift+z');
    assert.equal(await s.ev('return narvoStep.listComponents().find(c => c.name === "Marker").visible'), true);
  });

  test('context menu: items in order, extras, Hide with toast, Copy as JSON', async () => {
    await reset();
    const { page } = s;
    await s.ev(`window.narvoStepCtxMenuExtras = [
      {id: 'x-shown', label: (e) => 'Tag ' + e.name, tooltip: 't', onClick: (e) => { window.__tagged = e.name; }},
      {id: 'x-hidden', label: 'Never', visibleFor: () => false, onClick: () => {}}]; return 1`);
    await page.click(row('Marker'), { button: 'right' });
    const items = await page.$$eval('#ctxMenu .ctx-item', (els) => els.map((e) => e.textContent));
    assert.deepEqual(items, ['Reveal in Outline', 'Isolate', 'Hide Others', 'Show', 'Hide', 'Zoom To', 'Copy Name', 'Copy as JSON', 'Properties', 'Tag Marker']);
    assert.equal(await page.$$eval('#ctxMenu .ctx-sep', (els) => els.length), 4);
    await page.click('#ctxMenu .ctx-item[data-action="x-shown"]');
    assert.equal(await page.evaluate(() => window.__tagged), 'Marker');
    await page.click(row('Marker'), { button: 'right' });
    await page.click('#ctxMenu .ctx-item[data-action="Hide"]');
    assert.equal(await page.textContent('#toast'), 'Hid Marker — flashed in outline (Ctrl+Z undoes)');
    assert.equal(s.server.state.visibility.Marker, false);
    await page.click(row('Marker'), { button: 'right' });
    await page.click('#ctxMenu .ctx-item[data-action="Copy as JSON"]');
    assert.equal(await page.textContent('#toast'), 'Copied JSON for Marker');
    assert.equal(await page.isVisible('#ctxMenu'), false);
    await page.screenshot({ path: join(shots, 'page-outline.png') });
  });

  test('Hide Others keeps the subtree that holds the entry', async () => {
    await reset();
    await s.page.click(row('Marker'), { button: 'right' });
    await s.page.click('#ctxMenu .ctx-item[data-action="Hide Others"]');
    assert.equal(s.server.state.visibility.Shield, false);
    assert.equal(s.server.state.visibility.Marker, true);
  });

  test('search dims non-matching rows and expands ancestors of matches', async () => {
    await reset();
    const { page } = s;
    await page.fill('#outlineSearch', '  LEAD 7 ');
    await page.waitForFunction(() => document.querySelectorAll('#outlineTree .row.dimmed').length > 0);
    const rows = await page.$$eval('#outlineTree .row', (els) => els.map((e) => [e.querySelector('.row-name').textContent, e.classList.contains('dimmed')]));
    const undimmed = rows.filter(([, d]) => !d).map(([n]) => n);
    assert.deepEqual(undimmed, ['TestChip', 'Leads', 'Lead 7']);
    await page.fill('#outlineSearch', '');
    await page.waitForFunction(() => document.querySelectorAll('#outlineTree .row.dimmed').length === 0);
  });

  test('the O key collapses the outline and the state survives a reload', async () => {
    const { page } = s;
    await page.click('#renderContainer');
    await page.keyboard.press('o');
    assert.equal(await page.evaluate(() => document.body.classList.contains('outline-collapsed')), true);
    await page.focus('#outlineSearch');
    await page.keyboard.press('o');
    assert.equal(await page.evaluate(() => document.body.classList.contains('outline-collapsed')), true, 'typing does not toggle');
    await page.reload({ waitUntil: 'domcontentloaded', timeout: 120000 });
    await waitReady(page);
    assert.equal(await page.evaluate(() => document.body.classList.contains('outline-collapsed')), true);
    await page.click('#outlineExpander');
    assert.equal(await page.evaluate(() => localStorage.getItem('narvo-step.outline.collapsed')), '0');
  });
});

describe('toolbar', () => {
  let s;
  before(async () => { s = await session(); });
  after(async () => { await s.close(); });

  test('bottom light: the B key and the button toggle it, the choice is stored and restored', async () => {
    const { page } = s;
    const state = () => s.ev('return [narvoStep.getBottomLightState(), localStorage.getItem("narvo-step.bottomLight")]');
    await page.click('#renderContainer');
    await page.keyboard.press('b');
    assert.deepEqual(await state(), [true, '1']);
    assert.equal(await page.$eval('#tbBottomLight', (b) => b.classList.contains('active')), true);
    await page.reload({ waitUntil: 'domcontentloaded', timeout: 120000 });
    await waitReady(page);
    assert.deepEqual(await state(), [true, '1']);
    await page.click('#tbBottomLight');
    assert.deepEqual(await state(), [false, '0']);
  });

  test('ground and axes buttons follow the viewer state', async () => {
    const { page } = s;
    assert.equal(await page.$eval('#tbGround', (b) => b.classList.contains('active')), false);
    await page.click('#tbGround');
    assert.equal(await page.$eval('#tbGround', (b) => b.classList.contains('active')), true);
    assert.equal(await page.$eval('#tbWorldAxes', (b) => b.classList.contains('active')), true);
    await page.click('#tbWorldAxes');
    assert.equal(await page.$eval('#tbWorldAxes', (b) => b.classList.contains('active')), false);
    assert.equal(await page.evaluate(() => window.narvoViewer.getAxesState().world), false);
  });
});

describe('model loading by drop and failures', () => {
  async function drop(page, name) {
    await page.evaluate((fileName) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([73, 83, 79])], fileName));
      window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true }));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, name);
  }

  test('a dropped STEP is uploaded and loaded; other files and refused conversions toast', async () => {
    const s = await session();
    try {
      const { page, server } = s;
      await s.ev('narvoStep.addOverlay({group: "g", meshes: []}); narvoStep.removeOverlay("g"); return 1');
      await drop(page, 'part.stl');
      assert.equal(await page.textContent('#toast'), 'Not a .step / .stp file');
      assert.equal(server.state.requests.includes('POST /api/load'), false);

      await drop(page, 'CHIP.STP');
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'CHIP.STP converted', null, { timeout: 90000 });
      assert.equal(await page.textContent('#topSource'), 'CHIP.STP');
      assert.equal(await page.textContent('#topProvenance'), 'Drop');
      assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), false);
      const r = await s.ev('return [narvoStep.listComponents().length, narvoStep.addOverlay({group: "h", meshes: []}).entryId]');
      assert.deepEqual(r, [19, -10002], 'tree rebuilt; overlay ids keep decreasing across loads');

      server.state.loadReply = { status: 500, body: { error: 'conversion service unreachable' } };
      await drop(page, 'other.step');
      await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Load failed'), null, { timeout: 90000 });
      assert.equal(await page.textContent('#toast'), 'Load failed: conversion service unreachable');
      assert.equal(await page.isHidden('#splash .splash-card'), true);
    } finally {
      await s.close();
    }
  });

  test('without a model the splash asks for a drop', async () => {
    const s = await session({ server: { glb: null, source: null, sourceType: null }, wait: false });
    try {
      await waitReady(s.page);
      assert.equal(await s.page.textContent('#splashMsg'), 'Drop a .step / .stp file onto the canvas');
      assert.equal(await s.page.textContent('#topSource'), 'No model loaded');
      assert.equal(await s.page.textContent('#topProvenance'), 'unknown');
    } finally {
      await s.close();
    }
  });

  test('an unreachable /state is reported and evaluations still work', async () => {
    const server = await startDevServer({ root: outDir, glb: null });
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      await page.route('**/state', (r) => r.abort());
      await page.goto(server.url, { waitUntil: 'domcontentloaded', timeout: 120000 });
      await waitReady(page);
      assert.equal(await page.textContent('#splashMsg'), 'Failed to fetch /state — is the server up?');
      assert.equal(await server.evalOnPage('return 40 + 2'), 42);
    } finally {
      await context.close();
      await server.close();
    }
  });

  test('a model that fails to load shows the failure', async () => {
    const s = await session({ server: { glb: Buffer.from('not a glb') }, wait: false });
    try {
      await waitReady(s.page);
      assert.equal(await s.page.textContent('#splashMsg'), 'Failed to load model — see console');
      assert.ok(s.server.state.consoleLog.some((l) => l.level === 'error' && l.text.startsWith('loadModel failed:')));
    } finally {
      await s.close();
    }
  });
});

test('boot fails with a clear message when the viewer module never arrives', async () => {
  const server = await startDevServer({ root: outDir, glb: null });
  const context = await browser.newContext();
  context.setDefaultTimeout(120000);
  const page = await context.newPage();
  try {
    await page.route('**/viewer/narvo-3d-viewer-babylon9.esm.js', (r) => r.fulfill({ contentType: 'text/javascript', body: '' }));
    await page.goto(server.url, { waitUntil: 'domcontentloaded', timeout: 120000 });
    await page.waitForFunction(() => document.getElementById('splashMsg').textContent.startsWith('Boot failed'), null, { timeout: 60000 });
    assert.equal(await page.textContent('#splashMsg'), 'Boot failed — see console: Narvo3DViewerBabylon9 module never loaded after 15s');
    assert.ok(server.state.consoleLog.some((l) => l.level === 'error' && l.text.startsWith('boot failed:')));
  } finally {
    await context.close();
    await server.close();
  }
});
