// Static file server for the viewer tests and the dev harness, on 127.0.0.1.
//   /            -> the web build output (WEB_DIST)
//   /dev/        -> web/viewer/dev
//   /fixtures/   -> tests/fixtures
// Run directly to browse the harness: node tests/e2e/viewer-server.mjs [port]
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.glb': 'model/gltf-binary', '.png': 'image/png', '.svg': 'image/svg+xml', '.env': 'application/octet-stream',
};

export function webDist() {
  return resolve(process.env.WEB_DIST || join(repo, 'web/dist'));
}

export async function startServer({ dist = webDist(), log = [] } = {}) {
  const mounts = [
    ['/dev/', join(repo, 'web/viewer/dev')],
    ['/fixtures/', join(repo, 'tests/fixtures')],
    ['/', dist],
  ];
  const server = createServer(async (req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    log.push(path);
    // An extensionless model route, like the server's own.
    if (path === '/api/model') path = '/fixtures/glb/soic8.glb';
    for (const [prefix, dir] of mounts) {
      if (!path.startsWith(prefix)) continue;
      const file = normalize(join(dir, path.slice(prefix.length)));
      if (file !== dir && !file.startsWith(dir + sep)) break;
      try {
        const st = await stat(file);
        const target = st.isDirectory() ? join(file, 'index.html') : file;
        const body = await readFile(target);
        res.writeHead(200, { 'Content-Type': TYPES[extname(target)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
        res.end(body);
        return;
      } catch {
        break;
      }
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { server, port, origin: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const s = await startServer();
  console.log(`serving ${webDist()} at ${s.origin}/dev/`);
}
