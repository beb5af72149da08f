// Contact discovery on real converted KiCad models and on small synthetic cases, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readGlbFaces, modelFromFaces } from './support/glb-model.mjs';
import { clusterPerimeter, connectedPieces, discoverContacts, thruHoleLegs } from '../../web/page/contacts/cluster.js';
import { page } from '../../web/page/state.js';
import { groupTree } from '../../web/page/contacts/discover.js';

const glbDir = fileURLToPath(new URL('../fixtures/glb/kicad/', import.meta.url));
const mm = (v) => v / 1000;
const toMm = (v) => Number((v * 1000).toFixed(3)) + 0; // + 0 turns -0 into 0

// Pad 1 of each model's KiCad footprint, already in model axes (footprint y negated), mm.
// BGA-64's model holds only its outer ring of 36 balls; 36 is all there is to find.
const MODELS = [
  ['SOIC-8_3.9x4.9mm_P1.27mm', 8, [-2.475, 1.905], 'marker', [1.95, 0.6]],
  ['SOIC-14_3.9x8.7mm_P1.27mm', 14, [-2.475, 3.81], 'marker', [1.95, 0.6]],
  ['TSSOP-16_4.4x5mm_P0.65mm', 16, [-2.8625, 2.275], 'marker', [1.475, 0.4]],
  ['QFN-20-1EP_4x4mm_P0.5mm_EP2.5x2.5mm', 20, [-1.9375, 1.0], 'marker', [0.875, 0.25]],
  ['QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm', 32, [-2.4375, 1.75], 'marker', [0.875, 0.25]],
  ['BGA-64_9.0x9.0mm_Layout10x10_P0.8mm', 36, [-3.6, 3.6], 'marker', [0.5, 0.5]],
  ['SOT-23', 3, [-0.9375, 0.95], 'footprint', [1.325, 0.6]],
  ['DIP-8_W7.62mm', 8, [0, 0], 'footprint', [1.6, 1.6]],
  ['TO-92_Inline', 3, [0, 0], 'footprint', [1.05, 1.5]],
  ['PinHeader_1x06_P2.54mm_Vertical', 6, [0, 0], 'footprint', [1.7, 1.7]],
];

const modelCache = new Map();
function load(name) {
  if (!modelCache.has(name)) modelCache.set(name, readGlbFaces(join(glbDir, name + '.glb')));
  return modelCache.get(name);
}

// A footprint with only pad 1, in KiCad's y-down axes, as the page reads it from the server.
const padOne = ([x, y], size) => [[{ number: '1', at: [x, -y, 0], size }]];

const contains = (c, [x, y], slack) => mm(x) >= c.min[0] - slack && mm(x) <= c.max[0] + slack && mm(y) >= c.min[1] - slack && mm(y) <= c.max[1] + slack;

// Counter-clockwise seen from above: the angle around the centre only ever grows (mod 2π).
function turnsCounterClockwise(clusters) {
  const cx = clusters.reduce((s, c) => s + c.centroid.x, 0) / clusters.length;
  const cy = clusters.reduce((s, c) => s + c.centroid.y, 0) / clusters.length;
  const ang = clusters.map((c) => Math.atan2(c.centroid.y - cy, c.centroid.x - cx));
  let total = 0;
  for (let i = 0; i < ang.length; i++) {
    let d = ang[(i + 1) % ang.length] - ang[i];
    while (d <= -Math.PI) d += 2 * Math.PI;
    while (d > Math.PI) d -= 2 * Math.PI;
    if (d <= 0) return false;
    total += d;
  }
  return Math.abs(total - 2 * Math.PI) < 1e-6;
}

for (const [name, count, pad1, source, padSize] of MODELS) {
  test(`real model ${name}: ${count} contacts, pin 1 over pad 1`, () => {
    const found = discoverContacts(modelFromFaces(load(name), padOne(pad1, padSize)));
    assert.equal(found.clusters.length, count);
    assert.deepEqual(found.clusters.map((c) => c.id), Array.from({ length: count }, (_, i) => i + 1));
    assert.equal(found.pin1Source, source);
    assert.ok(contains(found.clusters[0], pad1, mm(0.05)), `pin 1 at ${JSON.stringify(found.clusters[0].centroid)} is not over pad 1 ${pad1}`);
    assert.equal(!!found.exposedPad, name.startsWith('QFN'), 'exposed pad found exactly on QFN');
    if (found.layout === 'perimeter' && count > 3) assert.ok(turnsCounterClockwise(found.clusters), 'numbered counter-clockwise');
    // Every contact is its own: no face is counted twice.
    const faces = found.clusters.flatMap((c) => c.members);
    assert.equal(new Set(faces).size, faces.length);
  });
}

