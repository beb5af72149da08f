// Manifest enrichment and footprint placement, in Node. The body size and the unit rescale
// are the server's, tested with its rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deriveSpec, enrichSpec } from '../../web/overlay/measure/enrich.js';
import { fpPlace, flatBoxDims, alignVerticalToWorldUp, worldUpIdx } from '../../web/overlay/coords.js';

test('enrichment fills what the manifest leaves out, and says which fields it guessed', () => {
  const cases = [
    ['VQFN-32 (RRG, 5×5×0.9 mm)', { package_kind: 'QFN', pin_count: 32, package_family: 'VQFN-32', body_dims_mm: [5, 5, 0.9], expected_pitch_mm: 0.5, structural_type: 'smd_pad', has_ep: true }],
    ['SOIC-8 (D, 4.9×3.9 mm, 1.27 mm pitch)', { package_kind: 'SOIC', pin_count: 8, package_family: 'SOIC-8', body_dims_mm: [4.9, 3.9, 1.65], expected_pitch_mm: 1.27, structural_type: 'smd_leg' }],
    ['LGA-16 (4.4x5.4mm Pitch0.5mm)', { package_kind: 'LGA', pin_count: 16, package_family: 'LGA-16', body_dims_mm: [4.4, 5.4, 0.93], expected_pitch_mm: 0.5, structural_type: 'smd_pad' }],
    ['SSOP-16 (5.3×6.2 mm)', { package_kind: 'SOIC', pin_count: 16, package_family: 'SSOP-16', body_dims_mm: [5.3, 6.2, 1.65], expected_pitch_mm: 1.27, structural_type: 'smd_leg' }],
    ['TSSOP-20 (6.5×4.4 mm)', { package_kind: 'TSSOP', pin_count: 20, package_family: 'TSSOP-20', body_dims_mm: [6.5, 4.4, 1.1], expected_pitch_mm: 0.65, structural_type: 'smd_leg' }],
    ['LQFP-48_7x7mm_P0.5mm', { package_kind: 'LQFP', pin_count: 48, package_family: 'LQFP-48', body_dims_mm: [7, 7, 1.4], expected_pitch_mm: 0.5, structural_type: 'smd_leg' }],
    ['USB-C', { package_kind: 'USB', package_family: 'USB-C' }],
    // Transistor outlines name a shape; the number after the dash is not the pin count.
    ['SOT-23', { package_kind: 'SOT', package_family: 'SOT-23', expected_pitch_mm: 0.95, structural_type: 'smd_leg' }],
    ['SOT-23-5', { package_kind: 'SOT', pin_count: 5, package_family: 'SOT-23-5', expected_pitch_mm: 0.95, structural_type: 'smd_leg' }],
    ['TO-220', { package_kind: 'TO', package_family: 'TO-220' }],
    ['mystery part', {}],
  ];
  for (const [pkg, expected] of cases) {
    const { spec, derived } = deriveSpec({ package: pkg });
    assert.deepEqual(derived, expected, pkg);
    assert.deepEqual(spec, { package: pkg, ...expected }, pkg);
  }
});

test('enrichment never replaces a declared value, even "?"', () => {
  const spec = { package: 'QFN-32 (5×5×0.9 mm)', pin_count: '?', has_ep: false, body_dims_mm: [5, 5, 1] };
  const out = enrichSpec(spec);
  assert.equal(out.pin_count, '?');
  assert.equal(out.has_ep, false);
  assert.deepEqual(out.body_dims_mm, [5, 5, 1]);
  assert.equal(out.package_kind, 'QFN');
  assert.notEqual(out, spec, 'a copy');
  assert.equal(spec.package_kind, undefined, 'the input is left alone');
});

test('footprint points in the scene: y flipped under a Z-up model, on +Z in a Y-up scene', () => {
  const zUp = { upVector: { x: 0, y: 0, z: 1 } };
  const yUp = { upVector: { x: 0, y: 1, z: 0 } };
  const close = (a, b) => a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) < 1e-12, `${a} ~ ${b}`));
  assert.deepEqual([worldUpIdx(zUp), worldUpIdx(yUp), worldUpIdx(null)], [2, 1, 1]);
  close(fpPlace(zUp, 1, 2, 0.5), [0.001, -0.002, 0.0005]);
  close(fpPlace(yUp, 1, 2, 0.5), [0.001, 0.0005, 0.002]);
  // SOIC-8: KiCad pad 1 at (-2.475, -1.905) sits under the model's back-left lead.
  close(fpPlace(zUp, -2.475, -1.905, 0), [-0.002475, 0.001905, 0]);
  assert.deepEqual(flatBoxDims(zUp, 2, 1, 0.5), { width: 0.002, height: 0.001, depth: 0.0005 });
  assert.deepEqual(flatBoxDims(yUp, 2, 1, 0.5), { width: 0.002, height: 0.0005, depth: 0.001 });
  const m = { rotation: { x: 0 } };
  alignVerticalToWorldUp(zUp, m);
  assert.equal(m.rotation.x, Math.PI / 2);
  const n = { rotation: { x: 0 } };
  alignVerticalToWorldUp(yUp, n);
  assert.equal(n.rotation.x, 0);
});
