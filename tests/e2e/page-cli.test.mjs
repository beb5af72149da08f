// The viewer page driven the way an agent drives it: the real server, the real command line,
// headless Chromium holding the page. The conversion service is a scripted stand-in that
// answers with a fixture model, so the tree under test is known exactly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { repoRoot } from './support/dev-server.mjs';
import { startFakeMeshcast } from './support/fake-meshcast.mjs';
import { makeGlb, chipModel, CHIP_MATERIALS } from './support/make-glb.mjs';
import { launchBrowser, openPage, waitReady } from './support/browser.mjs';
import { bin, freePort, skipWithoutServer as skip } from './support/real-server.mjs';

const WAIT = '120'; // seconds; SwiftShader on a loaded machine is slow to answer

let browser, meshcast, server, dir, port, tab;


// Runs one command-line call; resolves {code, stdout, stderr} without throwing on failure.
function cli(...args) {
  return new Promise((ok) => {
    execFile(bin, [...args, '--port', String(port)], { env: { ...process.env, NO_COLOR: '1' }, timeout: 200000 }, (err, stdout, stderr) => {
      ok({ code: err ? err.code : 0, stdout, stderr });
    });
  });
}

async function waitHealthy() {
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/health`);
      if (r.ok) return;
    } catch {
      /* not up yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('server did not come up');
}

before(async () => {
  if (skip) return;
  mkdirSync(join(repoRoot, 'tests/output'), { recursive: true });
  dir = mkdtempSync(join(tmpdir(), 'pf-page-cli-'));
  writeFileSync(join(dir, 'TestChip.step'), 'ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n');
  const materials = Object.entries(CHIP_MATERIALS).map(([name, baseColor]) => ({ name, baseColor }));
  meshcast = await startFakeMeshcast({ glb: makeGlb(chipModel(), CHIP_MATERIALS), materials });
  port = await freePort();
  server = spawn(bin, ['view', join(dir, 'TestChip.step'), '--no-open', '--port', String(port)], {
    env: { ...process.env, MESHCAST_SERVICE_API: meshcast.url, NARVO_STEP_CACHE: join(dir, 'cache'), NO_COLOR: '1' },
    stdio: 'ignore',
  });
  await waitHealthy();
  browser = await launchBrowser();
  tab = await openPage(browser, `http://127.0.0.1:${port}/`);
  await waitReady(tab.page);
});

after(async () => {
  await browser?.close();
  if (server) {
    server.kill('SIGINT');
    await new Promise((r) => server.once('exit', r));
  }
  await meshcast?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const stateOf = () => fetch(`http://127.0.0.1:${port}/state`).then((r) => r.json());

test('list-components prints the page tree', { skip }, async () => {
  const r = await cli('list-components', '--json', '--timeout-secs', WAIT);
  assert.equal(r.code, 0, r.stderr);
  const rows = JSON.parse(r.stdout.trim().split('\n').pop());
  const list = Array.isArray(rows) ? rows : rows.components;
  assert.deepEqual(list.slice(0, 3).map((c) => [c.name, c.depth]), [['TestChip', 0], ['Body', 1], ['Leads', 1]]);
  assert.equal(list.length, 19);
  const state = await stateOf();
  assert.equal(state.components.length, 19, 'the page posted its tree after loading');
  assert.equal(tab.foreign.length, 0, `requests to other hosts: ${tab.foreign.join(', ')}`);
});

test('isolate, hide, show and show-all change what the server sees', { skip }, async () => {
  const steps = [
    [['isolate', 'Leads'], { 'Lead 1': true, Marker: false, Shield: false }],
    [['isolate', 'Leads'], { 'Lead 1': true, Marker: true, Shield: true }],
    [['hide', 'marker'], { Marker: false, Body: true }],
    [['show', 'Marker'], { Marker: true }],
    [['hide', 'Shield'], { Shield: false, body: false }],
    [['show-all'], { Shield: true, body: true }],
  ];
  for (const [args, expected] of steps) {
    const r = await cli(...args, '--timeout-secs', WAIT);
    assert.equal(r.code, 0, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stdout, /OK/);
    const { visibility } = await stateOf();
    for (const [name, v] of Object.entries(expected)) assert.equal(visibility[name], v, `${args.join(' ')} → ${name}`);
  }
});

test('a missing name is reported as an error', { skip }, async () => {
  const r = await cli('isolate', 'No Such Part', '--timeout-secs', WAIT);
  assert.notEqual(r.code, 0);
  assert.match(r.stdout + r.stderr, /no node named No Such Part/);
});

test('eval runs snippets in the page, with await and thrown errors', { skip }, async () => {
  const ok = await cli('eval', 'await new Promise(r => setTimeout(r, 20)); return narvoStep.bbox("body").matchCount', '--timeout-secs', WAIT);
  assert.equal(ok.code, 0, ok.stderr);
  assert.match(ok.stdout, /\b3\b/);
  // Snippets may use any Babylon class, not only those the first frame loaded.
  const later = await cli('eval', 'return typeof BABYLON.GlowLayer', '--timeout-secs', WAIT);
  assert.match(later.stdout, /function/);
  const bad = await cli('eval', 'throw new Error("kaput")', '--timeout-secs', WAIT);
  assert.match(bad.stdout + bad.stderr, /kaput/);
});

test('screenshot writes a PNG of the requested size', { skip }, async () => {
  const out = join(dir, 'shot.png');
  const r = await cli('screenshot', '--out', out, '--width', '640', '--height', '400', '--timeout-secs', WAIT);
  assert.equal(r.code, 0, r.stderr);
  const png = readFileSync(out);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [640, 400]);
  writeFileSync(join(repoRoot, 'tests/output/page-cli-shot.png'), png);
});

test('frame and the console log', { skip }, async () => {
  const r = await cli('frame', 'Lead 1', '--timeout-secs', WAIT);
  assert.equal(r.code, 0, r.stderr);
  const c = await cli('console', '--tail', '2000');
  assert.equal(c.code, 0, c.stderr);
  assert.match(c.stdout, /page loaded ua=/);
});
