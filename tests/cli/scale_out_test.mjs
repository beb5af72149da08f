// `detect` through scripts/scale-out.sh with 2 narvo-meshcast replicas behind nginx: the batch
// spreads over both, its results equal the bundled service's chip by chip, and a replica
// killed while it works loses no chip (the batch asks again and says so). Exits 77 (skipped)
// without nginx. Run by CTest with PINFORGE_BIN and NARVO_MESHCAST_BIN set.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeChips } from '../fixtures/detect/make-chips.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bin = process.env.PINFORGE_BIN;
const meshcast = process.env.NARVO_MESHCAST_BIN;
const nginx = ['/usr/sbin/nginx', '/usr/bin/nginx'].find(existsSync);
if (!nginx || !bin || !meshcast) {
  console.log(`skipped: ${!nginx ? 'nginx is not installed' : 'PINFORGE_BIN and NARVO_MESHCAST_BIN must be set'}`);
  process.exit(77);
}

const work = mkdtempSync(join(tmpdir(), 'pf-scale-out-'));
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

function detect(dirs, env) {
  return new Promise((ok) => {
    execFile(bin, ['detect', ...dirs, '--json', '--jobs', '2'],
      { env: { ...process.env, NO_COLOR: '1', ...env }, timeout: 900000, maxBuffer: 64 << 20 },
      (err, stdout, stderr) => ok({ code: err ? err.code : 0, reports: stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)), stderr }));
  });
}

// What must agree between two runs of one chip.
const verdict = (r) => ({ status: r.status, checks: r.checks.map((c) => [c.id, c.status, c.detail]), detection: r.detection });

function startScaleOut() {
  const child = spawn('bash', [join(repo, 'scripts/scale-out.sh'), '2', '--bin', meshcast], { stdio: ['ignore', 'pipe', 'inherit'] });
  const info = { child, replicas: [] };
  return new Promise((ok, fail) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      for (const line of text.split('\n')) {
        const m = line.match(/^replica (\d+) pid (\d+) (\S+) tmp (\S+)$/);
        if (m) info.replicas[+m[1]] = { pid: +m[2], url: m[3], tmp: m[4] };
        if (line.startsWith('access log ')) info.accessLog = line.slice(11);
        if (line.startsWith('MESHCAST_SERVICE_API=')) info.api = line.split('=')[1];
      }
      if (/^ready$/m.test(text)) ok(info);
    });
    child.on('exit', (code) => fail(new Error(`scale-out.sh ended with ${code}: ${text}`)));
  });
}

let scale;
try {
  const dirs = [...makeChips(join(work, 'lib')), join(repo, 'examples/library/SN65HVD230DR')];
  const embedded = await detect(dirs, { NARVO_STEP_CACHE: join(work, 'cache-embedded') });
  assert.equal(embedded.reports.length, dirs.length, embedded.stderr);

  scale = await startScaleOut();
  assert.equal(scale.replicas.length, 2);
  const env = (cache) => ({ NARVO_STEP_CACHE: join(work, cache), MESHCAST_SERVICE_API: scale.api, FOOTLIB_SERVICE_API: scale.api });

  // Spread and equal results.
  const spread = await detect(dirs, env('cache-spread'));
  assert.equal(spread.code, embedded.code, spread.stderr);
  assert.deepEqual(spread.reports.map(verdict), embedded.reports.map(verdict));
  const served = new Set(readFileSync(scale.accessLog, 'utf8').split('\n')
    .filter((l) => l.includes('POST /step-meta') && / 200 /.test(l)).map((l) => l.split(' ')[0]));
  assert.deepEqual([...served].sort(), scale.replicas.map((r) => r.url.replace('http://', '')).sort(), 'both replicas served /step-meta');

  // Kill replica 0 while it translates a chip: the chip is asked again through replica 1.
  const run = detect(dirs, env('cache-kill'));
  const victim = scale.replicas[0];
  let killed = false;
  for (const end = Date.now() + 600000; Date.now() < end && !killed;) {
    if (readdirSync(victim.tmp).some((n) => n.startsWith('narvo-meshcast-'))) {
      process.kill(victim.pid, 'SIGKILL');
      killed = true;
    } else {
      await sleep(5);
    }
  }
  const after = await run;
  assert.ok(killed, 'replica 0 never had a job in flight');
  assert.equal(after.code, embedded.code, after.stderr);
  assert.deepEqual(after.reports.map(verdict), embedded.reports.map(verdict));
  const retried = after.reports.filter((r) => r.retries.length > 0);
  assert.ok(retried.length >= 1, 'a chip was asked again');
  assert.match(after.stderr, /chip\(s\) asked the conversion service again after a failed request/);

  // Stopping the script (Ctrl-C or SIGTERM; a background job ignores SIGINT) stops nginx and the
  // replica still running.
  scale.child.kill('SIGTERM');
  await new Promise((ok) => scale.child.on('exit', ok));
  await sleep(200);
  assert.throws(() => process.kill(scale.replicas[1].pid, 0), 'replica 1 stopped');
  scale = null;
  console.log('ok: spread over 2 replicas, equal results, a killed replica retried');
} finally {
  if (scale) scale.child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
