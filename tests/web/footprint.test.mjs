// Pad boxes and outlines, and pads laid in the model's frame, in Node. The verdicts on pads
// (agreement, body fit, pins over pads) are the server's, tested with its rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fpExtent, padBox } from '../../web/overlay/footprint/geometry.js';
import { roundRectOutline, stadiumOutline } from '../../web/overlay/footprint/draw.js';

const pad = (number, x, y, w = 1, h = 0.5, angle = 0) => ({ number, at: [x, y, angle], size: [w, h] });

test('footprint extent and rotated pad boxes', () => {
  assert.deepEqual(fpExtent([pad('1', -2, 0, 1, 0.5), pad('2', 2, 1, 1, 0.5)]), { width: 5, height: 1.5, cx: 0, cy: 0.5 });
  // Turned pads count as they lie: 0.5 wide, 1 tall.
  assert.deepEqual(fpExtent([pad('1', -2, 0, 1, 0.5, 90), pad('2', 2, 1, 1, 0.5, 90)]), { width: 4.5, height: 2, cx: 0, cy: 0.5 });
  assert.equal(fpExtent([]), null);
  const b = padBox(pad('1', 0, 0, 2, 0.5, 90));
  assert.ok(Math.abs(b.maxX - 0.25) < 1e-9 && Math.abs(b.maxY - 1) < 1e-9);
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
