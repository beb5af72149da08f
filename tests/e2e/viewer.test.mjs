// Browser tests of the 3D viewer bundle in headless Chromium (SwiftShader WebGL).
// Expects a web build in WEB_DIST (default web/dist): node web/build.mjs web/dist
// Screenshots land in tests/output/ for a person to look at.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { startServer, webDist } from './viewer-server.mjs';

const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
// playwright-core is a dev dependency of the web package.
const { chromium } = createRequire(join(repo, 'web/package.json'))('playwright-core');
const outDir = join(repo, 'tests/output');
const BUNDLE = '/viewer/narvo-3d-viewer-babylon9.esm.js';
const LAUNCH = {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
};

let srv, browser;
const foreign = [];

async function openHarness(query = '', { width = 1200, height = 800 } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(srv.origin + '/') && !/^(data|blob):/.test(u)) foreign.push(u);
  });
  await page.goto(`${srv.origin}/dev/${query}`);
  await page.waitForFunction(() => window.viewerReady && document.querySelector('.viewer-loading.hidden'), null, { timeout: 300_000 });
  // Let the frame after the content change (shadow refresh) happen.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  return { page, errors };
}

const shot = (page, name) => page.screenshot({ path: join(outDir, name) });

before(async () => {
  assert.ok(existsSync(join(webDist(), BUNDLE)), `no viewer bundle in ${webDist()}; run: node web/build.mjs web/dist`);
  mkdirSync(outDir, { recursive: true });
  srv = await startServer();
  browser = await chromium.launch(LAUNCH);
});

after(async () => {
  await browser?.close();
  await srv?.close();
  assert.deepEqual(foreign, [], 'the viewer must not contact any other host');
});