test('a model without a marker or footprint keeps the order it was built in, marked unconfirmed', () => {
  const found = discoverContacts(modelFromFaces(load('DIP-8_W7.62mm'), null));
  assert.equal(found.clusters.length, 8);
  assert.equal(found.pin1Source, 'none');
  // Built order starts on the front, else the right side: the front-right leg.
  assert.ok(contains(found.clusters[0], [7.62, -7.62], mm(0.05)));
});

test('a footprint whose pad 1 lies over no contact is not trusted', () => {
  const far = [[{ number: '1', at: [40, 40, 0], size: [1, 1] }]];
  const found = discoverContacts(modelFromFaces(load('SOT-23'), far));
  assert.equal(found.pin1Source, 'none');
});

test('a row whose pin 1 is at its far end runs the other way, not round', () => {
  const found = discoverContacts(modelFromFaces(load('PinHeader_1x06_P2.54mm_Vertical'), padOne([0, 0], [1.7, 1.7])));
  const ys = found.clusters.map((c) => toMm(c.centroid.y));
  assert.deepEqual(ys, [0, -2.54, -5.08, -7.62, -10.16, -12.7]);
});

// ── Synthetic cases ──────────────────────────────────────
// A box as six faces sharing corner positions, the way a converter writes a solid.
function boxFaces(center, size, tag = {}) {
  const [cx, cy, cz] = center.map(mm);
  const [hx, hy, hz] = size.map((v) => mm(v) / 2);
  const corner = (sx, sy, sz) => [cx + sx * hx, cy + sy * hy, cz + sz * hz];
  const quads = [
    [[1, -1, -1], [1, 1, -1], [1, 1, 1], [1, -1, 1]], [[-1, -1, -1], [-1, 1, -1], [-1, 1, 1], [-1, -1, 1]],
    [[-1, 1, -1], [1, 1, -1], [1, 1, 1], [-1, 1, 1]], [[-1, -1, -1], [1, -1, -1], [1, -1, 1], [-1, -1, 1]],
    [[-1, -1, 1], [1, -1, 1], [1, 1, 1], [-1, 1, 1]], [[-1, -1, -1], [1, -1, -1], [1, 1, -1], [-1, 1, -1]],
  ];
  return quads.map((q) => {
    const positions = q.flatMap(([a, b, c]) => corner(a, b, c));
    const min = [0, 1, 2].map((k) => Math.min(...q.map((p) => cx * (k === 0) + cy * (k === 1) + cz * (k === 2) + p[k] * [hx, hy, hz][k])));
    const max = [0, 1, 2].map((k) => Math.max(...q.map((p) => cx * (k === 0) + cy * (k === 1) + cz * (k === 2) + p[k] * [hx, hy, hz][k])));
    return { positions, min, max, ...tag };
  });
}

const boxOf = (faces) => ({
  min: [0, 1, 2].map((k) => Math.min(...faces.map((f) => f.min[k]))),
  max: [0, 1, 2].map((k) => Math.max(...faces.map((f) => f.max[k]))),
});

test('faces that share corners form one piece; apart, they stay apart', () => {
  const a = boxFaces([0, 0, 0], [1, 1, 1]);
  const b = boxFaces([3, 0, 0], [1, 1, 1]);
  const touching = boxFaces([0.5 + 0.25, 0, 0], [0.5, 1, 1]); // shares the x = 0.5 face's corners with a
  assert.equal(connectedPieces([...a, ...b]).length, 2);
  assert.equal(connectedPieces([...a, ...touching]).length, 1);
});

test('SOIC leads on the left and right, before any marker: right side front to back, then left back to front', () => {
  const leads = [];
  for (let i = 0; i < 4; i++) {
    const y = -1.905 + i * 1.27;
    leads.push(boxFaces([2.6, y, 0.4], [1, 0.4, 0.2]), boxFaces([-2.6, y, 0.4], [1, 0.4, 0.2]));
  }
  const pieces = connectedPieces(leads.flat());
  const body = { min: [mm(-1.95), mm(-2.45), 0], max: [mm(1.95), mm(2.45), mm(1.5)] };
  const clusters = clusterPerimeter(pieces, body);
  assert.deepEqual(clusters.map((c) => [c.side, toMm(c.centroid.y)]), [
    ['right', -1.905], ['right', -0.635], ['right', 0.635], ['right', 1.905],
    ['left', 1.905], ['left', 0.635], ['left', -0.635], ['left', -1.905],
  ]);
});

