// Framing in the part of the canvas that the page's panels leave free. The page tells which
// margins of the canvas its panels cover; the projection is shifted so that the orbit centre
// sits in the middle of the free area (a lens shift: orbiting and zooming keep it there), and
// the fitted radius is the one at which every corner of the model's box lies inside that area,
// a margin in from its edges.
import * as B from './babylon.js';

export const FRAME_MARGIN = 0.08; // of the free area's width and height, on each side

const NO_COVER = { left: 0, right: 0, top: 0, bottom: 0 };

/** The free rectangle in canvas pixels (CSS), given the covered margins; never empty. */
export function freeRect(width, height, covered = NO_COVER) {
  const c = { ...NO_COVER, ...covered };
  const clamp = (v, max) => Math.min(Math.max(Number(v) || 0, 0), max);
  let x0 = clamp(c.left, width), x1 = width - clamp(c.right, width);
  let y0 = clamp(c.top, height), y1 = height - clamp(c.bottom, height);
  // Panels that leave less than a fifth of the canvas are ignored on that axis.
  if (x1 - x0 < width / 5) [x0, x1] = [0, width];
  if (y1 - y0 < height / 5) [y0, y1] = [0, height];
  return { x0, y0, x1, y1 };
}

/** The projection shift, in normalised device units, that moves the canvas centre to the rectangle's. */
export function lensShift(width, height, r) {
  if (!(width > 0 && height > 0)) return { x: 0, y: 0 };
  return { x: (r.x0 + r.x1) / width - 1, y: 1 - (r.y0 + r.y1) / height };
}

/**
 * `covered()` returns the covered margins in CSS pixels of the canvas, or null.
 * `syncClip()` brings the camera's clip planes and orthographic extents in line with its radius.
 */
export function createFraming({ camera, engine, syncClip }) {
  let covered = () => null;
  let shift = { x: 0, y: 0 };

  // Adds the shift to a freshly computed projection: x' = x + dx·w, y' = y + dy·w.
  const obs = camera.onProjectionMatrixChangedObservable.add((cam) => {
    const m = cam._projectionMatrix;
    if (!m || (!shift.x && !shift.y)) return;
    const a = m.m;
    for (const row of [0, 4, 8, 12]) {
      const w = a[row + 3];
      if (w) {
        m.addAtIndex(row, shift.x * w);
        m.addAtIndex(row + 1, shift.y * w);
      }
    }
  });

  const canvasSize = () => {
    const r = engine.getRenderingCanvas()?.getBoundingClientRect();
    return r && r.width > 0 && r.height > 0 ? { w: r.width, h: r.height } : null;
  };
  const area = () => {
    const s = canvasSize();
    if (!s) return null;
    let c = null;
    try {
      c = covered();
    } catch {
      c = null; // a failing page callback frames in the whole canvas
    }
    return { ...s, rect: freeRect(s.w, s.h, c || NO_COVER) };
  };

  const api = {
    /** `fn()` returns {left, right, top, bottom}: the canvas margins panels cover, in CSS pixels. */
    setCovered(fn) {
      covered = typeof fn === 'function' ? fn : () => null;
      api.update();
    },
    /** Recomputes the shift from the panels' current places (after a resize or a panel moved). */
    update() {
      const a = area();
      const next = a ? lensShift(a.w, a.h, a.rect) : { x: 0, y: 0 };
      if (next.x === shift.x && next.y === shift.y) return;
      shift = next;
      camera.getProjectionMatrix(true);
    },
    getShift: () => ({ ...shift }),
    /** The free rectangle in CSS pixels of the canvas. */
    freeArea: () => area()?.rect ?? null,

    /**
     * Sets the radius at which the box's corners fit the free area with the margin, the
     * camera looking at the box's centre from its current angles.
     */
    fitBox(min, max) {
      api.update();
      const a = area();
      if (!a) return false;
      const { w, h, rect } = a;
      const mx = FRAME_MARGIN * (rect.x1 - rect.x0), my = FRAME_MARGIN * (rect.y1 - rect.y0);
      const inner = { x0: rect.x0 + mx, x1: rect.x1 - mx, y0: rect.y0 + my, y1: rect.y1 - my };
      const corners = [];
      for (const x of [min.x, max.x]) for (const y of [min.y, max.y]) for (const z of [min.z, max.z]) corners.push(new B.Vector3(x, y, z));
      const half = B.Vector3.Distance(min, max) / 2;
      const perspective = camera.mode === B.Camera.PERSPECTIVE_CAMERA;
      const p = new B.Vector3();
      const fits = (r) => {
        camera.radius = r;
        syncClip();
        const t = camera.getViewMatrix(true).multiply(camera.getProjectionMatrix(true));
        const k = t.m;
        for (const c of corners) {
          // A corner behind the eye never fits.
          const wc = c.x * k[3] + c.y * k[7] + c.z * k[11] + k[15];
          if (perspective && !(wc > 0)) return false;
          B.Vector3.TransformCoordinatesToRef(c, t, p);
          const px = ((p.x + 1) / 2) * w, py = ((1 - p.y) / 2) * h;
          if (px < inner.x0 || px > inner.x1 || py < inner.y0 || py > inner.y1) return false;
        }
        return true;
      };
      let hi = Math.max(camera.radius, half * 1.01, 1e-6);
      for (let i = 0; i < 40 && !fits(hi); i++) hi *= 2;
      let lo = perspective ? half * 1.001 : hi / 1024;
      if (lo >= hi || fits(lo)) lo = Math.min(lo, hi) / 2;
      for (let i = 0; i < 40; i++) {
        const mid = (lo + hi) / 2;
        if (fits(mid)) hi = mid;
        else lo = mid;
      }
      camera.radius = hi;
      syncClip();
      camera.getProjectionMatrix(true);
      return true;
    },

    dispose() {
      camera.onProjectionMatrixChangedObservable.remove(obs);
    },
  };
  return api;
}
