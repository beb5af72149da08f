// The board beneath the chip, in Node: the exposed pad, its via grid, drilled holes, the plate
// frame and the solder-jet domes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  drillHoles, epCoverage, holesTouch, epRecord, findExposedPad, generateSolderJets, generateViaGrid, pickJetSource, plateFrame, ringClass, ringWidth, splitEpHoles,
} from '../../web/overlay/board/layout.js';

const smd = (number, x, y, w, h, angle = 0) => ({ number, type: 'smd', shape: 'rect', at: [x, y, angle], size: [w, h], layers: ['F.Cu', 'F.Paste', 'F.Mask'], drill: null });
const tht = (number, x, y, d = 1.6, drill = 0.8, shape = 'rect') => ({ number, type: 'thru_hole', shape, at: [x, y, 0], size: [d, d], layers: ['*.Cu', '*.Mask'], drill: { shape: 'circle', diameter: drill } });
const src = (pads) => ({ pads, pad_count: pads.length });

// KiCad's QFN-32 5×5 mm: 32 leads at 0.5 mm pitch and the 3.45 mm pad 33 in the middle.
function qfn32() {
  const pads = [];
  for (let i = 0; i < 8; i++) {
    const o = -1.75 + i * 0.5;
    pads.push(smd(String(i + 1), -2.4, o, 0.8, 0.25), smd(String(i + 9), o, 2.4, 0.25, 0.8), smd(String(i + 17), 2.4, -o, 0.8, 0.25), smd(String(i + 25), -o, -2.4, 0.25, 0.8));
  }
  pads.push(smd('33', 0, 0, 3.45, 3.45));
  return pads;
}
// KiCad's DIP-8: pad 1 square 1.6 mm through-hole at the origin, the rest oval.
const dip8 = () => [1, 2, 3, 4, 5, 6, 7, 8].map((n) => {
  const left = n <= 4;
  const row = left ? n - 1 : 8 - n;
  return tht(String(n), left ? 0 : 7.62, row * 2.54, 1.6, 0.8, n === 1 ? 'rect' : 'oval');
});

test('exposed pad: a centred top-copper surface pad, never a through-hole pin 1', () => {
  const cases = [
    ['QFN-32: pad 33', { kicad: src(qfn32()) }, undefined, { source: 'kicad', number: '33' }],
    ['DIP-8: square THT pad 1 is not an EP', { kicad: src(dip8()) }, undefined, null],
    ['1×6 header: square THT pad 1', { kicad: src([tht('1', 0, 0, 1.7, 1.0), ...[2, 3, 4, 5, 6].map((n) => tht(String(n), 0, (n - 1) * 2.54, 1.7, 1.0, 'oval'))]) }, undefined, null],
    ['QFN-32 but the manifest says no EP', { kicad: src(qfn32()) }, false, null],
    ['a large square bottom pad is not the EP', { kicad: src([...qfn32().slice(0, 32), { ...smd('33', 0, 0, 3.45, 3.45), layers: ['B.Cu'] }]) }, undefined, null],
    ['largest pad > 2 mm² when none is square', { fusion: src([smd('1', -3, 0, 0.5, 0.5), smd('2', 0, 0, 5, 0.5), smd('3', 3, 0, 0.5, 0.5)]) }, undefined, { source: 'fusion', number: '2' }],
    ['a big pad off the centre needs the manifest', { kicad: src([smd('1', -2, -1, 0.6, 0.6), smd('2', -2, 1, 0.6, 0.6), smd('3', 2, 0, 2, 2)]) }, undefined, null],
    ['…which the manifest gives', { kicad: src([smd('1', -2, -1, 0.6, 0.6), smd('2', -2, 1, 0.6, 0.6), smd('3', 2, 0, 2, 2)]) }, true, { source: 'kicad', number: '3' }],
    ['stub and empty sources are skipped', { kicad: { _stub: true, pads: [], pad_count: 0 }, altium: src(qfn32()) }, undefined, { source: 'altium', number: '33' }],
  ];
  for (const [label, sources, hasEp, expected] of cases) {
    const r = findExposedPad(sources, hasEp);
    assert.deepEqual(r && { source: r.source, number: r.pad.number }, expected, label);
  }
  assert.deepEqual(epRecord(findExposedPad({ kicad: src(qfn32()) })), { source: 'kicad', pad_number: '33', size_mm: [3.45, 3.45], origin_mm: { x: 0, y: 0 } });
  // A rectangular pad written turned by 90° gets its grid along the board's axes.
  assert.deepEqual(epRecord({ source: 'x', pad: smd('EP', 1, 2, 4, 2, 90) }).size_mm, [2, 4]);
});

