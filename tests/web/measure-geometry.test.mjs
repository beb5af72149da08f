// Snapping, dimension and text rules of the measure tool, on plain arrays (no browser).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  transformPositions, sceneExtent, snapRadius, snapVertex, snapEdge, floodFace, computeSnap, pickCenter, angleBetween, dimension,
} from '../../web/page/measure/snap.js';
import { fmt, dual, dualText, labelTexts, hudRows, sizeText } from '../../web/page/measure/format.js';

const near = (a, b, eps = 1e-9) => {
  const xs = Array.isArray(a) || ArrayBuffer.isView(a) ? [...a] : [a];
  const ys = Array.isArray(b) || ArrayBuffer.isView(b) ? [...b] : [b];
  assert.equal(xs.length, ys.length, `${xs} vs ${ys}`);
  xs.forEach((v, i) => assert.ok(Math.abs(v - ys[i]) <= eps, `${xs} ≉ ${ys}`));
};

// A unit cube whose 8 corners are shared by all faces, so a flood fill must stop at the folds.
const CUBE_POS = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1];
const CUBE_IDX = [
  0, 2, 1, 0, 3, 2, // bottom z=0
  4, 5, 6, 4, 6, 7, // top z=1
  0, 1, 5, 0, 5, 4, // front y=0
  2, 3, 7, 2, 7, 6, // back y=1
  1, 2, 6, 1, 6, 5, // right x=1
  3, 0, 4, 3, 4, 7, // left x=0
];
const TOP = 2; // first triangle of the top face
const cube = (point, faceId = TOP, extra = {}) => ({ positions: CUBE_POS, indices: CUBE_IDX, faceId, point, box: { min: [0, 0, 0], max: [1, 1, 1] }, ...extra });

describe('snapping', () => {
  test('world positions follow a Babylon matrix (scale 2, translate 1,2,3)', () => {
    const m = [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1];
    near(transformPositions([1, 1, 1, 0, 0, 0], m), [3, 4, 5, 1, 2, 3]);
  });

  test('scene extent and snap radius', () => {
    assert.equal(sceneExtent(null), 0.05);
    near(sceneExtent({ min: [0, 0, 0], max: [0.003, 0.004, 0] }), 0.005);
    assert.equal(snapRadius(0.005), 0.0003, 'floor for tiny parts');
    near(snapRadius(1), 0.015);
  });

  test('vertex: nearest within the radius, none outside', () => {
    assert.deepEqual(snapVertex(CUBE_POS, [0.95, 0.98, 1], 0.1), { point: [1, 1, 1], index: 6 });
    assert.equal(snapVertex(CUBE_POS, [0.5, 0.5, 1], 0.1), null);
  });

  test('edge: closest point on the nearest triangle edge, clamped, degenerate edges skipped', () => {
    const e = snapEdge(CUBE_POS, CUBE_IDX, TOP, [0.4, 0.03, 1], 0.1);
    near(e.point, [0.4, 0, 1]);
    assert.deepEqual([e.edgeA, e.edgeB], [[0, 0, 1], [1, 0, 1]]);
    assert.equal(snapEdge(CUBE_POS, CUBE_IDX, TOP, [0.7, 0.3, 1], 0.05), null, 'farther than r from every edge');
    const pos = [0, 0, 0, 0, 0, 0, 1, 0, 0];
    const d = snapEdge(pos, [0, 1, 2], 0, [0, 0.01, 0], 0.1);
    assert.deepEqual([d.edgeA, d.edgeB], [[0, 0, 0], [1, 0, 0]], 'the zero-length edge is never chosen');
  });

  test('face: flood fill stops at the cube folds; both windings are emitted', () => {
    const f = floodFace(CUBE_POS, CUBE_IDX, TOP, [0.2, 0.7, 1]);
    assert.equal(f.triCount, 2);
    near(f.centroid, [0.5, 0.5, 1]);
    near(f.normal, [0, 0, 1]);
    assert.equal(f.worldPositions.length, 18);
    assert.deepEqual(f.indices.slice(0, 6), [0, 1, 2, 0, 2, 1]);
    assert.deepEqual(f.point, [0.2, 0.7, 1]);
  });

  test('face: the centroid is area-weighted over an uneven fan', () => {
    // Rectangle 3 × 1 fanned from (1, 0): triangle areas 1, 1.5 and 0.5.
    const pos = [1, 0, 0, 3, 0, 0, 3, 1, 0, 0, 1, 0, 0, 0, 0];
    const f = floodFace(pos, [0, 1, 2, 0, 2, 3, 0, 3, 4], 1);
    assert.equal(f.triCount, 3);
    near(f.centroid, [1.5, 0.5, 0]);
  });

  test('face: neighbours within 1° join, steeper ones do not; a degenerate seed has no face', () => {
    const tilt = (deg) => {
      const t = Math.tan((deg * Math.PI) / 180);
      // Two triangles sharing the edge (0,0,0)-(1,0,0); the second is folded by deg.
      return floodFace([0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -1, t], [0, 1, 2, 1, 0, 3], 0).triCount;
    };
    assert.equal(tilt(0.5), 2);
    assert.equal(tilt(2), 1);
    assert.equal(floodFace([0, 0, 0, 1, 0, 0, 2, 0, 0], [0, 1, 2], 0), null);
  });

  const cases = [
    // [label, filter, pick, expected kind, expected point or null]
    ['smart near an edge → edge', 'smart', cube([0.5, 0.01, 1]), 'edge', [0.5, 0, 1]],
    ['smart mid-face → face (raw point)', 'smart', cube([0.3, 0.6, 1]), 'face', [0.3, 0.6, 1]],
    ['smart without triangles → point', 'smart', cube([0.3, 0.6, 1], TOP, { indices: null }), 'point', [0.3, 0.6, 1]],
    ['vertex near a corner', 'vertex', cube([0.99, 0.99, 1]), 'vertex', [1, 1, 1]],
    ['vertex far from corners → point', 'vertex', cube([0.5, 0.5, 1]), 'point', [0.5, 0.5, 1]],
    ['edge far from edges → point', 'edge', cube([0.7, 0.3, 1]), 'point', [0.7, 0.3, 1]],
    ['face without triangles stays a face', 'face', cube([0.3, 0.6, 1], TOP, { positions: null }), 'face', [0.3, 0.6, 1]],
    ['body → box centre', 'body', cube([0.3, 0.6, 1]), 'body', [0.5, 0.5, 0.5]],
    ['body without a box → point', 'body', cube([0.3, 0.6, 1], TOP, { box: null }), 'point', [0.3, 0.6, 1]],
  ];
  for (const [label, filter, pick, kind, point] of cases) {
    test(`filter ${label}`, () => {
      const s = computeSnap(pick, filter, 0.05);
      assert.equal(s.kind, kind);
      near(s.point, point);
      if (label.startsWith('face without')) assert.equal(s.face, null);
    });
  }
});

