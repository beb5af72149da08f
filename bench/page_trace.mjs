// Where an orbit's frames go: the viewer page (`view <step>`) or the bare Babylon.js page in
// headless Chromium, a DevTools performance trace of 3 s of orbit taken once the page has
// settled, and the top costs per frame: trace events by self time on the page's main thread
// and on the GPU process's threads, and JavaScript functions by sampled self time. With
// --load, the trace runs from navigation to the first frame with the model instead.
// Usage: node bench/page_trace.mjs <build-dir> [step file] [--bare] [--load] [--out trace.json]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { tmpdir } from 'node:os';
import { launchBrowser } from '../tests/e2e/support/browser.mjs';

const args = process.argv.slice(2);
const flag = (name) => args.includes(name);
const valueOf = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : null);
const positional = args.filter((a, i) => !a.startsWith('--') && !(i > 0 && args[i - 1] === '--out'));
const build = resolve(positional[0] || 'build-bench');
const step = resolve(positional[1] || 'tests/fixtures/step/QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm.step');
const bare = flag('--bare');
const loadOnly = flag('--load');
const out = valueOf('--out');
const ORBIT_MS = 3000;
const TOP = 5;
const CATEGORIES = [
  'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
  'v8.execute', 'disabled-by-default-v8.cpu_profiler', 'blink', 'blink.user_timing', 'gpu', 'cc', 'viz', 'toplevel',
].join(',');

async function serveOurs(port) {
  const child = spawn(join(build, 'narvo-pinforge'), ['view', step, '--no-open', '--port', String(port)], {
    env: { ...process.env, NARVO_STEP_CACHE: mkdtempSync(join(tmpdir(), 'pf-trace-')) }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  await new Promise((ok, fail) => {
    let text = '';
    child.stderr.on('data', (d) => { text += d; if (text.includes('listening on')) ok(); });
    child.on('exit', () => fail(new Error(`server ended: ${text}`)));
  });
  return child;
}

async function serveBare(glb) {
  const require = createRequire(resolve('web/package.json'));
  const { build: esbuild } = require('esbuild');
  const dir = mkdtempSync(join(tmpdir(), 'pf-bare-trace-'));
  await esbuild({
    entryPoints: [resolve('bench/bare/main.js')], bundle: true, minify: true, format: 'esm', target: 'es2022',
    outfile: join(dir, 'main.js'), logLevel: 'warning', legalComments: 'none', nodePaths: [resolve('web/node_modules')],
  });
  const files = {
    '/': [readFileSync(resolve('bench/bare/index.html')), 'text/html'],
    '/main.js': [readFileSync(join(dir, 'main.js')), 'text/javascript'],
    '/model.glb': [glb, 'model/gltf-binary'],
  };
  const server = createServer((req, res) => {
    const f = files[new URL(req.url, 'http://x').pathname];
    if (!f) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': f[1] }).end(f[0]);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return server;
}

// Self time per event name on each thread: complete events nest by time on their thread.
function selfTimes(events, keep) {
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !keep(e)) continue;
    const k = `${e.pid}:${e.tid}`;
    if (!byThread.has(k)) byThread.set(k, []);
    byThread.get(k).push(e);
  }
  const totals = new Map();
  for (const list of byThread.values()) {
    list.sort((a, b) => a.ts - b.ts || (b.dur || 0) - (a.dur || 0));
    const stack = [];
    const add = (e, self) => {
      const name = e.name + (e.args?.data?.functionName ? ` ${e.args.data.functionName}` : '');
      totals.set(name, (totals.get(name) || 0) + self);
    };
    const close = (until) => {
      while (stack.length && stack[stack.length - 1].end <= until) {
        const top = stack.pop();
        add(top.e, top.dur - top.child);
        if (stack.length) stack[stack.length - 1].child += top.dur;
      }
    };
    for (const e of list) {
      close(e.ts);
      stack.push({ e, end: e.ts + (e.dur || 0), dur: e.dur || 0, child: 0 });
    }
    close(Infinity);
  }
  return totals;
}

// Sampled self time per JavaScript function from the CPU profile chunks of one thread.
function profileSelfTimes(events, pid, tid) {
  const nodes = new Map();
  const totals = new Map();
  for (const e of events) {
    if (e.name !== 'ProfileChunk' || e.pid !== pid) continue;
    const d = e.args?.data?.cpuProfile;
    if (!d) continue;
    for (const n of d.nodes || []) nodes.set(n.id, n.callFrame);
    const deltas = e.args.data.timeDeltas || [];
    (d.samples || []).forEach((id, i) => {
      const f = nodes.get(id);
      const name = f ? `${f.functionName || '(anonymous)'} ${(f.url || '').split('/').pop()}:${f.lineNumber ?? ''}` : `node ${id}`;
      totals.set(name, (totals.get(name) || 0) + Math.max(0, deltas[i] || 0));
    });
  }
  return totals;
}

function top(totals, frames, n = TOP) {
  return [...totals].sort((a, b) => b[1] - a[1]).slice(0, n)
    .map(([name, us]) => ({ cost: name.slice(0, 90), ms_per_frame: +(us / 1000 / frames).toFixed(2), total_ms: Math.round(us / 1000) }));
}

const browser = await launchBrowser();
const port = 19500 + Math.floor(Math.random() * 400);
const server = await serveOurs(port);
let bareServer = null;
let url = `http://127.0.0.1:${port}/`;
if (bare) {
  const glb = Buffer.from(await (await fetch(url + 'model.glb')).arrayBuffer());
  bareServer = await serveBare(glb);
  url = `http://127.0.0.1:${bareServer.address().port}/`;
}
const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
const page = await context.newPage();
const cdp = await context.newCDPSession(page);
const chunks = [];
cdp.on('Tracing.dataCollected', (d) => chunks.push(...d.value));
const done = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
const shownMark = bare ? 'bare-model-shown' : 'narvo-model-shown';
if (loadOnly) {
  await cdp.send('Tracing.start', { categories: CATEGORIES, transferMode: 'ReportEvents' });
  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 300000 });
  await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, shownMark, { timeout: 300000 });
  const marks = await page.evaluate(() => performance.getEntriesByType('mark').map((m) => `${m.name} ${Math.round(m.startTime)} ms`));
  await cdp.send('Tracing.end');
  await done;
  if (out) writeFileSync(out, JSON.stringify({ traceEvents: chunks }));
  report(marks.join(', '), 1);
  await browser.close();
  server.kill('SIGINT');
  bareServer?.close();
  process.exit(0);
}
await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 300000 });
await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, bare ? 'bare-model-shown' : 'narvo-model-shown', { timeout: 300000 });
// Settled: the viewer's namespace complete, then 1.5 s without a long task.
if (!bare) await page.waitForFunction(() => window.BABYLON && 'Animation' in window.BABYLON, null, { timeout: 120000 });
await page.evaluate(async () => {
  const end = performance.now() + 60000;
  let quietSince = performance.now();
  while (performance.now() < end && performance.now() - quietSince < 1500) {
    const t = performance.now();
    await new Promise((r) => setTimeout(r, 50));
    if (performance.now() - t > 150) quietSince = performance.now();
  }
});
await cdp.send('Tracing.start', { categories: CATEGORIES, transferMode: 'ReportEvents' });
const frames = await page.evaluate(async ({ ms, isBare }) => {
  const { scene, camera } = isBare ? window.bare : { scene: window.narvoViewer.getScene(), camera: window.narvoViewer.getCamera() };
  let n = 0;
  const obs = scene.onAfterRenderObservable.add(() => n++);
  const start = performance.now();
  await new Promise((finish) => {
    const tick = () => {
      camera.alpha += 0.02;
      if (performance.now() - start < ms) requestAnimationFrame(tick); else finish();
    };
    requestAnimationFrame(tick);
  });
  const gl = scene.getEngine()._gl;
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  scene.onAfterRenderObservable.remove(obs);
  return { n, ms: performance.now() - start, meshes: scene.getActiveMeshes().length, draws: scene.getEngine()._drawCalls?.current ?? null };
}, { ms: ORBIT_MS, isBare: bare });
await cdp.send('Tracing.end');
await done;
if (out) writeFileSync(out, JSON.stringify({ traceEvents: chunks }));