describe('viewer with a chip model (Z up, metres)', () => {
  let page, errors;
  before(async () => ({ page, errors } = await openHarness()));
  after(() => page?.close());

  it('publishes its globals and mounts a canvas inside the container', async () => {
    const r = await page.evaluate(() => {
      const g = window.Narvo3DViewerBabylon9;
      const host = document.querySelector('#stage > .viewer-container');
      return {
        keys: Object.keys(g).sort(),
        sameNs: window.BABYLON === g.BABYLON,
        hasBuilders: typeof g.BABYLON.MeshBuilder.CreateBox === 'function',
        canvas: !!host?.querySelector('canvas'),
        overlayText: host?.querySelector('.viewer-loading-text')?.textContent,
        rightHanded: viewer.getScene().useRightHandedSystem,
        up: viewer.getCamera().upVector.asArray(),
        cameraName: viewer.getCamera().name,
      };
    });
    assert.deepEqual(r.keys, ['BABYLON', 'addLaserEtch', 'init', 'rotateYUpToZUp']);
    assert.ok(r.sameNs && r.hasBuilders && r.canvas);
    assert.equal(r.overlayText, 'Loading...');
    assert.equal(r.rightHanded, true);
    assert.deepEqual(r.up, [0, 0, 1]);
    assert.equal(r.cameraName, 'narvoCamera');
    assert.deepEqual(errors, []);
  });

  it('frames the loaded model and lights it', async () => {
    const r = await page.evaluate(() => {
      const s = viewer.getScene(), c = viewer.getCamera();
      const spot = s.getLightByName('spotLight');
      return {
        meshes: s.meshes.filter((m) => ['body', 'leads', 'pin1_mark'].includes(m.name)).length,
        radius: c.radius, target: c.target.asArray(), upper: c.upperRadiusLimit, lower: c.lowerRadiusLimit,
        spotAboveTarget: spot.position.z > c.target.z,
        casters: viewer.getShadowGenerator().getShadowMap().renderList.length,
        bottom: viewer.getBottomLightState(),
        parents: ['light', 'bottomLight', 'spotLight'].map((n) => s.getLightByName(n).parent?.name),
      };
    });
    assert.equal(r.meshes, 3);
    // The chip is ~5 x 6.5 x 1.7 mm: framed from about a centimetre away.
    assert.ok(r.radius > 0.005 && r.radius < 0.05, `radius ${r.radius}`);
    assert.ok(Math.abs(r.target[2] - 0.00085) < 1e-4, `target ${r.target}`);
    assert.ok(Math.abs(r.upper - r.radius / 0.3) < 1e-9);
    assert.ok(r.lower > 0 && r.lower < r.radius);
    assert.ok(r.spotAboveTarget);
    assert.equal(r.casters, 3);
    assert.equal(r.bottom, false, 'bottom light starts off');
    assert.deepEqual(r.parents, ['ViewerRoot', 'ViewerRoot', 'ViewerRoot']);
    await shot(page, 'viewer-initial.png');
  });

  it('splits model URLs into base, file and loader extension', async () => {
    const cases = [
      ['model.glb?cb=123', { base: '', file: 'model.glb?cb=123', ext: '.glb' }],
      ['api/model', { base: 'api/', file: 'model', ext: '.glb' }],
      ['/a/b/Part.STL#x', { base: '/a/b/', file: 'Part.STL#x', ext: '.stl' }],
      ['x.gltf?v=a/b', { base: '', file: 'x.gltf?v=a/b', ext: '.gltf' }],
      ['dir.obj/thing', { base: 'dir.obj/', file: 'thing', ext: '.glb' }],
    ];
    const got = await page.evaluate(async ([bundle, urls]) => {
      const { splitModelUrl } = await import(bundle);
      return urls.map((u) => splitModelUrl(u));
    }, [BUNDLE, cases.map((c) => c[0])]);
    cases.forEach(([url, want], i) => assert.deepEqual(got[i], want, url));
  });

  it('loads a GLB with a query string and one from an extensionless URL', async () => {
    for (const url of ['/fixtures/glb/soic8.glb?cb=123', '/api/model']) {
      const n = await page.evaluate(async (u) => {
        viewer.clearScene();
        await viewer.loadModel(u);
        return viewer.getScene().meshes.filter((m) => m.name === 'body').length;
      }, url);
      assert.equal(n, 1, url);
    }
  });

  it('rejects loadModel for a missing file', async () => {
    const msg = await page.evaluate(() => viewer.loadModel('/fixtures/glb/missing.glb').then(() => 'resolved', (e) => 'rejected: ' + (e?.message || e)));
    assert.match(msg, /^rejected/);
  });

  it('leaves the camera alone when there is nothing to frame', async () => {
    const r = await page.evaluate(() => {
      const c = viewer.getCamera(), B = window.BABYLON, s = viewer.getScene();
      const snap = () => [c.radius, ...c.target.asArray(), c.upperRadiusLimit];
      const before = snap();
      const roots = s.meshes.filter((m) => m.name === '__root__');
      for (const r of roots) r.setEnabled(false);
      viewer.frameModel();
      const emptyVisible = snap();
      const flat = new B.Mesh('degenerate', s);
      new B.VertexData().applyToMesh(flat);
      Object.assign(flat, {});
      const vd = new B.VertexData();
      vd.positions = [0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1];
      vd.indices = [0, 1, 2];
      vd.applyToMesh(flat);
      viewer.addContentRoot(flat);
      viewer.frameModel();
      const zeroSize = snap();
      viewer.removeContentRoot(flat);
      flat.dispose();
      for (const r of roots) r.setEnabled(true);
      return { before, emptyVisible, zeroSize };
    });
    assert.deepEqual(r.emptyVisible, r.before);
    assert.deepEqual(r.zeroSize, r.before);
  });

  it('goHome brings back the top-front-right view of the whole model after a pan', async () => {
    // The fitted radius depends on the direction the box is seen from: the home view's own.
    const box = await page.evaluate(() => {
      viewer.goHome();
      const c = viewer.getCamera();
      return { radius: c.radius, target: c.target.asArray() };
    });
    // Right-drag pans.
    await page.mouse.move(600, 400);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(420, 300, { steps: 5 });
    await page.mouse.up({ button: 'right' });
    const panned = await page.evaluate(() => viewer.getCamera().target.asArray());
    assert.ok(Math.hypot(...panned.map((v, i) => v - box.target[i])) > 1e-4, 'right drag moved the target');
    const r = await page.evaluate(() => {
      viewer.goHome();
      const c = viewer.getCamera();
      c.getViewMatrix(true);
      const dir = c.position.subtract(c.target).normalize().asArray();
      return { dir, target: c.target.asArray(), radius: c.radius, beta: c.beta };
    });
    assert.ok(r.dir[0] > 0.4 && r.dir[1] < -0.4 && r.dir[2] > 0.4, `camera sits top-front-right: ${r.dir}`);
    assert.ok(Math.abs(r.beta - Math.acos(1 / Math.sqrt(3))) < 1e-9);
    assert.ok(Math.hypot(...r.target.map((v, i) => v - box.target[i])) < 1e-9, 'target back on the model centre');
    assert.ok(Math.abs(r.radius - box.radius) / box.radius < 1e-6);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    await shot(page, 'viewer-home.png');
  });

  it('switches lights, axes and projection', async () => {
    const r = await page.evaluate(() => {
      const out = {};
      viewer.setBottomLight(true);
      out.bottomOn = [viewer.getBottomLightState(), viewer.getScene().getLightByName('bottomLight').intensity];
      viewer.setBottomLight(false);
      out.bottomOff = viewer.getBottomLightState();
      out.axes0 = viewer.getAxesState();
      out.worldToggle = viewer.toggleAxes('world');
      out.localOn = viewer.toggleAxes('mesh-local', true);
      out.axes1 = viewer.getAxesState();
      out.localToggle = viewer.toggleAxes('mesh-local');
      viewer.toggleAxes('world', true);
      out.ortho = viewer.setProjectionMode(true);
      out.stored = localStorage.getItem('narvo_camera_mode');
      out.persp = viewer.setProjectionMode(false);
      out.stored2 = localStorage.getItem('narvo_camera_mode');
      return out;
    });
    assert.deepEqual(r.bottomOn, [true, 0.6]);
    assert.equal(r.bottomOff, false);
    assert.deepEqual(r.axes0, { world: true, meshLocal: false });
    assert.equal(r.worldToggle, false);
    assert.equal(r.localOn, true);
    assert.deepEqual(r.axes1, { world: false, meshLocal: true });
    assert.equal(r.localToggle, false);
    assert.equal(r.ortho, 'orthographic');
    assert.equal(r.stored, 'orthographic');
    assert.equal(r.persp, 'perspective');
    assert.equal(r.stored2, 'perspective');
  });

  it('turns the camera from the view cube, the change_view event and the view-mode menu', async () => {
    // TOP face: the cube sits in the top-right 15 % of the canvas.
    await page.evaluate(() => viewer.goHome());
    const pos = await page.evaluate(() => viewer.getViewCube().faceCenter('TOP'));
    await page.mouse.click(pos.x, pos.y);
    await page.waitForFunction(() => Math.abs(viewer.getCamera().beta) < 1e-6, null, { timeout: 20_000 });
    // Seen from the top, +x runs to the right and +y up the screen.
    const axes = await page.evaluate(() => {
      const B = window.BABYLON, inv = B.Matrix.Invert(viewer.getCamera().getViewMatrix(true));
      return [B.Vector3.TransformNormal(new B.Vector3(1, 0, 0), inv).asArray(), B.Vector3.TransformNormal(new B.Vector3(0, 1, 0), inv).asArray()];
    });
    assert.ok(axes[0][0] > 0.99 && axes[1][1] > 0.99, `top view screen right ${axes[0]}, up ${axes[1]}`);

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('camera:change_view', { detail: { orientation: 'top_back_left' } })));
    await page.waitForFunction(() => Math.abs(viewer.getCamera().beta - Math.acos(1 / Math.sqrt(3))) < 1e-6, null, { timeout: 20_000 });
    const dir = await page.evaluate(() => {
      const c = viewer.getCamera();
      c.getViewMatrix(true);
      return c.position.subtract(c.target).normalize().asArray();
    });
    assert.ok(dir[0] < -0.4 && dir[1] > 0.4 && dir[2] > 0.4, `top_back_left: ${dir}`);

    const button = page.locator('.viewer-cube-button[title="View Mode"]');
    await button.click();
    const items = await page.locator('.viewer-view-menu-item').allTextContents();
    assert.deepEqual(items, ['✓Perspective', 'Orthographic']);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.viewer-view-menu').count(), 0);
    await button.click();
    await page.locator('.viewer-view-menu-item', { hasText: 'Orthographic' }).click();
    assert.equal(await page.evaluate(() => viewer.getProjectionMode()), 'orthographic');
    await page.evaluate(() => viewer.setProjectionMode(false));
    for (const title of ['Home', 'Fit All', 'View Mode']) assert.equal(await page.locator(`.viewer-cube-button[title="${title}"]`).count(), 1);
  });

  it('fetches only the first-frame modules before the model shows, then completes the namespace', async () => {
    const fresh = await browser.newPage({ viewport: { width: 800, height: 600 } });
    // The default buffer keeps 250 entries; the whole namespace is several hundred files.
    await fresh.addInitScript(() => performance.setResourceTimingBufferSize(10000));
    await fresh.goto(`${srv.origin}/dev/`);
    await fresh.waitForFunction(() => performance.getEntriesByName('narvo-model-shown').length > 0, null, { timeout: 300_000 });
    const beforeReady = await fresh.evaluate(() => {
      const shown = performance.getEntriesByName('narvo-model-shown')[0].startTime;
      return performance.getEntriesByType('resource').filter((e) => e.startTime < shown && /\.js$/.test(e.name))
        .reduce((n, e) => n + e.decodedBodySize, 0);
    });
    const r = await fresh.evaluate(async (bundle) => {
      const mod = await import(bundle);
      const ns = await mod.completeNamespace();
      const scene = viewer.getScene();
      // A class from the later part must work with the first frame's scene and meshes.
      const glow = new ns.GlowLayer('probe', scene);
      const glowOk = glow.getClassName() === 'GlowLayer';
      glow.dispose();
      return { same: ns === window.BABYLON, csg2: typeof ns.CSG2, glowOk, meshes: scene.meshes.every((m) => m instanceof ns.AbstractMesh) };
    }, BUNDLE);
    await fresh.close();
    assert.deepEqual(r, { same: true, csg2: 'function', glowOk: true, meshes: true });
    // The whole namespace is tens of megabytes; the first frame needs a small share.
    const dir = join(webDist(), 'viewer');
    const total = readdirSync(dir).filter((f) => f.endsWith('.js')).reduce((n, f) => n + statSync(join(dir, f)).size, 0);
    assert.ok(beforeReady < total / 5, `${beforeReady} of ${total} bytes of script fetched before the model showed`);
  });

  it('opens the inspector from the bundle on first use only', async () => {
    const before = await page.evaluate(() => ({
      style: !!document.getElementById('__narvo_kill_teaching_popovers__'),
      container: !!document.getElementById('babylon-inspector-container'),
    }));
    assert.deepEqual(before, { style: false, container: false });
    await page.evaluate(() => viewer.showDebugLayer());
    await page.waitForSelector('#babylon-inspector-container', { timeout: 60_000 });
    assert.equal(await page.evaluate(() => !!document.getElementById('__narvo_kill_teaching_popovers__')), true);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 1500)));
    await shot(page, 'viewer-inspector.png');
    await page.evaluate(() => viewer.hideDebugLayer());
    await page.waitForFunction(() => !document.getElementById('babylon-inspector-container'), null, { timeout: 20_000 });
    assert.deepEqual(errors, []);
  });

  it('destroy unmounts the component and a new init works', async () => {
    const r = await page.evaluate(() => {
      const stage = document.getElementById('stage');
      viewer.destroy();
      const gone = !stage.querySelector('.viewer-container');
      const v2 = window.Narvo3DViewerBabylon9.init(stage, { showViewCube: false });
      const ok = !!stage.querySelector('.viewer-container canvas') && v2.getProjectionMode() === 'perspective';
      const buttons = getComputedStyle(stage.querySelector('.viewer-cube-buttons')).display;
      v2.destroy();
      return { gone, ok, buttons };
    });
    assert.deepEqual(r, { gone: true, ok: true, buttons: 'none' });
  });
});

