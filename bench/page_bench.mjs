// The viewer page measured side by side with a bare Babylon.js page (bench/bare) that loads
// the same GLB in the same headless Chromium: navigation → first completed frame with the
// model, navigation → the Outline's rows on screen, frames per second while orbiting for 3 s,
// and the JavaScript fetched before the first frame. Rounds are interleaved (ours, bare, bare, ours, …) so that a busy machine
// slows both alike; the ratios are what the goals are about. Prints tables; not a test.
// Usage: node bench/page_bench.mjs <build-dir>
//   PAGE_BENCH_ROUNDS (default 5), PAGE_BENCH_FIXTURES (comma-separated STEP names)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join, resolve, extname } from 'node:path';
import { tmpdir, loadavg, cpus } from 'node:os';
import { launchBrowser } from '../tests/e2e/support/browser.mjs';

const build = resolve(process.argv[2] || 'build-bench');
const bin = join(build, 'narvo-pinforge');
const fixtureDir = resolve('tests/fixtures/step');
const rounds = Math.max(1, Number(process.env.PAGE_BENCH_ROUNDS) || 5);
const fixtures = (process.env.PAGE_BENCH_FIXTURES || 'SOIC-8_3.9x4.9mm_P1.27mm.step,BGA-64_9.0x9.0mm_Layout10x10_P0.8mm.step')
  .split(',').map((s) => s.trim()).filter(Boolean);
const cache = mkdtempSync(join(tmpdir(), 'pf-page-bench-'));
const ORBIT_MS = 3000;
const GOALS = { firstFrameRatio: 1.5, rowsRatio: 2, orbitRatio: 0.5, jsKb: 1.5 * 1024 };

// The bare page is bundled from the same packages the viewer uses.
async function buildBarePage() {
  const require = createRequire(resolve('web/package.json'));
  const { build: esbuild } = require('esbuild');
  const out = mkdtempSync(join(tmpdir(), 'pf-bare-page-'));
  await esbuild({
    entryPoints: [resolve('bench/bare/main.js')], bundle: true, minify: true, format: 'esm', target: 'es2022',
    outfile: join(out, 'main.js'), logLevel: 'warning', legalComments: 'none',
    nodePaths: [resolve('web/node_modules')],
  });
  return { dir: out, html: readFileSync(resolve('bench/bare/index.html')), js: readFileSync(join(out, 'main.js')) };
}

