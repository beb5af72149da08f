// Page figures per fixture STEP, in headless Chromium with SwiftShader:
// navigation → model shown ("Ready"), frames per second while orbiting, and
// the JavaScript bytes fetched before the first frame. Prints a table; not a test.
// Usage: node bench/page_bench.mjs <build-dir>
import { spawn } from 'node:child_process';
import { readdirSync, mkdtempSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { tmpdir } from 'node:os';
import { launchBrowser } from '../tests/e2e/support/browser.mjs';

const build = resolve(process.argv[2] || 'build-bench');
const bin = join(build, 'narvo-pinforge');
const fixtures = resolve('tests/fixtures/step');
const cache = mkdtempSync(join(tmpdir(), 'pf-page-bench-'));

async function serve(step, port) {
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

const browser = await launchBrowser();
const rows = [];
let port = 18950;
for (const name of readdirSync(fixtures).filter((f) => f.endsWith('.step')).sort()) {
  const server = await serve(join(fixtures, name), ++port);
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  // The default buffer keeps 250 entries; the complete viewer is several hundred files.
  await page.addInitScript(() => performance.setResourceTimingBufferSize(10000));
  const t0 = Date.now();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => performance.getEntriesByName('narvo-model-shown').length > 0, null, { timeout: 300000 });
  // Both figures come from the page's own timeline: the mark is set after the first frame
  // that holds the model, and only scripts whose fetch started before it are counted.
  const { shownMs, jsBytes, jsFiles, moduleMs, initMs, contactsMs } = await page.evaluate(() => {
    const shown = performance.getEntriesByName('narvo-model-shown')[0].startTime;
    const scripts = performance
      .getEntriesByType('resource')
      .filter((r) => r.startTime < shown && /\.m?js(\?|$)/.test(new URL(r.name).pathname));
    const mark = (name) => Math.round(performance.getEntriesByName(name)[0]?.startTime ?? NaN);
    return {
      shownMs: shown,
      jsBytes: scripts.reduce((n, r) => n + r.decodedBodySize, 0),
      jsFiles: scripts.length,
      moduleMs: mark('narvo-viewer-module'),
      initMs: mark('narvo-viewer-init'),
      contactsMs: performance.getEntriesByName('narvo-contacts')[0]?.duration ?? NaN,
    };
  });
  const inlineBytes = await page.evaluate(() => [...document.scripts].reduce((n, s) => n + (s.src ? 0 : s.text.length), 0));
  const wallMs = Date.now() - t0;
  const fps = await page.evaluate(async () => {
    const cam = window.narvoViewer?.getCamera?.() || window.BABYLON?.EngineStore?.LastCreatedScene?.activeCamera;
    let frames = 0;
    const start = performance.now();
    await new Promise((done) => {
      const tick = () => {
        if (cam) cam.alpha += 0.02;
        frames++;
        if (performance.now() - start < 3000) requestAnimationFrame(tick); else done();
      };
      requestAnimationFrame(tick);
    });
    return frames / ((performance.now() - start) / 1000);
  });
  rows.push({
    fixture: name,
    viewer_module_ms: moduleMs,
    engine_ready_ms: initMs,
    shown_ms: Math.round(shownMs),
    wall_ms: wallMs,
    orbit_fps: fps.toFixed(1),
    contacts_ms: contactsMs.toFixed(1),
    js_kb_before_first_frame: Math.round((jsBytes + inlineBytes) / 1024),
    js_files_before_first_frame: jsFiles,
  });
  await context.close();
  server.kill('SIGINT');
}
await browser.close();
console.table(rows);
console.log('goal: model shown within 2000 ms of navigation for every fixture');
console.log('viewer_module_ms: viewer module evaluated; engine_ready_ms: WebGL engine, scene and stage built;');
console.log('shown_ms: first frame drawn with the model. Under SwiftShader most of the time after the module');
console.log('is software WebGL: context creation and one blocking shader link per material kind.');
console.log('contacts_ms: material grouping and contact discovery in the page, run at every model load');
console.log('(goal: under 50 ms for a 764-face LQFP-48; bench/contacts_bench.mjs shows how it grows).');
