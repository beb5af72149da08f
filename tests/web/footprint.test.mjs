// Footprint sources compared with each other and with the model's contacts, and the pad
// outlines, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bodyFit, fpExtent, padBox, pairAgreement, pinsOverPads } from '../../web/overlay/footprint/compare.js';
import { roundRectOutline, stadiumOutline } from '../../web/overlay/footprint/draw.js';

const pad = (number, x, y, w = 1, h = 0.5, angle = 0) => ({ number, at: [x, y, angle], size: [w, h] });
const src = (pads, extra = {}) => ({ pads, pad_count: pads.length, ...extra });

test('pair agreement', () => {
  const base = [pad('1', -2, -1), pad('2', -2, 1), pad('3', 2, 1), pad('4', 2, -1)];
  const cases = [
    ['identical', base, { matched: 4, missing: 0, posOff: 0, sizeOff: 0, ok: true }],
    ['one pad 0.06 mm wider, same place', [pad('1', -2, -1, 1.06), ...base.slice(1)], { matched: 4, posOff: 0, sizeOff: 1, ok: false }],
    ['one pad moved 0.1 mm', [pad('1', -2.1, -1), ...base.slice(1)], { posOff: 1, ok: false }],
    ['a number on one side only', [...base, pad('5', 0, 0)], { matched: 4, missing: 1, total: 5, ok: false }],
    // An exposed pad split in four, listed in another order, is the same set of pads.
    ['split exposed pad in another order', [...base, pad('EP', 0.5, 0.5), pad('EP', -0.5, -0.5), pad('EP', 0.5, -0.5), pad('EP', -0.5, 0.5)],
      { matched: 5, missing: 0, posOff: 0, ok: true }],
  ];
  const ref = src([...base, pad('EP', -0.5, -0.5), pad('EP', -0.5, 0.5), pad('EP', 0.5, 0.5), pad('EP', 0.5, -0.5)]);
  for (const [label, pads, expected] of cases) {
    const other = label.startsWith('split') ? ref : src(base);
    const r = pairAgreement(other, src(pads));
    for (const [k, v] of Object.entries(expected)) assert.equal(r[k], v, `${label}: ${k}`);
  }
  // Paste-only apertures are not lands: KiCad's grid of unnumbered paste pads is left out.
  const paste = { number: '', at: [0, 0, 0], size: [0.9, 0.9], layers: ['F.Paste'] };
  assert.equal(pairAgreement(src(base), src([...base, paste])).ok, true);
  // A pad written 0.5 × 1 turned by 90° lies like a 1 × 0.5 pad.
  const turned = base.map((p) => ({ ...p, size: [0.5, 1], at: [p.at[0], p.at[1], 90] }));
  assert.equal(pairAgreement(src(base), src(turned)).ok, true);
  assert.equal(pairAgreement(src(base), src([], { _stub: true })), null);
  assert.equal(pairAgreement(src(base), undefined), null);
});

test('body fit compares sorted sizes', () => {
  const cases = [
    ['long side along x', [3.9, 4.9, 1.75], { width: 6.0, height: 4.9 }, true],
    ['footprint long side along y', [4.9, 3.9, 1.75], { width: 4.9, height: 6.0 }, true],
    ['too big', [8, 8, 1], { width: 6, height: 5 }, false],
    ['0.2 mm over still fits', [5.2, 5.2, 1], { width: 5, height: 5 }, true],
  ];
  for (const [label, chip, extent, fits] of cases) assert.equal(bodyFit(chip, extent).fits, fits, label);
});

test('footprint extent and rotated pad boxes', () => {
  assert.deepEqual(fpExtent([pad('1', -2, 0, 1, 0.5), pad('2', 2, 1, 1, 0.5)]), { width: 5, height: 1.5, cx: 0, cy: 0.5 });
  // Turned pads count as they lie: 0.5 wide, 1 tall.
  assert.deepEqual(fpExtent([pad('1', -2, 0, 1, 0.5, 90), pad('2', 2, 1, 1, 0.5, 90)]), { width: 4.5, height: 2, cx: 0, cy: 0.5 });
  assert.equal(fpExtent([]), null);
  const b = padBox(pad('1', 0, 0, 2, 0.5, 90));
  assert.ok(Math.abs(b.maxX - 0.25) < 1e-9 && Math.abs(b.maxY - 1) < 1e-9);
});