function serveBare(bare, glb) {
  const files = { '/': [bare.html, 'text/html'], '/index.html': [bare.html, 'text/html'], '/main.js': [bare.js, 'text/javascript'], '/model.glb': [glb, 'model/gltf-binary'] };
  const server = createServer((req, res) => {
    const f = files[new URL(req.url, 'http://x').pathname];
    if (!f) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': f[1], 'Cache-Control': 'no-store' }).end(f[0]);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

async function serveOurs(step, port) {
  const child = spawn(bin, ['view', step, '--no-open', '--port', String(port)], {
    env: { ...process.env, NARVO_STEP_CACHE: cache }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  await new Promise((ok, fail) => {
    let text = '';
    child.stderr.on('data', (d) => { text += d; if (text.includes('listening on')) ok(); });
    child.on('exit', () => fail(new Error(`server ended: ${text}`)));
  });
  return child;
}

// One page load: the mark's time, the scripts fetched before it, then 3 s of orbit.
async function measure(browser, url, mark, sceneExpr) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  // The default buffer keeps 250 entries; the complete viewer is several hundred files.
  await page.addInitScript(() => {
    performance.setResourceTimingBufferSize(10000);
    // The Outline's first row on screen: seen at the first animation frame that has it.
    const tick = () => {
      if (document.querySelector('#outlineTree .row')) performance.mark('bench-outline-rows');
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await page.goto(url, { timeout: 300000 });
  await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, mark, { timeout: 300000 });
  const t = await page.evaluate((m) => {
    const shown = performance.getEntriesByName(m)[0].startTime;
    const scripts = performance.getEntriesByType('resource')
      .filter((r) => r.startTime < shown && /\.m?js(\?|$)/.test(new URL(r.name).pathname));
    const inline = [...document.scripts].reduce((n, s) => n + (s.src ? 0 : s.text.length), 0);
    const at = (name) => Math.round(performance.getEntriesByName(name)[0]?.startTime ?? NaN);
    return {
      shownMs: shown,
      jsBytes: scripts.reduce((n, r) => n + r.decodedBodySize, 0) + inline,
      jsFiles: scripts.length,
      moduleMs: at('narvo-viewer-module'),
      initMs: at('narvo-viewer-init'),
      contactsMs: performance.getEntriesByName('narvo-contacts')[0]?.duration ?? NaN,
    };
  }, mark);
  if (mark === 'narvo-model-shown') {
    await page.waitForFunction(() => performance.getEntriesByName('bench-outline-rows').length > 0, null, { timeout: 300000 });
    t.rowsMs = await page.evaluate(() => performance.getEntriesByName('bench-outline-rows')[0].startTime);
  }
  // Orbit once the page has settled, as a user would: what runs after the first frame
  // (the Outline, the rest of the Babylon namespace, the overlay) has finished, which shows
  // as a second without a long task on the main thread.
  await page.evaluate(async () => {
    const end = performance.now() + 30000;
    let quietSince = performance.now();
    while (performance.now() < end && performance.now() - quietSince < 1000) {
      const t = performance.now();
      await new Promise((r) => setTimeout(r, 50));
      if (performance.now() - t > 150) quietSince = performance.now();
    }
  });
  // Orbit as a user's drag does: the camera turns a little before every frame. Frames are
  // counted as the scene renders them; the last pixel read waits for the GPU to catch up.
  t.fps = await page.evaluate(async ({ expr, ms }) => {
    const { scene, camera } = new Function(`return (${expr});`)();
    let frames = 0;
    const log = [];
    let last = performance.now();
    const obs = scene.onAfterRenderObservable.add(() => {
      frames++;
      log.push(Math.round(performance.now() - last) + (scene.activeCamera?._postProcesses?.length ? '*' : ''));
      last = performance.now();
    });
    const start = performance.now();
    await new Promise((done) => {
      const tick = () => {
        camera.alpha += 0.02;
        if (performance.now() - start < ms) requestAnimationFrame(tick); else done();
      };
      requestAnimationFrame(tick);
    });
    const gl = scene.getEngine()._gl;
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    scene.onAfterRenderObservable.remove(obs);
    window.__benchFrames = log.join(' ');
    return frames / ((performance.now() - start) / 1000);
  }, { expr: sceneExpr, ms: ORBIT_MS });
  if (process.env.PAGE_BENCH_DEBUG) console.log(mark, t.fps.toFixed(2), await page.evaluate(() => window.__benchFrames));
  await context.close();
  return t;
}

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const load0 = loadavg()[0];
const bare = await buildBarePage();
const browser = await launchBrowser();
const summary = [];
const detail = [];
let port = 18950;
for (const name of fixtures) {
  const step = join(fixtureDir, name);
  if (!existsSync(step)) { console.log(`skipped ${name}: not in tests/fixtures/step`); continue; }
  const ours = await serveOurs(step, ++port);
  const ourUrl = `http://127.0.0.1:${port}/`;
  const glb = Buffer.from(await (await fetch(ourUrl + 'model.glb')).arrayBuffer());
  const bareServer = await serveBare(bare, glb);
  const bareUrl = `http://127.0.0.1:${bareServer.address().port}/`;
  const runs = { ours: [], bare: [] };
  const runOurs = async () => runs.ours.push(await measure(browser, ourUrl, 'narvo-model-shown', '{ scene: window.narvoViewer.getScene(), camera: window.narvoViewer.getCamera() }'));
  const runBare = async () => runs.bare.push(await measure(browser, bareUrl, 'bare-model-shown', 'window.bare'));
  for (let r = 0; r < rounds; r++) {
    // Alternate which page goes first so neither always starts on a warmer machine.
    if (r % 2 === 0) { await runOurs(); await runBare(); } else { await runBare(); await runOurs(); }
  }
  const med = (side, key) => median(runs[side].map((x) => x[key]));
  const shownOurs = med('ours', 'shownMs'), shownBare = med('bare', 'shownMs');
  const fpsOurs = med('ours', 'fps'), fpsBare = med('bare', 'fps');
  const jsKb = med('ours', 'jsBytes') / 1024;
  summary.push({
    fixture: name.replace(/\.step$/, ''),
    first_frame_ms: Math.round(shownOurs),
    bare_first_frame_ms: Math.round(shownBare),
    first_frame_ratio: +(shownOurs / shownBare).toFixed(2),
    outline_rows_ms: Math.round(med('ours', 'rowsMs')),
    rows_ratio: +(med('ours', 'rowsMs') / shownBare).toFixed(2),
    orbit_fps: +fpsOurs.toFixed(1),
    bare_orbit_fps: +fpsBare.toFixed(1),
    orbit_ratio: +(fpsOurs / fpsBare).toFixed(2),
    js_kb: Math.round(jsKb),
    bare_js_kb: Math.round(med('bare', 'jsBytes') / 1024),
  });
  detail.push({
    fixture: name.replace(/\.step$/, ''),
    first_frame_ms_all: runs.ours.map((x) => Math.round(x.shownMs)).join(' '),
    rows_ms_all: runs.ours.map((x) => Math.round(x.rowsMs)).join(' '),
    bare_all: runs.bare.map((x) => Math.round(x.shownMs)).join(' '),
    fps_all: runs.ours.map((x) => x.fps.toFixed(1)).join(' '),
    bare_fps_all: runs.bare.map((x) => x.fps.toFixed(1)).join(' '),
    viewer_module_ms: Math.round(med('ours', 'moduleMs')),
    engine_ready_ms: Math.round(med('ours', 'initMs')),
    js_files: med('ours', 'jsFiles'),
    contacts_ms: +med('ours', 'contactsMs').toFixed(1),
  });
  bareServer.close();
  ours.kill('SIGINT');
}
await browser.close();
console.log(`viewer page against a bare Babylon.js page, ${rounds} interleaved rounds per fixture, medians`);
console.table(summary);
console.table(detail);
const bad = [];
for (const s of summary) {
  if (!(s.first_frame_ratio <= GOALS.firstFrameRatio)) bad.push(`${s.fixture}: first frame ${s.first_frame_ratio}× the bare page (goal ≤ ${GOALS.firstFrameRatio}×)`);
  if (!(s.rows_ratio <= GOALS.rowsRatio)) bad.push(`${s.fixture}: Outline rows at ${s.rows_ratio}× the bare page's first frame (goal ≤ ${GOALS.rowsRatio}×)`);
  if (!(s.orbit_ratio >= GOALS.orbitRatio)) bad.push(`${s.fixture}: orbit ${s.orbit_ratio}× the bare page's fps (goal ≥ ${GOALS.orbitRatio}×)`);
  if (!(s.js_kb <= GOALS.jsKb)) bad.push(`${s.fixture}: ${s.js_kb} KB of JavaScript before the first frame (goal ≤ ${GOALS.jsKb} KB)`);
}
console.log(`goals: first frame ≤ ${GOALS.firstFrameRatio}× the bare page, Outline rows ≤ ${GOALS.rowsRatio}× its first frame, orbit ≥ ${GOALS.orbitRatio}× its fps, ≤ 1.5 MB JavaScript before the first frame: ${bad.length ? 'MISSED' : 'met'}`);
for (const b of bad) console.log('  missed: ' + b);
console.log(`machine: ${cpus().length} cores, load average ${load0.toFixed(2)} at start, ${loadavg()[0].toFixed(2)} at end`);
console.log('first frame: navigation → first completed frame with the model (the frame is rendered, the next');
console.log('animation frame has come and a pixel has been read back). orbit: frames rendered per second while');
console.log('the camera turns 0.02 rad per animation frame for 3 s, once the page has settled.');
console.log('outline rows: navigation → the first animation frame with a row in the Outline (the rows come after');
console.log('the first frame; the environment, the lights, the shadows and the axes come after the rows).');
console.log('Where a goal is missed, measure where the time goes with bench/page_trace.mjs (a DevTools trace:');
console.log('--load from navigation to the first frame, or 3 s of orbit once settled), then compare with --bare.');
console.log('Measured on a 2-core machine with software WebGL (SwiftShader):');
console.log('- first frame: the viewer module and the glTF loader come in a few dozen files (Babylon\'s dynamic');
console.log('  imports are grouped at build time, web/lazy-groups.mjs); the first frame compiles the glTF PBR');
console.log('  program with one light and no environment, as the bare page does. Before that, the page waits for');
console.log('  its first program link: synchronous calls into a GPU process that is busy compositing');
console.log('  (SkiaOutputSurfaceImplOnGpu::SwapBuffers), longer on the page than on the bare canvas. The WebGL');
console.log('  context is made by the page\'s last inline script, while the modules download, not by the engine');
console.log('  once they have run, where it waited behind the page\'s first composites (CommandBufferProxyImpl::');
console.log('  Initialize). The splash spinner does not spin while the page boots: each of its frames was a');
console.log('  whole-page composite.');
console.log('- orbit: the viewer draws the model\'s faces merged per material (a QFN-32: 9 draws where the bare page');
console.log('  makes 206, web/viewer/batching.js), and its render call takes about 7 ms a frame against the bare page\'s');
console.log('  tens. Most of a frame is the GPU process rasterising it in SwiftShader (SkiaOutputSurfaceImplOnGpu::');
console.log('  SwapBuffers): the fragment shading of the lit, shadowed look, which a slow renderer lowers while moving.');
console.log('contacts_ms: material grouping and the contact rows built from the GLB\'s detection at model');
console.log('load (goal: under 50 ms for a 764-face LQFP-48).');
