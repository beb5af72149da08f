// The page's contact rows and the conversion service's B-rep detection must tell the same
// story: cluster.js on the converted KiCad models against `detect --json` (the /step-meta
// detection) on chip directories made from the same models' STEP files; and the real page's
// pins-over-pads against detect's on a chip whose footprint is mirrored, and on the example
// whose Eagle package is drawn turned.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bin, serveInBrowser, skipWithoutServer } from './support/real-server.mjs';
import { launchBrowser } from './support/browser.mjs';
import { repoRoot } from './support/dev-server.mjs';
import { readGlbFaces, modelFromFaces } from '../web/support/glb-model.mjs';
import { discoverContacts } from '../../web/page/contacts/cluster.js';
import { CHIPS, makeChips } from '../fixtures/detect/make-chips.mjs';

const glbDir = fileURLToPath(new URL('../fixtures/glb/kicad/', import.meta.url));
const TOL_MM = 0.05;
const mm = (v) => v * 1000;

function detectAll(dirs, cacheDir) {
  return new Promise((ok, fail) => {
    execFile(bin, ['detect', ...dirs, '--json'], { env: { ...process.env, NARVO_STEP_CACHE: cacheDir, NO_COLOR: '1' }, timeout: 600000, maxBuffer: 64 << 20 },
      (err, stdout, stderr) => {
        const lines = stdout.trim().split('\n').filter(Boolean);
        if (lines.length !== dirs.length) fail(new Error(`detect printed ${lines.length} lines: ${stderr}`));
        else ok(lines.map((l) => JSON.parse(l)));
      });
  });
}

const near = (a, b) => Math.abs(a - b) <= TOL_MM;
const shots = join(repoRoot, 'tests/output');
const TOP_VIEW = 'narvoStep.frame(); const c = narvoStep.getScene().activeCamera; c.alpha = Math.PI / 2; c.beta = 0.0001;';
const check = (report, id) => report.checks.find((c) => c.id === id);

test('page contact rows agree with /step-meta contacts on every fixture model', { skip: skipWithoutServer, timeout: 600000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'pf-agree-'));
  try {
    const names = Object.keys(CHIPS);
    const reports = await detectAll(makeChips(join(work, 'lib'), names), join(work, 'cache'));
    names.forEach((name, i) => {
      const meta = reports[i].detection;
      assert.ok(meta, `${name}: no detection in ${JSON.stringify(reports[i]).slice(0, 300)}`);
      const faces = readGlbFaces(join(glbDir, CHIPS[name].step.replace(/\.step$/, '.glb')));
      // No footprint on either side: both number from the model alone.
      const page = discoverContacts(modelFromFaces(faces, null));
      assert.equal(meta.contact_count, page.clusters.length, `${name}: contact count`);
      assert.equal(meta.layout, page.layout, `${name}: layout`);
      assert.equal(meta.pin1_source, page.pin1Source, `${name}: pin-1 source`);
      assert.equal(!!meta.exposed_pad, !!page.exposedPad, `${name}: exposed pad`);
      if (page.exposedPad) {
        for (let k = 0; k < 3; k++) {
          assert.ok(near(meta.exposed_pad.box_mm.min[k], mm(page.exposedPad.min[k])), `${name}: exposed pad min ${k}`);
          assert.ok(near(meta.exposed_pad.box_mm.max[k], mm(page.exposedPad.max[k])), `${name}: exposed pad max ${k}`);
        }
      }
      page.clusters.forEach((c, j) => {
        const row = meta.contacts[j];
        assert.equal(row.id, c.id, `${name}: row ${j} id`);
        assert.equal(row.side, c.side, `${name}: contact ${c.id} side`);
        const at = [mm(c.centroid.x), mm(c.centroid.y), mm(c.centroid.z)];
        assert.ok(row.centre_mm.every((v, k) => near(v, at[k])), `${name}: contact ${c.id} at ${row.centre_mm}, page ${at}`);
      });
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('the real page and detect agree on pins over pads: a mirrored footprint, a footprint drawn turned', { skip: skipWithoutServer, timeout: 900000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'pf-agree-page-'));
  mkdirSync(shots, { recursive: true });
  const browser = await launchBrowser();
  try {
    const [dir] = makeChips(join(work, 'lib'), ['SOIC-8']);
    // Every y of the footprint negated: pads and silkscreen mirrored top to bottom.
    const mod = join(dir, 'SOIC-8.kicad_mod');
    writeFileSync(mod, readFileSync(mod, 'utf8').replace(/\((at|start|end|center|mid|xy) (-?[0-9.]+) (-?[0-9.]+)/g,
      (m, k, x, y) => `(${k} ${x} ${y.startsWith('-') ? y.slice(1) : '-' + y}`));
    const example = join(repoRoot, 'examples/library/SN65HVD230DR');
    const cache = join(work, 'cache');
    const [mirrored, turned] = await detectAll([dir, example], cache);
    assert.equal(check(mirrored, 'pins_over_pads:kicad').status, 'fail');
    assert.equal(check(turned, 'pins_over_pads:fusion').status, 'warn');

    for (const [chip, report, source, png] of [[dir, mirrored, 'kicad', 'detect-mirrored-kicad-top.png'], [example, turned, 'fusion', 'detect-example-fusion-top.png']]) {
      const s = await serveInBrowser(browser, ['view-library', chip], { cacheDir: cache });
      try {
        // The page's own rows, numbered from the marker, sit where detect's contacts do.
        const pins = await s.evalJson('return narvoStep.pins()');
        assert.equal(pins.length, report.detection.contact_count);
        pins.forEach((p, j) => {
          const row = report.detection.contacts[j];
          assert.equal(row.id, p.id);
          assert.ok(near(row.centre_mm[0], p.centroid_mm.x) && near(row.centre_mm[1], p.centroid_mm.y), `pin ${p.id}: page ${JSON.stringify(p.centroid_mm)}, detect ${row.centre_mm}`);
        });
        const page = await s.evalJson(`return narvoPinforge.pinsOverPads(${JSON.stringify(source)})`);
        // Laid as drawn, the page puts pad 1 where detect does.
        const found = check(report, `pins_over_pads:${source}`).found;
        if (source === 'kicad') {
          assert.equal(page.pad1UnderPin1, false);
          assert.equal(page.pad1Contact, found.pad1_contact);
        } else {
          assert.equal(found.turned_deg, 270);
          assert.ok(page.matched < page.pads, `unturned, the page matches ${page.matched}/${page.pads}`);
        }
        await s.cli('set-overlay', source, 'on');
        await s.evalJson(`${TOP_VIEW} await narvoStep.getScene().whenReadyAsync(); return true`);
        const shot = await s.cli('screenshot', '--out', join(shots, png), '--width', '900', '--height', '700');
        assert.equal(shot.code, 0, shot.stderr);
      } finally {
        await s.close();
      }
    }
  } finally {
    await browser.close();
    rmSync(work, { recursive: true, force: true });
  }
});
