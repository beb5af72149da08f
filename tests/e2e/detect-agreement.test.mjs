// The page shows the conversion service's B-rep detection and nothing of its own, so the page
// and `detect --json` must tell the same story: in the real page, on chip directories made
// from the fixture models and on the example chip, the same pins (count, sides, positions),
// the same pin 1, rows holding the primitives of their contact, and the same pins-over-pads
// verdicts, and the server's /api/checks gives detect's checks; and on a chip whose footprint
// is mirrored, and on the example whose Eagle package is drawn turned.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bin, serveInBrowser, skipWithoutServer } from './support/real-server.mjs';
import { launchBrowser } from './support/browser.mjs';
import { repoRoot } from './support/dev-server.mjs';
import { CHIPS, makeChips } from '../fixtures/detect/make-chips.mjs';

const TOL_MM = 0.05;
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

test('the real page shows detect\'s pins, pin 1 and pins-over-pads verdicts on every fixture chip and the example', { skip: skipWithoutServer, timeout: 900000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'pf-agree-'));
  const browser = await launchBrowser();
  try {
    const dirs = [...makeChips(join(work, 'lib'), Object.keys(CHIPS)), join(repoRoot, 'examples/library/SN65HVD230DR')];
    const cache = join(work, 'cache');
    const reports = await detectAll(dirs, cache);
    for (const [i, dir] of dirs.entries()) {
      const report = reports[i];
      const meta = report.detection;
      const name = dir.split('/').pop();
      assert.ok(meta, `${name}: no detection in ${JSON.stringify(report).slice(0, 300)}`);
      const s = await serveInBrowser(browser, ['view-library', dir], { cacheDir: cache });
      try {
        // The chip's own sources; the page fetches the stock footprint only when its layer is switched on.
        const sources = report.checks.filter((c) => c.id.startsWith('pins_over_pads:')).map((c) => c.id.split(':')[1])
          .filter((k) => k !== 'stock');
        const page = await s.evalJson(`const pins = narvoStep.pins();
          return {
            pins,
            boxes: pins.map((p) => narvoStep.bbox('Pin ' + p.id)),
            rows: narvoStep.listComponents().filter((c) => /^(Pin|Contact) \\d+$/.test(c.name)).map((c) => c.name),
            info: narvoStep.contactInfo(),
            // The footprints load after the model is ready: wait until the source is there.
            over: await Promise.all(${JSON.stringify(sources)}.map(async (k) => {
              for (let i = 0; i < 150; i++) {
                const r = await narvoPinforge.pinsOverPads(k);
                if (!/^no source/.test(r.error || '')) return r;
                await new Promise((ok) => setTimeout(ok, 200));
              }
              return narvoPinforge.pinsOverPads(k);
            })),
          }`);
        assert.equal(page.pins.length, meta.contact_count, `${name}: pin count`);
        assert.equal(page.info.layout, meta.layout, `${name}: layout`);
        assert.equal(page.info.pin1_source, meta.pin1_source, `${name}: pin-1 source`);
        assert.equal(!!page.info.exposed_pad_mm, !!meta.exposed_pad, `${name}: exposed pad`);
        const kind = meta.contact_host === 'contact' ? 'Contact' : 'Pin';
        assert.deepEqual(page.rows, meta.contacts.map((c) => `${kind} ${c.id}`), `${name}: Outline rows, Pin 1 first`);
        page.pins.forEach((p, j) => {
          const row = meta.contacts[j];
          assert.equal(p.id, row.id, `${name}: row ${j}`);
          assert.equal(p.side, row.side, `${name}: pin ${p.id} side`);
          const at = [p.centroid_mm.x, p.centroid_mm.y, p.centroid_mm.z];
          assert.ok(row.centre_mm.every((v, k) => near(v, at[k])), `${name}: pin ${p.id} at ${at}, detect ${row.centre_mm}`);
          // The row's meshes are the contact's own primitives: they lie in its box.
          assert.ok(p.meshCount > 0, `${name}: pin ${p.id} holds no mesh`);
          const box = page.boxes[j];
          assert.ok(box && box.ok, `${name}: pin ${p.id} box ${JSON.stringify(box)}`);
          for (let k = 0; k < 3; k++) {
            assert.ok(box.min[k] * 1000 >= row.box_mm.min[k] - TOL_MM && box.max[k] * 1000 <= row.box_mm.max[k] + TOL_MM,
              `${name}: pin ${p.id} meshes ${box.min[k] * 1000}..${box.max[k] * 1000} outside ${row.box_mm.min[k]}..${row.box_mm.max[k]} on axis ${k}`);
          }
        });
        // The server's checks of the open chip are detect's, verdict for verdict.
        const served = await s.page.evaluate(() => fetch('api/checks').then((r) => r.json()));
        const brief = (list) => list.map((c) => ({ id: c.id, status: c.status, detail: c.detail, found: c.found }));
        assert.deepEqual(brief(served.checks), brief(report.checks), `${name}: /api/checks against detect`);
        assert.equal(served.status, report.status, `${name}: overall status`);
        // The same verdict where detect lays the footprint as drawn: the same pads over contacts
        // and pad 1 over the same contact.
        sources.forEach((k, j) => {
          const found = check(report, `pins_over_pads:${k}`).found;
          if (!found || found.turned_deg !== 0) return;
          assert.equal(page.over[j].matched, found.matched, `${name} ${k}: pads over contacts (${JSON.stringify(page.over[j])})`);
          assert.equal(page.over[j].pad1Contact, found.pad1_contact, `${name} ${k}: pad 1's contact`);
        });
      } finally {
        await s.close();
      }
    }
  } finally {
    await browser.close();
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
