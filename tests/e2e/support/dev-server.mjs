// Small in-memory stand-in for the local server's page routes, for iterating on the page
// without the C++ server. Serves a web build and records what the page posts.
import http from 'node:http';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { join, extname, normalize, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.glb': 'model/gltf-binary', '.env': 'application/octet-stream', '.png': 'image/png',
};

// Builds the web assets into outDir; swaps in the stand-in viewer when asked.
export async function buildWeb(outDir, { fakeViewer = false } = {}) {
  execFileSync(process.execPath, [join(repoRoot, 'web/build.mjs'), outDir], { stdio: 'inherit' });
  if (fakeViewer) {
    const { build } = await import(join(repoRoot, 'web/node_modules/esbuild/lib/main.js'));
    await build({
      entryPoints: [join(here, 'fake-viewer.js')],
      outfile: join(outDir, 'viewer/narvo-3d-viewer-babylon9.esm.js'),
      bundle: true, format: 'esm', minify: true, logLevel: 'warning', target: 'es2022',
      nodePaths: [join(repoRoot, 'web/node_modules')],
    });
  }
}

export function startDevServer({ root, glb = null, source = 'TestChip.step', sourceType = 'local-file', materials = [], port = 0 }) {
  const st = {
    glb, source, sourceType, materials,
    jobs: [], consoleLog: [], seq: 0,
    components: null, visibility: null, selection: null, command: null,
    requests: [], // "METHOD path" in arrival order
    loadReply: null, // {status, body} answer for POST /api/load
  };
  const json = (res, status, value) => {
    res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(JSON.stringify(value));
  };
  const readBody = (req) => new Promise((ok) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => ok(Buffer.concat(parts)));
  });
  const parse = (buf) => {
    try {
      return buf.length ? JSON.parse(buf.toString('utf8')) : undefined;
    } catch {
      return undefined;
    }
  };

  const server = http.createServer(async (req, res) => {
    const path = req.url.split('?')[0];
    const m = req.method;
    st.requests.push(`${m} ${path}`);
    const body = await readBody(req);
    if (path === '/' || path === '/index.html' || /^\/[\w.-]+\.(css|svg|js)$/.test(path) || path.startsWith('/viewer/')) {
      const file = normalize(join(root, path === '/' ? 'index.html' : path));
      if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) return json(res, 404, { error: 'not found' });
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
      return res.end(readFileSync(file));
    }
    if (path === '/state') {
      return json(res, 200, { components: st.components, has_model: !!st.glb, materials: st.materials, sections: null, source: st.source, source_type: st.sourceType, visibility: st.visibility });
    }
    if (path === '/model.glb') {
      if (!st.glb) return json(res, 404, { error: 'no model loaded — POST a STEP file to /api/load or drop one onto the canvas' });
      res.writeHead(200, { 'Content-Type': 'model/gltf-binary', 'Cache-Control': 'no-store' });
      return res.end(st.glb);
    }
    if (m === 'POST' && path === '/api/load') {
      if (!body.length) return json(res, 400, { error: 'empty body' });
      if (st.loadReply) return json(res, st.loadReply.status, st.loadReply.body);
      st.source = req.headers['x-filename'] || 'uploaded.step';
      st.sourceType = 'upload';
      return json(res, 200, { cache_hit: false, duration_ms: 1, glb_size_bytes: st.glb ? st.glb.length : 0, materials: st.materials, meshes: 1, nodes: 1, ok: true, source: st.source });
    }
    if (m === 'POST' && path === '/eval') {
      const code = parse(body)?.code;
      if (typeof code !== 'string' || !code) return json(res, 400, { error: "missing 'code'" });
      const id = `e_${Date.now()}_${st.seq++}`;
      st.jobs.push({ id, code, result: null, done: false });
      return json(res, 200, { id });
    }
    if (m === 'GET' && path === '/eval/pending') {
      const job = st.jobs.find((j) => !j.done);
      return json(res, 200, { job: job ? { code: job.code, id: job.id } : null });
    }
    if (path.startsWith('/eval/')) {
      if (m === 'POST' && path.endsWith('/result')) {
        const id = decodeURIComponent(path.slice(6, -7));
        const job = st.jobs.find((j) => j.id === id);
        if (job) {
          const v = parse(body);
          job.result = v === undefined ? null : v;
          job.rawBody = body.toString('utf8');
          job.done = true;
        }
        return json(res, 200, { ok: true });
      }
      if (m === 'GET') {
        const job = st.jobs.find((j) => j.id === path.slice(6));
        return json(res, 200, job ? { done: job.done, id: job.id, result: job.result } : { error: 'no such id' });
      }
    }
    if (path === '/console') {
      if (m === 'POST') {
        const v = parse(body);
        if (v !== undefined) st.consoleLog.push({ level: typeof v.level === 'string' ? v.level : 'log', text: typeof v.text === 'string' ? v.text : '', seq: st.seq++ });
        return json(res, 200, { ok: true });
      }
      return json(res, 200, { messages: st.consoleLog, next_since: st.seq });
    }
    for (const slot of ['components', 'visibility', 'selection', 'sections']) {
      if (path !== `/api/${slot}`) continue;
      if (m === 'POST') {
        const v = parse(body);
        if (v !== undefined) st[slot] = v;
        return json(res, 200, { ok: true });
      }
      if (slot !== 'visibility') return json(res, 200, st[slot]);
    }
    if (m === 'GET' && path === '/api/footprint-sources') return json(res, 200, st.footprintSources ?? null);
    if (m === 'POST' && path === '/api/command') {
      const v = parse(body);
      if (v !== undefined) st.command = v;
      return json(res, 200, { ok: true });
    }
    if (m === 'GET' && path === '/api/poll-command') {
      const command = st.command;
      st.command = null;
      return json(res, 200, { command });
    }
    return json(res, 404, { error: `no route for ${m} ${path}` });
  });

  return new Promise((ok) => {
    server.listen(port, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}/`;
      ok({
        url, state: st, server,
        // Queues a snippet and waits for the page's answer, like the CLI's eval does.
        async evalOnPage(code, timeoutMs = 90000) {
          const r = await fetch(url + 'eval', { method: 'POST', body: JSON.stringify({ code }) }).then((x) => x.json());
          const end = Date.now() + timeoutMs;
          while (Date.now() < end) {
            const s = await fetch(url + 'eval/' + r.id).then((x) => x.json());
            if (s.done) return s.result;
            await new Promise((w) => setTimeout(w, 100));
          }
          throw new Error('timeout waiting for result of ' + r.id);
        },
        close: () => new Promise((c) => { server.closeAllConnections?.(); server.close(() => c()); }),
      });
    });
  });
}

// Manual use: node tests/e2e/support/dev-server.mjs [port] — builds and serves the test chip.
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { makeGlb, chipModel, CHIP_MATERIALS } = await import('./make-glb.mjs');
  const out = join(repoRoot, 'build-web-dev');
  const fake = !readFileSync(join(repoRoot, 'web/viewer/index.js'), 'utf8').includes('Narvo3DViewerBabylon9');
  await buildWeb(out, { fakeViewer: fake });
  const s = await startDevServer({ root: out, glb: makeGlb(chipModel(), CHIP_MATERIALS), port: Number(process.argv[2] || 8871) });
  console.log('dev server on', s.url, fake ? '(stand-in viewer)' : '');
}