describe('dimension and angle', () => {
  const face = (normal, centroid) => ({ kind: 'face', point: centroid, face: { normal, centroid } });
  const edge = (a, b) => ({ kind: 'edge', point: a, edgeA: a, edgeB: b });
  const vertex = (p) => ({ kind: 'vertex', point: p });

  const angles = [
    ['two parallel faces (opposite normals)', face([0, 0, 1], [0, 0, 1]), face([0, 0, -1], [0, 0, 0]), 0],
    ['perpendicular faces', face([0, 0, 1], [0, 0, 1]), face([1, 0, 0], [1, 0, 0]), 90],
    ['edge parallel to a face: 90° − 90°', edge([0, 0, 1], [1, 0, 1]), face([0, 0, 1], [0, 0, 0]), 0],
    ['edge along a face normal', face([0, 0, 1], [0, 0, 0]), edge([0, 0, 0], [0, 0, 1]), 90],
    ['edges at 45°', edge([0, 0, 0], [1, 0, 0]), edge([0, 0, 0], [1, 1, 0]), 45],
    ['a vertex has no direction', vertex([0, 0, 0]), face([0, 0, 1], [0, 0, 1]), null],
    ['a body has no direction', { kind: 'body', point: [0, 0, 0] }, edge([0, 0, 0], [1, 0, 0]), null],
  ];
  for (const [label, a, b, want] of angles) {
    test(`angle: ${label}`, () => {
      const got = angleBetween(a, b);
      if (want === null) assert.equal(got, null);
      else near(got, want, 1e-6);
    });
  }

  test('the line joins feature centres: edge midpoint to face centroid, deltas absolute', () => {
    const a = edge([0, 0, 0], [0.002, 0, 0]);
    const b = face([0, 0, 1], [0, -0.003, 0.004]);
    near(pickCenter(a), [0.001, 0, 0]);
    const d = dimension(a, b);
    near([d.distance, d.dx, d.dy, d.dz], [Math.sqrt(0.000001 + 0.000009 + 0.000016), 0.001, 0.003, 0.004]);
    near(d.mid, [0.0005, -0.0015, 0.002]);
  });
});

describe('display text', () => {
  test('fmt and dual units', () => {
    assert.equal(fmt(0.00127), '1.270');
    assert.equal(fmt(-1e-8), '0.000');
    assert.deepEqual(dual(0.00127), { mm: '1.270 mm', mils: '/ 50.0 mils' });
    assert.equal(dualText(0.0254), '25.400 mm / 1000.0 mils');
    assert.deepEqual(sizeText([0.0039, 0.0049, 0.0015]), { mm: '3.900 mm', mils: '/ 153.5 mils', rest: ' × 4.900 × 1.500 mm' });
  });

  test('label: distance, then angle, kinds and mils', () => {
    assert.deepEqual(labelTexts({ distance: 0.0015, angle: 0 }, 'face', 'face'), { main: '1.500 mm', sub: '0.0°  ·  Face ↔ Face  ·  59.1 mils' });
    assert.deepEqual(labelTexts({ distance: 0.00127, angle: null }, 'vertex', 'body'), { main: '1.270 mm', sub: 'Vertex ↔ Body  ·  50.0 mils' });
  });

  test('HUD rows for no, one and two picks; no angle row without two directions', () => {
    assert.deepEqual(hudRows([], null), [{ hint: 'Click two points on the model.' }]);
    const p1 = { kind: 'face', meshName: 'Body', point: [0, 0, 0.0016] };
    const p2 = { kind: 'vertex', meshName: '', point: [0.001, -0.002, 0] };
    assert.deepEqual(hudRows([p1], null), [{ label: 'Sel 1', value: 'face on Body' }, { label: 'Position', value: '0.000, 0.000, 1.600' }]);
    const dim = { dx: 0.001, dy: 0.002, dz: 0.0016, distance: 0.003, angle: null };
    const rows = hudRows([p1, p2], dim);
    assert.deepEqual(rows.map((r) => r.label), ['Sel 1', 'Position', 'Sel 2', 'Position', 'ΔX', 'ΔY', 'ΔZ', 'Distance']);
    assert.equal(rows[2].value, 'vertex on ?');
    assert.deepEqual(rows.at(-1).dual, { mm: '3.000 mm', mils: '/ 118.1 mils' });
    const withAngle = hudRows([p1, p1], { ...dim, angle: 12.345 });
    assert.deepEqual(withAngle.at(-1), { label: 'Angle', value: '12.35°' });
  });
});
