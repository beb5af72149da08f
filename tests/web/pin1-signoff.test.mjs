// Pin-1 corner arithmetic, the sign-off gates, the record and the decorative names, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bodyFrame, cornerPoint, etchShift, fpToPlane, nearestCorner, planeToWorld, worldToPlane,
} from '../../web/overlay/pin1/corners.js';
import { etchFontPx } from '../../web/overlay/pin1/etch.js';
import { validatePlacement } from '../../web/overlay/pin1/place.js';
import { canSignOff, gateState, hudSummary, isAutoDecorativeName } from '../../web/overlay/signoff/gates.js';

// A 4.9 × 3.9 × 1.75 mm body centred at the origin, as a Z-up scene holds it, and the same
// body turned -90° about X, as a Y-up scene holds it: (x, y, z) → (x, z, -y).
const zUpBox = { min: [-2.45e-3, -1.95e-3, 0.1e-3], max: [2.45e-3, 1.95e-3, 1.75e-3] };
const yUpBox = { min: [-2.45e-3, 0.1e-3, -1.95e-3], max: [2.45e-3, 1.75e-3, 1.95e-3] };
const close = (a, b, what) => a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) < 1e-9, `${what}: ${a} vs ${b}`));

test('the same physical corner on both up axes: placement, and back from the scene', () => {
  for (const [box, up] of [[zUpBox, 2], [yUpBox, 1]]) {
    const f = bodyFrame(box, up);
    close([f.west, f.east, f.south, f.north, f.top], [-2.45, 2.45, -1.95, 1.95, 1.75], `frame up=${up}`);
    const cases = [['NW', [-2.05, 1.55]], ['NE', [2.05, 1.55]], ['SW', [-2.05, -1.55]], ['SE', [2.05, -1.55]]];
    for (const [corner, at] of cases) {
      close(cornerPoint(f, corner), at, `${corner} up=${up}`);
      const [x, y, z] = planeToWorld(f, ...at, f.top);
      // North is the model's back: +Y on a Z-up scene, -Z on a Y-up one.
      if (up === 2) close([x, y, z], [at[0] / 1000, at[1] / 1000, 1.75e-3], corner);
      else close([x, y, z], [at[0] / 1000, 1.75e-3, -at[1] / 1000], corner);
      close(worldToPlane(f, { x, y, z }), at, `${corner} round trip`);
      assert.equal(nearestCorner(f, ...at), corner);
    }
  }
});

test('a footprint point to its corner: footprint y is negated (KiCad pin 1 lies North-West)', () => {
  const f = bodyFrame(zUpBox, 2);
  const g = bodyFrame(yUpBox, 1);
  const cases = [
    [[-2.0, -1.5], 'NW'], // KiCad SOIC-8 pin 1 side
    [[2.0, -1.5], 'NE'],
    [[-2.0, 1.5], 'SW'],
    [[2.7, 1.905], 'SE'],
    [[0, 0], 'NE'], // on both centre lines: East and North
  ];
  for (const [[x, y], corner] of cases) {
    assert.equal(nearestCorner(f, ...fpToPlane(x, y)), corner, `Z-up ${x},${y}`);
    assert.equal(nearestCorner(g, ...fpToPlane(x, y)), corner, `Y-up ${x},${y}`);
  }
});

test('the etch moves away from the indicator, and its font shrinks to fit', () => {
  assert.deepEqual(etchShift('NW'), [0.4, -0.4]);
  assert.deepEqual(etchShift('SE'), [-0.4, 0.4]);
  assert.deepEqual(etchShift(null), [0, 0]);
  const width = (t, px) => t.length * px * 0.6;
  assert.equal(etchFontPx('SN65', width), 138);
  assert.equal(etchFontPx('X'.repeat(20), width), 82); // 20 × 0.6 × 82 = 984 ≤ 1000
  assert.equal(etchFontPx('X'.repeat(500), width), 10);
});

test('placement arguments are checked before anything is drawn', () => {
  const cases = [
    [{ mode: 'corner', corner: 'NW', shape: 'dimple' }, null],
    [{ mode: 'corner', corner: 'ne', shape: 'chamfer' }, null],
    [{ mode: 'corner', corner: 'N', shape: 'dimple' }, /unknown corner 'N'/],
    [{ mode: 'corner', shape: 'dimple' }, /needs a corner/],
    [{ mode: 'click', shape: 'dimple' }, /needs xyMm/],
    [{ mode: 'click', xyMm: [1, NaN], shape: 'dimple' }, /needs xyMm/],
    [{ mode: 'click', xyMm: [0, 0], shape: 'raisedDot' }, null],
    [{ mode: 'fpMarker', shape: 'dimple' }, null],
    [{ mode: 'corner', corner: 'NW', shape: 'star' }, /unknown shape/],
    [{ mode: 'teleport', shape: 'dimple' }, /unknown mode/],
  ];
  for (const [args, expected] of cases) {
    const r = validatePlacement(args);
    if (expected) assert.match(String(r), expected, JSON.stringify(args));
    else assert.equal(r, null, JSON.stringify(args));
  }
});