test('via grid', () => {
  const cases = [
    [3.1, 3.1, 2, 2, [-0.6, 0.6]],
    [4.0, 4.0, 3, 3, [-1.2, 0, 1.2]],
    [5.0, 5.0, 4, 4, [-1.8, -0.6, 0.6, 1.8]],
    [1.5, 1.5, 1, 1, [0]],
    [3.45, 3.45, 3, 3, [-1.2, 0, 1.2]],
    [5, 0.5, 0, 0, []],
    [0.8, 3, 0, 0, []],
  ];
  for (const [w, h, nx, ny, xs] of cases) {
    const g = generateViaGrid({ width: w, height: h });
    assert.deepEqual([g.nx, g.ny, g.count], [nx, ny, nx * ny], `${w}×${h}`);
    assert.deepEqual([...new Set(g.vias.map((v) => v.x_mm))], xs, `${w}×${h} x`);
  }
  const g = generateViaGrid({ width: 3.1, height: 3.1 });
  assert.deepEqual(g.vias.map((v) => [v.index, v.x_mm, v.y_mm]), [[1, -0.6, -0.6], [2, 0.6, -0.6], [3, -0.6, 0.6], [4, 0.6, 0.6]]);
  assert.equal(ringWidth(g).toFixed(3), '0.150');
  assert.equal(ringClass(ringWidth(g)), 'Quillfab ✓ + IPC-2221 Class 3');
  assert.equal(epCoverage(g, [3.1, 3.1]).toFixed(1), '2.9');
  // Zero or missing options take the defaults; given ones are used.
  const custom = generateViaGrid({ width: 4, height: 4 }, { drill_mm: 0, pitch_mm: 1.0, outer_cu_mm: 0.5 });
  assert.deepEqual([custom.drill, custom.pitch, custom.outerCu, custom.nx], [0.3, 1.0, 0.5, 4]);
  for (const [r, cls] of [[0.13, 'Quillfab ✓'], [0.1, 'Quillfab-OK'], [0.05, '⚠'], [0.049, '✗']]) assert.ok(ringClass(r).startsWith(cls), String(r));
});

test('drilled holes by kind, and the ones inside the exposed pad', () => {
  const pads = [
    tht('1', 0, 0, 1.6, 0.8),
    { number: 'MH', type: 'np_thru_hole', at: [5, 0, 0], size: [1, 1], drill: { shape: 'circle', diameter: 1.0 } },
    { number: '2', type: 'thru_hole', at: [0, 3, 0], size: [1, 2.1], drill: { shape: 'oval', size: [0.6, 1.7] } },
    { number: '3', type: 'np_thru_hole', at: [5, 3, 0], size: [1, 1], drill: { shape: 'oval', diameter: 0.9 } },
    smd('4', 9, 9, 1, 1),
    { ...tht('5', 2, 2), drill: { shape: 'circle', diameter: 0 } },
  ];
  const holes = drillHoles(pads);
  assert.deepEqual(holes.map((h) => [h.number, h.isPlated, h.isSlot, h.dw_mm, h.dh_mm]), [
    ['1', true, false, 0.8, 0.8], ['MH', false, false, 1, 1], ['2', true, true, 0.6, 1.7], ['3', false, true, 0.9, 0.9],
  ]);
  const ep = { size_mm: [2, 2], origin_mm: { x: 0, y: 3 } };
  const split = splitEpHoles(holes, ep);
  assert.deepEqual(split.suppressed.map((h) => h.number), ['2']);
  assert.deepEqual(split.drilled.map((h) => h.number), ['1', 'MH', '3']);
  // Touching holes are united one by one before drilling; apart, they go in as one mesh.
  assert.equal(holesTouch(holes), false);
  assert.equal(holesTouch([...holes, { ...holes[0], number: '1b', x_mm: 0.7 }]), true);
  assert.equal(holesTouch([]), false);
});

