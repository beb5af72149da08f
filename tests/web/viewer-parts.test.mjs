// The viewer's plain-data parts: the view cube's faces and cells, and when the camera's
// motion lowers the resolution (no browser).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { cubeFaces, cellOf } from '../../web/viewer/cubeparts.js';
import { createMotionQuality, motionFactor } from '../../web/viewer/motion.js';

const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]].map((x) => x + 0);

describe('view cube parts', () => {
  const faces = cubeFaces();

  test('26 parts: each face on one side, each edge on two, each corner on three', () => {
    const sides = new Map();
    for (const f of faces) for (const c of f.cells) sides.set(c.key, [...(sides.get(c.key) || []), c.kind]);
    assert.equal(sides.size, 26);
    for (const [key, kinds] of sides) {
      const kind = kinds[0];
      assert.ok(kinds.every((k) => k === kind), key);
      assert.equal(kinds.length, { face: 1, edge: 2, corner: 3 }[kind], `${key} (${kind})`);
      assert.equal(key.split(',').filter((x) => x !== '0').length, { face: 1, edge: 2, corner: 3 }[kind], key);
    }
  });

  test('every label reads unmirrored from outside: its right × its up is the outward normal', () => {
    for (const f of faces) assert.deepEqual(cross(f.r, f.u), f.n, f.label);
  });

  test('a face coordinate falls into the side cells beyond 0.7', () => {
    for (const [t, cell] of [[-1, -1], [-0.71, -1], [-0.7, 0], [0, 0], [0.7, 0], [0.71, 1], [1, 1]]) assert.equal(cellOf(t), cell, String(t));
  });
});

describe('resolution while the camera moves', () => {
  test('the pixel size follows the frame time', () => {
    for (const [ms, f] of [[0, 1], [16, 1], [60, 1], [61, 2], [400, 2], [401, 3], [900, 3], [901, 4], [5000, 4]]) assert.equal(motionFactor(ms), f, `${ms} ms`);
  });

  // A camera whose pose the test sets, frames at a chosen pace.
  function rig(frameMs) {
    const camera = { alpha: 0, beta: 1, radius: 1, target: { x: 0, y: 0, z: 0 }, mode: 0, orthoTop: 0, attached: [], attachPostProcess(p) { this.attached.push(p); }, detachPostProcess(p) { this.attached = this.attached.filter((x) => x !== p); } };
    let t = 1000;
    const made = [];
    const motion = createMotionQuality(camera, (f) => { made.push(f); return { f, dispose() {} }; }, () => t);
    const frames = (n, move) => {
      for (let i = 0; i < n; i++) {
        t += frameMs;
        if (move) camera.alpha += 0.02;
        motion.update();
      }
    };
    return { camera, motion, made, frames, wait: (ms) => { t += ms; } };
  }

  test('a slow renderer draws a moving camera through the scaling pass and returns at rest', () => {
    const r = rig(500);
    r.frames(10, false);
    assert.deepEqual(r.made, [3], 'the pass is made while idle, sized from the frame time');
    assert.equal(r.motion.lowered, false);
    r.frames(5, true);
    assert.equal(r.motion.lowered, true);
    assert.equal(r.camera.attached.length, 1);
    r.frames(1, false);
    assert.equal(r.motion.lowered, false, 'one still frame of 500 ms is rest enough');
    assert.equal(r.camera.attached.length, 0);
    r.frames(3, true);
    assert.deepEqual(r.made, [3], 'the pass is kept for the next motion');
    assert.equal(r.camera.attached.length, 1);
  });

  test('a fast renderer keeps full resolution', () => {
    const r = rig(16);
    r.frames(30, false);
    r.frames(60, true);
    assert.deepEqual(r.made, []);
    assert.equal(r.motion.lowered, false);
  });
});

describe('the free area between the panels', () => {
  test('the free rectangle and the projection shift that centres the orbit in it', async () => {
    const { freeRect, lensShift } = await import('../../web/viewer/framing.js');
    const cases = [
      // [canvas w, h, covered margins, free rectangle, shift]
      [1400, 856, { left: 310, right: 370, top: 48 }, { x0: 310, y0: 48, x1: 1030, y1: 856 }, { x: -0.04285714, y: -0.05607477 }],
      [1000, 800, null, { x0: 0, y0: 0, x1: 1000, y1: 800 }, { x: 0, y: 0 }],
      // Panels that leave less than a fifth of an axis are ignored on that axis.
      [1000, 800, { left: 500, right: 450, top: 100 }, { x0: 0, y0: 100, x1: 1000, y1: 800 }, { x: 0, y: -0.125 }],
      // Margins beyond the canvas are clamped to it.
      [1000, 800, { left: -20, right: 300, bottom: 5000 }, { x0: 0, y0: 0, x1: 700, y1: 800 }, { x: -0.3, y: 0 }],
    ];
    for (const [w, h, covered, rect, shift] of cases) {
      const r = freeRect(w, h, covered || undefined);
      assert.deepEqual(r, rect, JSON.stringify(covered));
      const s = lensShift(w, h, r);
      assert.ok(Math.abs(s.x - shift.x) < 1e-6 && Math.abs(s.y - shift.y) < 1e-6, `${JSON.stringify(covered)}: ${JSON.stringify(s)}`);
    }
  });
});
