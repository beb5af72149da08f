// Draws a stratified, seeded sample of KiCad's own footprint/model pairs, lays each out as a
// chip directory (<name>/<name>.step + <name>.kicad_mod + info.json), runs `detect --json`
// over them and prints a table per package family and per check. KiCad's library is curated:
// every model is Z-up and sits on its footprint, so what fails here is either a real library
// fault or a fault of ours. Called by kicad-library-check.sh, which fetches the libraries.
//
// node scripts/kicad-library-check.mjs --footprints DIR --models DIR --bin narvo-pinforge
//   [--seed N] [--count N] [--jobs N] [--out DIR] [--only FAMILY] [--pairs LIB/NAME,...] [--timing]
// --timing also prints the cold detect time per chip (median, p90) next to a plain conversion
// (POST /convert to a narvo-meshcast of its own) of the same STEP files, one at a time.
import { spawn } from 'node:child_process';
import net from 'node:net';
import fs from 'node:fs';
import path from 'node:path';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => {
    if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1] && !all[i + 1].startsWith('--') ? all[i + 1] : true]);
    return acc;
  }, []),
);
const footprints = args.footprints || '/usr/share/kicad/footprints';
const models = args.models;
const bin = args.bin;
const seed = Number(args.seed ?? 1);
const count = Number(args.count ?? 250);
const jobs = Number(args.jobs ?? 2);
const out = args.out || `/tmp/kicad-library-check-${seed}`;
if (!models || !bin) {
  console.error('usage: kicad-library-check.mjs --models DIR --bin narvo-pinforge [--seed N] [--count N]');
  process.exit(2);
}