test('pins over pads: model +y is footprint -y; pad 1 under pin 1; loose pads and pins reported', () => {
  // Two contacts of a SOIC-like part at the back-left (pin 1) and front-left, model axes.
  const contact = (id, x, y) => ({ id, box_mm: { min: { x: x - 0.5, y: y - 0.2, z: 0 }, max: { x: x + 0.5, y: y + 0.2, z: 0.5 } } });
  const contacts = [contact(1, -2.5, 1.9), contact(2, -2.5, 0.6), contact(3, 2.5, -1.9)];
  const pads = [pad('1', -2.5, -1.9), pad('2', -2.5, -0.6), pad('9', 0, 0)];
  const r = pinsOverPads(pads, contacts);
  assert.equal(r.matched, 2);
  assert.equal(r.pad1UnderPin1, true);
  assert.deepEqual(r.padsWithoutContact, ['9']);
  assert.deepEqual(r.contactsWithoutPad, [3]);
  // A footprint whose pad 1 sits where pin 2 is reports which pin it found.
  const shifted = pinsOverPads([pad('1', -2.5, -0.6)], contacts);
  assert.equal(shifted.pad1UnderPin1, false);
  assert.equal(shifted.pad1Contact, 2);
});

test('pad outlines: the radius is cut to half the shorter side; a stadium runs along its long side', () => {
  const rr = roundRectOutline(2, 0.6, 1);
  assert.equal(rr.length, 28);
  const ys = rr.map((p) => p[1]);
  assert.ok(Math.abs(Math.max(...ys) - 0.3) < 1e-9 && Math.abs(Math.min(...ys) + 0.3) < 1e-9);
  for (const [w, h] of [[1.5, 0.6], [0.6, 1.5]]) {
    const pts = stadiumOutline(w, h);
    const xs = pts.map((p) => p[0]);
    const ys2 = pts.map((p) => p[1]);
    assert.ok(Math.abs(Math.max(...xs) - Math.min(...xs) - w) < 1e-9, `${w}×${h} width`);
    assert.ok(Math.abs(Math.max(...ys2) - Math.min(...ys2) - h) < 1e-9, `${w}×${h} height`);
  }
});

test('pads in the frame of the model the footprint places', async () => {
  const { padsInModelFrame, placementText } = await import('../../web/overlay/footprint/placement.js');
  const placed = (rotate, offset = [0, 0, 0], scale = [1, 1, 1]) => ({ rotate_deg: rotate, offset_mm: offset, scale, path: 'm.step' });
  const oval = { number: '2', at: [0, 2.54, 90], size: [1.6, 0.6], drill: { shape: 'oval', size: [1.2, 0.4] } };
  const cases = [
    // KiCad's +90 about Z turns the model clockwise; undone, the column of pads becomes a row.
    ['quarter turn about Z', placed([0, 0, 90]), [7.62, 0, 0], [0, -7.62, 90], 'rotate z −90°'],
    ['the other way', placed([0, 0, -90]), [7.62, 0, 0], [0, 7.62, -90], 'rotate z 90°'],
    ['an offset on the 3D axes (y to the back)', placed([0, 0, 0], [1, 2, 0.5]), [1, -2, 0], [0, 0, 0], 'offset x 1, y 2, z 0.5 mm'],
    ['a half turn about Y mirrors x', placed([0, -180, 0]), [1, 1, 30], [-1, 1, 150], 'rotate y 180°'],
    ['a scale', placed([0, 0, 0], [0, 0, 0], [2, 2, 2]), [2, 1, 0], [1, 0.5, 0], 'scale 2 × 2 × 2'],
  ];
  for (const [label, model, at, want, text] of cases) {
    const [p] = padsInModelFrame({ pads: [{ number: '1', at, size: [1, 0.5] }], model });
    assert.deepEqual(p.at, want, label);
    assert.equal(placementText({ model }), text, label);
  }
  // Size and hole keep their own axes under a turn; the file's pad is left as it was.
  const [turned] = padsInModelFrame({ pads: [oval], model: placed([0, 0, 90]) });
  assert.deepEqual(turned, { ...oval, at: [2.54, 0, 180] });
  assert.deepEqual(oval.at, [0, 2.54, 90]);
  // Nothing to undo: the same pads, no text.
  const plain = { pads: [oval], model: placed([0, 0, 360]) };
  assert.equal(padsInModelFrame(plain), plain.pads);
  assert.equal(placementText(plain), null);
  assert.equal(placementText({ pads: [] }), null);
});