describe('viewer options', () => {
  it('starts orthographic with a shadow ground under the model', async () => {
    const { page, errors } = await openHarness('?ortho=1&ground=1');
    try {
      const r = await page.evaluate(() => {
        const s = viewer.getScene(), c = viewer.getCamera();
        const g = s.getMeshByName('shadowGround');
        const body = s.getMeshByName('body');
        return {
          mode: viewer.getProjectionMode(),
          orthoTop: c.orthoTop, radius: c.radius,
          groundZ: g?.position.z, groundRecv: g?.receiveShadows,
          bodyMinZ: body.getBoundingInfo().boundingBox.minimumWorld.z,
        };
      });
      assert.equal(r.mode, 'orthographic');
      assert.ok(Math.abs(r.orthoTop - r.radius / 2) < 1e-12);
      assert.equal(r.groundRecv, true);
      assert.ok(Math.abs(r.groundZ - 0) < 1e-9, `ground at the model's lowest z: ${r.groundZ}`);
      await shot(page, 'viewer-ortho-ground.png');
      const off = await page.evaluate(() => {
        viewer.setGroundVisible(false);
        return !!viewer.getScene().getMeshByName('shadowGround');
      });
      assert.equal(off, false);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it('builds a Y-up scene when zUp is false', async () => {
    const { page } = await openHarness('?yup=1&none=1');
    try {
      const r = await page.evaluate(() => ({
        rh: viewer.getScene().useRightHandedSystem,
        up: viewer.getCamera().upVector.asArray(),
        light: viewer.getScene().getLightByName('light').direction.asArray(),
      }));
      assert.deepEqual(r, { rh: false, up: [0, 1, 0], light: [0, 1, 0] });
    } finally {
      await page.close();
    }
  });
});