// Families by footprint library, then by name where a library holds several.
const FAMILIES = [
  ['SSOP/TSSOP', /^Package_SO\/(H?T?SSOP|H?TSSOP|MSOP|QSOP|VSSOP|HVSSOP|TSOP)/],
  ['SO', /^Package_SO\//],
  ['QFP', /^Package_QFP\//],
  ['DFN/QFN', /^Package_DFN_QFN\//],
  ['SON', /^Package_SON\//],
  ['TO/SOT SMD', /^Package_TO_SOT_SMD\//],
  ['TO/SOT THT', /^Package_TO_SOT_THT\//],
  ['DIP', /^Package_DIP\//],
  ['BGA', /^Package_BGA\//],
  ['pin header', /^Connector_PinHeader_[0-9.]+mm\//],
  ['LGA', /^Package_LGA\//],
  ['diode', /^Diode_(SMD|THT)\//],
  ['SIP', /^Package_SIP\//],
  ['DirectFET', /^Package_DirectFET\//],
  ['chip resistor', /^Resistor_SMD\//],
  ['DIP switch', /^Button_Switch_THT\/SW_DIP/],
];
const familyOf = (id) => (FAMILIES.find(([, re]) => re.test(id)) || [null])[0];

// Small seeded generator (mulberry32): the same seed draws the same sample.
function rng(s) {
  let a = s >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Every footprint of the families whose (model …) names a STEP that exists.
function pairs() {
  const found = [];
  for (const lib of fs.readdirSync(footprints).filter((d) => d.endsWith('.pretty')).sort()) {
    const libName = lib.replace(/\.pretty$/, '');
    for (const file of fs.readdirSync(path.join(footprints, lib)).filter((f) => f.endsWith('.kicad_mod')).sort()) {
      const id = `${libName}/${file.replace(/\.kicad_mod$/, '')}`;
      const family = familyOf(id);
      if (!family) continue;
      const text = fs.readFileSync(path.join(footprints, lib, file), 'utf8');
      const m = /\(model\s+"?([^"\s)]+)"?/.exec(text);
      if (!m) continue;
      const rel = m[1].replace(/^\$\{?KISYS3DMOD\}?\/|^\$\{KICAD6_3DMODEL_DIR\}\//, '').replace(/\.(wrl|WRL|step|stp)$/, '');
      const step = path.join(models, `${rel}.step`);
      if (!fs.existsSync(step)) continue;
      found.push({ id, family, kicadMod: path.join(footprints, lib, file), step });
    }
  }
  return found;
}

function sample(all) {
  if (args.pairs) {
    const want = new Set(String(args.pairs).split(','));
    return all.filter((p) => want.has(p.id));
  }
  const pool = args.only ? all.filter((p) => p.family === args.only) : all;
  const next = rng(seed);
  const byFamily = new Map();
  for (const p of pool) {
    if (!byFamily.has(p.family)) byFamily.set(p.family, []);
    byFamily.get(p.family).push(p);
  }
  for (const list of byFamily.values()) {
    for (let i = list.length - 1; i > 0; i -= 1) {
      const j = Math.floor(next() * (i + 1));
      [list[i], list[j]] = [list[j], list[i]];
    }
  }
  // Round-robin over the families until the count is reached: small families are taken whole.
  const picked = [];
  const lists = [...byFamily.values()];
  for (let round = 0; picked.length < count && lists.some((l) => l.length > round); round += 1) {
    for (const l of lists) if (l[round] && picked.length < count) picked.push(l[round]);
  }
  return picked;
}

// What the name declares, as a librarian's manifest would: the pin count of "SOIC-8" or
// "PinHeader_1x13", an exposed pad where the name says "EP", and the body's length × width
// ("3.9x4.9mm") where it gives one. KiCad names give no height.
function manifestOf(p) {
  const name = path.basename(p.id);
  const spec = { mpn: name, package: name };
  const pins = /^[A-Za-z]+[A-Za-z0-9]*?-([1-9]\d*)(?=[-_]|$)/.exec(name) || /_(\d+)x(\d+)_P/.exec(name);
  if (pins && /^Package_/.test(p.id) && !/^Package_(TO_SOT|DirectFET)/.test(p.id)) {
    // "DIP-8-N6": an 8-pin outline with pin 6 left out; each "-N<k>" is one pin fewer.
    const omitted = (name.slice(pins.index + pins[0].length).match(/^(?:-N\d+)+/)?.[0].match(/-N/g) || []).length;
    spec.pin_count = Number(pins[1]) - omitted;
  }
  if (/PinHeader_(\d+)x(\d+)/.test(name)) {
    const [, a, b] = /PinHeader_(\d+)x(\d+)/.exec(name);
    spec.pin_count = Number(a) * Number(b);
  }
  if (/-1EP|_EP\d/.test(name)) spec.has_ep = true;
  const dims = /_(\d+(?:\.\d+)?)x(\d+(?:\.\d+)?)mm(?!_P)/.exec(name) || /_(\d+(?:\.\d+)?)x(\d+(?:\.\d+)?)mm/.exec(name);
  if (dims && /^Package_/.test(p.id) && !/^Package_(TO_SOT|DirectFET|SIP)/.test(p.id)) {
    spec.body_dims_mm = [Number(dims[1]), Number(dims[2])];
  }
  return spec;
}

function layOut(p) {
  const name = path.basename(p.id);
  const dir = path.join(out, 'chips', name);
  fs.mkdirSync(dir, { recursive: true });
  const step = path.join(dir, `${name}.step`);
  if (!fs.existsSync(step)) {
    try { fs.linkSync(p.step, step); } catch { fs.copyFileSync(p.step, step); }
  }
  fs.copyFileSync(p.kicadMod, path.join(dir, `${name}.kicad_mod`));
  fs.writeFileSync(path.join(dir, 'info.json'), `${JSON.stringify(manifestOf(p), null, 2)}\n`);
  return dir;
}

function runDetect(dirs) {
  return new Promise((resolve) => {
    const child = spawn(bin, ['detect', ...dirs, '--json', '--jobs', String(jobs)], {
      env: { ...process.env, NO_COLOR: '1', KICAD6_3DMODEL_DIR: models, KICAD6_FOOTPRINT_DIR: footprints },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let text = '';
    child.stdout.on('data', (d) => { text += d; });
    child.on('close', () => resolve(text.split('\n').filter(Boolean).map((l) => JSON.parse(l))));
  });
}

const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);

const all = pairs();
const picked = sample(all);
fs.rmSync(path.join(out, 'chips'), { recursive: true, force: true });
const dirs = picked.map(layOut);
console.log(`kicad-library-check: ${all.length} pairs in the families, ${picked.length} drawn with seed ${seed}`);
const t0 = Date.now();
const reports = await runDetect(dirs);
const seconds = (Date.now() - t0) / 1000;
fs.writeFileSync(path.join(out, 'detect.jsonl'), reports.map((r) => JSON.stringify(r)).join('\n') + '\n');

const familyByDir = new Map(picked.map((p, i) => [dirs[i], p]));
const fam = new Map();
const checks = new Map();
for (const r of reports) {
  const p = familyByDir.get(r.dir);
  const f = p ? p.family : '?';
  if (!fam.has(f)) fam.set(f, { pass: 0, warn: 0, fail: 0 });
  fam.get(f)[r.status] += 1;
  for (const c of r.checks || []) {
    const base = c.id.split(':')[0];
    if (!checks.has(base)) checks.set(base, { pass: 0, warn: 0, fail: 0, skip: 0 });
    checks.get(base)[c.status] += 1;
  }
}
console.log(`\n${pad('family', 16)}${lpad('chips', 7)}${lpad('pass', 7)}${lpad('warn', 7)}${lpad('fail', 7)}`);
let total = { n: 0, pass: 0, warn: 0, fail: 0 };
for (const [f] of FAMILIES) {
  const s = fam.get(f);
  if (!s) continue;
  const n = s.pass + s.warn + s.fail;
  total = { n: total.n + n, pass: total.pass + s.pass, warn: total.warn + s.warn, fail: total.fail + s.fail };
  console.log(`${pad(f, 16)}${lpad(n, 7)}${lpad(s.pass, 7)}${lpad(s.warn, 7)}${lpad(s.fail, 7)}`);
}
console.log(`${pad('all', 16)}${lpad(total.n, 7)}${lpad(total.pass, 7)}${lpad(total.warn, 7)}${lpad(total.fail, 7)}`);
console.log(`\n${pad('check', 16)}${lpad('pass', 7)}${lpad('warn', 7)}${lpad('fail', 7)}${lpad('skip', 7)}`);
for (const [id, s] of checks) console.log(`${pad(id, 16)}${lpad(s.pass, 7)}${lpad(s.warn, 7)}${lpad(s.fail, 7)}${lpad(s.skip, 7)}`);
console.log('\nfailing or warning chips:');
for (const r of reports) {
  if (r.status === 'pass') continue;
  const p = familyByDir.get(r.dir);
  const bad = (r.checks || []).filter((c) => c.status === 'fail' || c.status === 'warn');
  console.log(`  ${r.status.toUpperCase()} ${p ? p.id : r.dir}`);
  for (const c of bad) console.log(`      ${c.status} ${c.id}: ${c.detail}`);
}
console.log(`\ndetect: ${reports.length} chips in ${seconds.toFixed(1)} s (--jobs ${jobs}); results in ${out}/detect.jsonl`);

const quantile = (v, q) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};

async function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Plain conversions, one at a time, on a service of their own.
async function conversionTimes(steps) {
  const port = await freePort();
  const service = spawn(path.join(path.dirname(bin), 'narvo-meshcast'), ['--port', String(port)], { stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i += 1) {
    try { if ((await fetch(`${base}/health`)).ok) break; } catch { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  const times = [];
  for (const step of steps) {
    const body = fs.readFileSync(step);
    const t = performance.now();
    const reply = await fetch(`${base}/convert`, { method: 'POST', body, headers: { 'Content-Type': 'application/step' } });
    await reply.arrayBuffer();
    times.push(performance.now() - t);
  }
  service.kill();
  return times;
}

if (args.timing) {
  const detectMs = reports.map((r) => r.detect_ms).filter((v) => typeof v === 'number');
  const convertMs = await conversionTimes(picked.map((p) => p.step));
  const row = (name, v) => console.log(`${pad(name, 26)}${lpad(quantile(v, 0.5).toFixed(0), 9)}${lpad(quantile(v, 0.9).toFixed(0), 9)}${lpad(v.length, 7)}`);
  console.log(`\n${pad('per chip, ms', 26)}${lpad('median', 9)}${lpad('p90', 9)}${lpad('chips', 7)}`);
  if (detectMs.length) row(`detect, cold (--jobs ${jobs})`, detectMs);
  else console.log('detect, cold: this build reports no per-chip time');
  row('plain conversion', convertMs);
  if (detectMs.length) console.log(`median detect / median conversion: ${(quantile(detectMs, 0.5) / quantile(convertMs, 0.5)).toFixed(2)}×`);
}
