// The page's contact rows and the conversion service's B-rep detection must tell the same
// story: cluster.js on the converted KiCad models against `detect --json` (the /step-meta
// detection) on chip directories made from the same models' STEP files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bin, skipWithoutServer } from './support/real-server.mjs';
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
