// The page at first sight, in the real page: in the home view no panel (the Outline, the
// toolbar, the validator pane, the sign-off HUD, the view-cube buttons) covers any part of the
// model's box as the screen shows it, and the box sits inside the canvas with room around it.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { repoRoot } from './support/dev-server.mjs';
import { launchBrowser } from './support/browser.mjs';
import { serveInBrowser, skipWithoutServer as skip } from './support/real-server.mjs';

const shots = join(repoRoot, 'tests/output');
const PANELS = ['#outlinePanel', '#toolbar', '#cs-pane', '#cs-signoff-hud', '.viewer-cube-buttons'];

const CASES = [
  { name: 'the example chip at 1400 × 900', args: ['view-library', join(repoRoot, 'examples/library/SN65HVD230DR')], viewport: { width: 1400, height: 900 }, shot: 'home-view-example-1400x900.png' },
  { name: 'a QFN-32 opened with view at 1280 × 720', args: ['view', join(repoRoot, 'tests/fixtures/step/QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm.step')], viewport: { width: 1280, height: 720 }, shot: 'home-view-qfn32-1280x720.png' },
];

// The home view, drawn; then the model's box corners in client pixels and the panels' rectangles.
async function homeView(page) {
  return page.evaluate(async (panels) => {
    const viewer = window.narvoViewer;
    viewer.goHome();
    const scene = viewer.getScene();
    await new Promise((ok) => scene.onAfterRenderObservable.addOnce(() => ok()));
    const B = window.narvoStep.getBabylon();
    const eng = scene.getEngine();
    const cam = scene.activeCamera;
    const meshes = scene.meshes.filter((m) => {
      let p = m.parent;
      while (p && p.name !== '__root__') p = p.parent;
      return p && m.getTotalVertices() > 0 && m.isEnabled() && m.isVisible;
    });
    const t = cam.getViewMatrix(true).multiply(cam.getProjectionMatrix(true));
    const vp = cam.viewport.toGlobal(eng.getRenderWidth(), eng.getRenderHeight());
    const r = eng.getRenderingCanvas().getBoundingClientRect();
    const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
    for (const m of meshes) {
      m.computeWorldMatrix(true);
      for (const c of m.getBoundingInfo().boundingBox.vectorsWorld) {
        const v = B.Vector3.Project(c, B.Matrix.Identity(), t, vp);
        const x = r.left + (v.x * r.width) / eng.getRenderWidth(), y = r.top + (v.y * r.height) / eng.getRenderHeight();
        box.left = Math.min(box.left, x); box.right = Math.max(box.right, x);
        box.top = Math.min(box.top, y); box.bottom = Math.max(box.bottom, y);
      }
    }
    const rects = {};
    for (const sel of panels) {
      const el = document.querySelector(sel);
      const q = el && el.getBoundingClientRect();
      if (q && q.width > 0 && q.height > 0 && getComputedStyle(el).display !== 'none') rects[sel] = { left: q.left, top: q.top, right: q.right, bottom: q.bottom };
    }
    return { box, rects, canvas: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, meshes: meshes.length };
  }, PANELS);
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

let browser;
let root;

before(async () => {
  if (skip) return;
  mkdirSync(shots, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'pf-home-'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('home view', { skip }, () => {
  for (const c of CASES) {
    test(`${c.name}: no panel covers the model, which is framed in the free area`, async () => {
      const s = await serveInBrowser(browser, c.args, { cacheDir: join(root, 'cache'), viewport: c.viewport });
      try {
        await s.page.waitForSelector('#cs-pane .cs-tab');
        await s.page.waitForSelector('#cs-signoff-hud');
        await s.page.waitForSelector('#outlineTree .row');
        const v = await homeView(s.page);
        await s.page.screenshot({ path: join(shots, c.shot) });
        assert.ok(v.meshes > 0, 'the model has meshes');
        assert.deepEqual(Object.keys(v.rects).sort(), [...PANELS].sort(), 'every panel is on the page');
        for (const [sel, r] of Object.entries(v.rects)) {
          assert.ok(!overlaps(r, v.box), `${sel} ${JSON.stringify(r)} covers the model's box ${JSON.stringify(v.box)}`);
        }
        // Inside the canvas, with a margin, and not a speck: the free area is used.
        assert.ok(v.box.top > v.canvas.top + 10 && v.box.bottom < v.canvas.bottom - 10, JSON.stringify(v));
        const freeW = v.rects['#cs-pane'].left - v.rects['#outlinePanel'].right;
        assert.ok(v.box.right - v.box.left > 0.5 * freeW || v.box.bottom - v.box.top > 0.5 * (v.canvas.bottom - v.canvas.top),
          `the model fills too little of the free area: ${JSON.stringify(v.box)}`);
      } finally {
        await s.close();
      }
    });
  }
});