test('the plate is centred on the pads, not on the footprint origin', () => {
  // KiCad's 1×10 header puts its origin on pin 1: the pads run from y 0 to 22.86.
  const header = Array.from({ length: 10 }, (_, i) => tht(String(i + 1), 0, i * 2.54, 1.7, 1.0));
  const f = plateFrame(header);
  assert.deepEqual([f.w_mm, +f.h_mm.toFixed(2), f.cx_mm, +f.cy_mm.toFixed(2)], [11.7, 34.56, 0, 11.43]);
  assert.equal(plateFrame([]), null);
});

test('solder-jet domes and the bridging prune', () => {
  const one = (w, h, angle = 0) => generateSolderJets([smd('1', 1, 2, w, h, angle)]).domes.map((d) => [d.x, d.y]);
  assert.deepEqual(one(0.25, 1.0), [[1, 2]], 'narrower than a droplet: one dome in the middle');
  assert.deepEqual(one(0.5, 1.0), [[1, 1.65], [1, 2.35]]);
  // Turned by 90°, the same pad lays its two domes along x: they stay on the pad.
  assert.deepEqual(one(0.5, 1.0, 90).map(([x, y]) => [+x.toFixed(6), +y.toFixed(6)]), [[0.65, 2], [1.35, 2]]);
  // An Eagle SOIC pad, 1.55 × 0.6 written turned by 90°: the domes run along footprint y.
  const eagle = generateSolderJets([smd('1', -2.7, 1.905, 1.55, 0.6, 90)]).domes;
  assert.ok(eagle.every((d) => Math.abs(d.x + 2.7) < 0.31 && Math.abs(d.y - 1.905) < 0.78), JSON.stringify(eagle));
  assert.equal(eagle.length, 4);

  // Nearest domes 0.55 mm apart: the pad with more domes gives one up.
  const r = generateSolderJets([smd('A', 0, 0, 0.3, 1.0), smd('B', 0.55, 0.35, 0.2, 0.2)]);
  assert.deepEqual([r.total, r.pruned, r.per_pad], [2, 1, { A: 1, B: 1 }]);
  assert.deepEqual(r.domes.map((d) => d.padId), ['A', 'B']);
  // Equal counts: the earlier dome goes.
  const eq = generateSolderJets([smd('A', 0, 0, 0.2, 0.2), smd('B', 0.55, 0, 0.2, 0.2)]);
  assert.deepEqual([eq.total, eq.pruned, eq.domes.map((d) => d.padId)], [1, 1, ['B']]);
  assert.deepEqual(generateSolderJets([smd('A', 0, 0, 0, 1)]).total, 0);
});

test('the solder-jet source: trusted pad sizes first, then the most pads', () => {
  const many = (n, w, h) => Array.from({ length: n }, (_, i) => smd(String(i + 1), i * 2, 0, w, h));
  const r = pickJetSource({ kicad: src(many(8, 0.6, 1.5)), fusion: src(many(10, 0.1, 1.5)), altium: src(many(9, 0.6, 1.5)), docmine: src(many(20, 0.6, 1.5)) });
  assert.equal(r.pick, 'altium');
  assert.deepEqual(r.candidates.map((c) => [c.key, c.trusted, c.reason]), [['kicad', true, null], ['fusion', false, 'side'], ['altium', true, null]]);
  assert.equal(Math.round(r.candidates[1].minSide * 1000), 100);
  const tiny = pickJetSource({ kicad: src(many(4, 0.16, 0.16)), altium: src(many(6, 0.15, 0.2)) });
  assert.deepEqual([tiny.pick, tiny.trusted, tiny.candidates[0].reason], ['altium', false, 'area']);
  assert.equal(pickJetSource({}).pick, null);
});
