// Footprint drawings (SVG) to layered polygons, in Node with xmldom standing in for the
// browser's DOMParser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { parseSvgPathD, svgToPolygons } from '../../web/overlay/footprint/svg.js';

const require = createRequire(fileURLToPath(new URL('../../web/package.json', import.meta.url)));
const { DOMParser } = require('@xmldom/xmldom');
const earcut = require('earcut').default ?? require('earcut');

const parse = (text) => new DOMParser().parseFromString(text, 'image/svg+xml');
const fixture = readFileSync(fileURLToPath(new URL('../fixtures/svg/footprint-mixed.svg', import.meta.url)), 'utf8');

const triArea = (s) => {
  let a = 0;
  const p = s.positions;
  for (let i = 0; i < s.triangles.length; i += 3) {
    const [u, v, w] = [s.triangles[i], s.triangles[i + 1], s.triangles[i + 2]];
    a += Math.abs((p[2 * v] - p[2 * u]) * (p[2 * w + 1] - p[2 * u + 1]) - (p[2 * w] - p[2 * u]) * (p[2 * v + 1] - p[2 * u + 1])) / 2;
  }
  return a;
};

test('path data: relative commands, H and V, and arcs end where they should', () => {
  const cases = [
    ['m1 1 l2 0', [[[1, 1], [3, 1]]]],
    ['M1 1 L2 0', [[[1, 1], [2, 0]]]],
    ['M0 0 H4 V2 h-1 v1', [[[0, 0], [4, 0], [4, 2], [3, 2], [3, 3]]]],
    ['M0 0 L1 0 Z m2 2 l1 0', [[[0, 0], [1, 0]], [[2, 2], [3, 2]]]],
  ];
  for (const [d, expected] of cases) assert.deepEqual(parseSvgPathD(d), expected, d);
  const arc = parseSvgPathD('M1 4 A1 1 0 0 1 3 4')[0];
  assert.deepEqual(arc.at(-1), [3, 4]);
  assert.ok(arc.length > 6, 'the arc is flattened');
  // Every arc point lies on the circle of radius 1 around (2, 4).
  for (const [x, y] of arc) assert.ok(Math.abs(Math.hypot(x - 2, y - 4) - 1) < 1e-9);
});

test('a drawing becomes layered polygons: holes by even-odd, outlines and backgrounds skipped', () => {
  const r = svgToPolygons(parse(fixture), earcut, {});
  assert.equal(r.scale, 1, 'a width in mm is drawn at 1 unit = 1 mm');
  assert.deepEqual([r.widthMm, r.heightMm], [10, 6]);
  assert.deepEqual(r.shapes.map((s) => [s.tag, s.layer, s.z]), [
    ['path', 'F.Cu', 0.006], ['path', 'F.Cu', 0.006], ['path', 'F.Cu', 0.006], ['rect', 'pad', 0.006],
  ]);
  assert.deepEqual(r.byLayer, { '#c83434': 3, '#d68830': 1 });
  assert.equal(r.skipped, 3);
  assert.deepEqual(r.skippedByTag, { rect: 1, path: 1, ellipse: 1 });
  const [square, frame, halfDisc, pad] = r.shapes;
  // Relative path read right and centred on the drawing: x 1..3 → -4..-2 mm.
  assert.deepEqual(square.positions, [-4, -2, -2, -2, -2, -1, -4, -1]);
  assert.ok(Math.abs(triArea(frame) - 3) < 1e-9, 'the inner square is a hole');
  assert.ok(Math.abs(triArea(halfDisc) - Math.PI / 2) < 0.02);
  assert.equal(pad.opacity, 0.5);
});

test('a pixel drawing scales to the extracted extent, else to the declared body', () => {
  const px = '<svg xmlns="http://www.w3.org/2000/svg" width="277" viewBox="0 0 277 200"><rect class="body" x="50" y="20" width="100" height="160" fill="#2c5f2d"/></svg>';
  assert.ok(Math.abs(svgToPolygons(parse(px), earcut, { extentMm: [5.54, 4] }).scale - 5.54 / 277) < 1e-12);
  assert.ok(Math.abs(svgToPolygons(parse(px), earcut, { bodyDims: [3.9, 4.9, 1.75] }).scale - 0.039) < 1e-12);
});