test('a 2×3 LGA of gold pads, three faces each, is numbered row by row from the front-left', () => {
  const pads = [];
  for (const y of [-1, 1]) for (const x of [-2, 0, 2]) {
    // Three stacked plates share their boundary corners: one pad of three primitives.
    pads.push(...boxFaces([x, y, 0.05], [0.8, 0.8, 0.1]).slice(0, 2), ...boxFaces([x, y, 0.05], [0.8, 0.8, 0.1]).slice(4));
  }
  const body = boxFaces([0, 0, 0.6], [6, 4, 1]);
  const found = discoverContacts({
    pinFaces: null, contactFaces: pads, hasPins: false, hasContacts: true, hasBody: true,
    bodyBox: boxOf(body), meshBoxes: [...pads, ...body], marker: null, footprints: null,
  });
  assert.equal(found.layout, 'grid');
  assert.deepEqual(found.clusters.map((c) => [toMm(c.centroid.x), toMm(c.centroid.y)]),
    [[-2, -1], [0, -1], [2, -1], [-2, 1], [0, 1], [2, 1]]);
});

test('through-hole legs in the body colour replace fewer contacts found in the Pins group', () => {
  const body = boxFaces([5, 0, 5], [12, 4, 6]);
  const legs = [0, 2.5, 5, 7.5, 10].map((x) => boxFaces([x, 0, 1], [0.6, 0.6, 4]));
  const springs = [1.25, 3.75, 6.25, 8.75].map((x) => boxFaces([x, 1, 6], [1, 1, 1]));
  const found = discoverContacts({
    pinFaces: springs.flat(), contactFaces: null, hasPins: true, hasContacts: false, hasBody: true,
    bodyBox: boxOf(body), meshBoxes: [...body, ...legs.flat(), ...springs.flat()], marker: null, footprints: null,
  });
  assert.equal(found.layout, 'thru-hole');
  assert.equal(found.host, 'pin');
  assert.deepEqual(found.clusters.map((c) => toMm(c.centroid.x)), [0, 2.5, 5, 7.5, 10]);
});

test('through-hole leg candidates: width and height above the seating plane', () => {
  const cases = [
    ['thin leg on the seat', [0.6, 0.6, 4], 0, true],
    ['1.6 mm wide', [1.6, 0.6, 4], 0, false],
    ['0.9 mm above the seat', [0.6, 0.6, 4], 0.9, false],
    ['squat', [1, 1, 1], 0, false],
  ];
  const seat = boxFaces([20, 20, 0.5], [1, 1, 1]);
  const other = boxFaces([30, 20, 2.5], [0.6, 0.6, 5]);
  for (const [label, size, lift, expected] of cases) {
    const leg = boxFaces([25, 20, size[2] / 2 + lift], size);
    const boxes = [...seat, ...other, ...leg].map((f) => ({ min: f.min, max: f.max }));
    const found = thruHoleLegs(boxes);
    const hit = found.some((c) => Math.abs(c.centroid.x - mm(25)) < 1e-6);
    assert.equal(hit, expected, label);
  }
});

// ── Material grouping ────────────────────────────────────
function leafEntry(id, matName, color) {
  const mesh = { uniqueId: id, material: { name: matName, albedoColor: { r: color[0], g: color[1], b: color[2] } }, getTotalVertices: () => 3 };
  return { id, node: null, name: 'face ' + id, depth: 1, parentId: 1, children: [], directMeshes: [mesh], allMeshes: [mesh], visible: true };
}

test('a node with six leaf children is grouped by material; with five, or a non-leaf child, it is not', () => {
  const colours = { body: [0.019, 0.018, 0.018], lead: [0.645, 0.638, 0.572], dot: [0.435, 0.398, 0.316] };
  const cases = [
    ['six leaves', ['lead', 'body', 'lead', 'dot', 'lead', 'body'], false, ['Body', 'Pins', 'Other']],
    ['five leaves', ['lead', 'body', 'lead', 'dot', 'lead'], false, null],
    ['ten leaves and a subtree', ['lead', 'lead', 'lead', 'lead', 'lead', 'lead', 'lead', 'lead', 'lead', 'lead'], true, null],
  ];
  for (const [label, mats, subtree, expected] of cases) {
    const root = { id: 1, node: null, name: 'chip', depth: 0, parentId: null, children: [], directMeshes: [], allMeshes: [], visible: true };
    // Named like the converter's materials, so colour alone decides the type.
    const matName = (m) => 'mat_' + Object.keys(colours).indexOf(m);
    root.children = mats.map((m, i) => leafEntry(100 + i, matName(m), colours[m]));
    if (subtree) {
      const sub = { ...leafEntry(200, matName('lead'), colours.lead), children: [leafEntry(201, matName('lead'), colours.lead)] };
      root.children.push(sub);
    }
    page.assemblyTree = [root, ...root.children, ...root.children.flatMap((c) => c.children)];
    groupTree();
    const names = root.children.map((c) => c.name);
    if (expected) {
      assert.deepEqual(names, expected, label);
      assert.deepEqual(root.children.map((g) => g.primitiveCount), [2, 3, 1], label);
      assert.ok(root.children.every((g) => g.isMaterialGroup && g.id < 0 && g.parentId === 1 && g.depth === 1), label);
    } else {
      assert.ok(root.children.every((c) => !c.isMaterialGroup), label);
    }
  }
});
