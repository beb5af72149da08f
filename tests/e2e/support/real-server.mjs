// The real server on a free port (with the real conversion service it starts), a page of it
// in headless Chromium, and the project's command line pointed at it.
import { spawn, execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { repoRoot } from './dev-server.mjs';
import { openPage, waitReady } from './browser.mjs';

export const bin = process.env.PINFORGE_BIN || join(repoRoot, 'build/narvo-pinforge');
export const skipWithoutServer = existsSync(bin) ? false : `no server executable at ${bin} (set PINFORGE_BIN)`;
// Commands that wait on the page accept a time limit; SwiftShader on a busy machine is slow.
const WAITING = new Set(['eval', 'list-components', 'isolate', 'show', 'hide', 'show-all', 'frame', 'screenshot']);

export function freePort() {
  return new Promise((ok) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => ok(p));
    });
  });
}

// args: the serving command and its target, e.g. ['view-library', dir]. cacheDir keeps the
// conversions of one test file together; viewport ({width, height}) sizes the page.
export async function serveInBrowser(browser, args, { cacheDir, viewport }) {
  const port = await freePort();
  const server = spawn(bin, [...args, '--no-open', '--port', String(port)], {
    env: { ...process.env, NARVO_STEP_CACHE: cacheDir, NO_COLOR: '1' },
    stdio: 'ignore',
  });
  const end = Date.now() + 120000;
  for (;;) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/health`)).ok) break;
    } catch {
      /* not up yet */
    }
    if (Date.now() > end) throw new Error('server did not come up');
    await new Promise((r) => setTimeout(r, 200));
  }
  const tab = await openPage(browser, `http://127.0.0.1:${port}/`, viewport);
  await waitReady(tab.page);
  // Resolves {code, stdout, stderr}; never throws on a failing command.
  const cli = (...a) => new Promise((ok) => {
    const wait = WAITING.has(a[0]) ? ['--timeout-secs', '120'] : [];
    execFile(bin, [...a, '--port', String(port), ...wait], { env: { ...process.env, NO_COLOR: '1' }, timeout: 200000 },
      (err, stdout, stderr) => ok({ code: err ? err.code : 0, stdout, stderr }));
  });
  const evalJson = async (code) => {
    const r = await cli('eval', code);
    if (r.code !== 0) throw new Error(`eval failed: ${r.stderr}`);
    return JSON.parse(r.stdout);
  };
  const state = () => fetch(`http://127.0.0.1:${port}/state`).then((r) => r.json());
  const close = async () => {
    await tab.context.close();
    server.kill('SIGINT');
    await new Promise((r) => server.once('exit', r));
  };
  return { ...tab, port, cli, evalJson, state, close };
}