const baseState = (over = {}) => ({
  paths: { step: '/lib/X/X.step' },
  spec: { mpn: 'X', pin_count: 8, structural_type: 'gullwing', body_dims_mm: [4.9, 3.9, 1.75] },
  specDerived: {},
  footprintSources: {
    kicad: { pad_count: 8, pads: [], pin1_silk: { found: true, center: [-2, -1.5] } },
    fusion: { pad_count: 8, pads: [] },
  },
  measurements: { applied_scale: 1, applied_label: '×1', max_axis_pct: 0.012, status: '●' },
  status: { source: '●', measurements: '●', footprint: '◐', pin1: '◐', heatsink: '─', solderjet: '─' },
  decorativeProductNames: [],
  ...over,
});

test('gates: only hard gates at "○" or "✗" block, and the HUD button follows them', () => {
  const st = (status) => baseState({ status: { ...baseState().status, ...status } });
  const cases = [
    [{}, []],
    [{ source: '◐', measurements: '◐' }, []], // some fields declared, rescaled: nothing blocks
    [{ measurements: '○' }, ['measurements']],
    [{ footprint: '○' }, ['footprint']], // one source only
    [{ source: '○', footprint: '✗' }, ['source', 'footprint']],
    [{ pin1: '✗', heatsink: '─', solderjet: '○' }, []], // soft gates never block
  ];
  for (const [status, blocking] of cases) {
    const s = st(status);
    const v = canSignOff(s);
    assert.deepEqual(v.blockers.map((b) => b.id), blocking, JSON.stringify(status));
    assert.equal(v.ok, blocking.length === 0);
    assert.equal(hudSummary(s).ok, v.ok, 'the HUD button and the tab agree');
    for (const b of v.blockers) assert.ok(b.label && b.pill, 'a blocker carries its label and glyph');
  }
  assert.deepEqual(gateState(st({})).map((g) => g.id), ['source', 'measurements', 'footprint', 'pin1', 'heatsink', 'solderjet']);
});

test('HUD rows: the tally counts "●" and "─", and one footprint source is pending, not passed', () => {
  const full = hudSummary(baseState({ userPin1Corner: 'NW', paths: { step: '/s', datasheet: '/d.pdf' } }));
  assert.equal(full.total, 13);
  assert.equal(full.rows.find((r) => r.id === 'fp_sources_loaded').glyph, '●');
  assert.equal(full.rows.find((r) => r.id === 'pin1_agree').glyph, '◐');
  const one = baseState({ footprintSources: { kicad: { pad_count: 8, pads: [] } }, status: { ...baseState().status, footprint: '○' } });
  const s = hudSummary(one);
  assert.equal(s.rows.find((r) => r.id === 'fp_sources_loaded').glyph, '○');
  assert.equal(s.ok, false);
  assert.equal(s.blockers[0].label, 'Footprint source(s) loaded');
  const bare = hudSummary(baseState({ paths: { step: '/s' }, userPin1Corner: null }));
  assert.equal(bare.rows.find((r) => r.id === 'measurements').reason, 'applied ×1, max Δ 1.20%');
});

test('the HUD names the vias the board tab generated', () => {
  const st = baseState({ heatsinkGrid: { ep: { pad_number: '33' }, grid: { count: 9 } } });
  assert.equal(hudSummary(st).rows.find((x) => x.id === 'mfg_heatsink').reason, '9 vias under 33');
});

test('decorative names: logos, bare maker marks, silkscreen/laser/engraved', () => {
  const cases = [
    ['TI', true], ['NXP', true], ['Company Logo', true], ['BRAND_mark', false], ['brand mark', true],
    ['Copyright', true], ['laser_text', true], ['Laser text', true], ['engraving', true], ['Silkscreen-1', true],
    ['Pinhead', false], ['Ti', false], ['ABCD', false], ['Body', false], ['', false], [null, false],
  ];
  for (const [name, expected] of cases) assert.equal(isAutoDecorativeName(name), expected, String(name));
});