function report(title, count) {
  const threadName = new Map();
  for (const e of chunks) if (e.ph === 'M' && e.name === 'thread_name') threadName.set(`${e.pid}:${e.tid}`, e.args.name);
  // The page's renderer: the main thread that sent the requests to the page's own server
  // (the browser keeps other renderers, such as a blank tab's).
  const sent = new Map();
  for (const e of chunks) {
    if (e.name !== 'ResourceSendRequest' || !String(e.args?.data?.url || '').includes('127.0.0.1')) continue;
    const k = `${e.pid}:${e.tid}`;
    sent.set(k, (sent.get(k) || 0) + 1);
  }
  const busiest = [...sent].sort((a, b) => b[1] - a[1])[0]?.[0];
  const rendererMain = busiest ? [busiest] : [...threadName].find(([, n]) => n === 'CrRendererMain');
  const [rpid, rtid] = rendererMain ? rendererMain[0].split(':').map(Number) : [null, null];
  const gpuThreads = new Set([...threadName].filter(([, n]) => /CrGpuMain|VizCompositor|GpuMain/.test(n)).map(([k]) => k));
  const per = count > 1 ? 'per frame' : 'in all';
  console.log(`${bare ? 'bare page' : 'viewer page'}: ${title}`);
  console.log(`page main thread, trace events by self time (${per}):`);
  console.table(top(selfTimes(chunks, (e) => e.pid === rpid && e.tid === rtid), count));
  console.log(`JavaScript on the page main thread, sampled self time (${per}):`);
  console.table(top(profileSelfTimes(chunks, rpid, rtid), count));
  console.log(`GPU process (SwiftShader draws here), trace events by self time (${per}):`);
  // Graphics.Pipeline spans a frame's whole way to the screen and overlaps the tasks it follows.
  console.table(top(selfTimes(chunks, (e) => gpuThreads.has(`${e.pid}:${e.tid}`) && e.name !== 'Graphics.Pipeline'), count));
}
report(`${frames.n} frames in ${Math.round(frames.ms)} ms (${(frames.n / (frames.ms / 1000)).toFixed(1)} fps), ${frames.meshes} active meshes`, Math.max(1, frames.n));
await browser.close();
server.kill('SIGINT');
bareServer?.close();
