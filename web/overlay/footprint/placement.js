// A footprint seen from its own 3D model. A KiCad footprint places its model with the
// `(model …)` entry: scaled, turned about X, Y and Z, then moved by the offset, on the 3D
// viewer's axes (y towards the back of the board, footprint y negated). KiCad's turns go
// clockwise seen from the top for a positive angle. The chip's STEP file is checked as it
// is, in its own frame, so the pads are brought there instead: the placement is undone on
// them. `detect` does the same in C++ (src/footprint/model_placement.cpp).

const finite = (v, dflt) => (typeof v === 'number' && Number.isFinite(v) ? v : dflt);

function triple(v, dflt) {
  const a = Array.isArray(v) ? v : [];
  return [0, 1, 2].map((i) => finite(a[i], dflt));
}

// The source's placement {path, offset, scale, rotate} when it moves anything, else null.
export function modelPlacement(entry) {
  const m = entry && entry.model;
  if (!m || typeof m !== 'object' || Array.isArray(m)) return null;
  const p = {
    path: typeof m.path === 'string' ? m.path : '',
    offset: triple(m.offset_mm, 0),
    scale: triple(m.scale, 1),
    rotate: triple(m.rotate_deg, 0),
  };
  const moves = p.offset.some((v) => v !== 0) || p.scale.some((v) => v !== 1) || p.rotate.some((v) => v % 360 !== 0);
  return moves ? p : null;
}

function multiply(a, b) {
  return a.map((row) => [0, 1, 2].map((c) => row[0] * b[0][c] + row[1] * b[1][c] + row[2] * b[2][c]));
}

// A right-handed turn about one axis (counter-clockwise looking down the axis).
function turn(axis, deg) {
  const a = (deg * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  if (axis === 0) return [[1, 0, 0], [0, c, -s], [0, s, c]];
  if (axis === 1) return [[c, 0, s], [0, 1, 0], [-s, 0, c]];
  return [[c, -s, 0], [s, c, 0], [0, 0, 1]];
}

const apply = (l, v) => l.map((row) => row[0] * v[0] + row[1] * v[1] + row[2] * v[2]);
// A nanometre is far below any footprint tolerance; it hides 1e-16 left by quarter turns.
const tidy = (v) => Math.round(v * 1e9) / 1e9 + 0;

function normalized(deg) {
  let d = deg % 360;
  if (d <= -180) d += 360;
  if (d > 180) d -= 360;
  return tidy(d);
}

// KiCad puts a model point p at offset + Rz(-z)·Ry(-y)·Rx(-x)·scale·p; the way back is
// scale⁻¹·Rx(x)·Ry(y)·Rz(z) applied after taking the offset away.
export function modelFrame(placement) {
  let l = multiply(turn(0, placement.rotate[0]), multiply(turn(1, placement.rotate[1]), turn(2, placement.rotate[2])));
  l = l.map((row, r) => {
    const s = placement.scale[r];
    const k = s !== 0 ? 1 / s : 1; // a zero scale would crush the model; ignore it
    return row.map((v) => v * k);
  });
  const o = placement.offset;
  return {
    // A footprint point (y down) in the model's frame, on the same footprint axes.
    point(x, y) {
      const p = apply(l, [x - o[0], -y - o[1], -o[2]]);
      return [tidy(p[0]), tidy(-p[1])];
    },
    // A direction at `deg` (counter-clockwise seen from the top): its new angle and the
    // length factor along it.
    direction(deg) {
      const a = (deg * Math.PI) / 180;
      const d = apply(l, [Math.cos(a), Math.sin(a), 0]);
      return [(Math.atan2(d[1], d[0]) * 180) / Math.PI, Math.hypot(d[0], d[1])];
    },
  };
}

function movedPad(frame, p) {
  if (!p || typeof p !== 'object') return p;
  const out = { ...p };
  const angle = Array.isArray(p.at) ? finite(p.at[2], 0) : 0;
  const [newAngle, alongW] = frame.direction(angle);
  const alongH = frame.direction(angle + 90)[1];
  if (Array.isArray(p.at) && p.at.length >= 2 && Number.isFinite(p.at[0]) && Number.isFinite(p.at[1])) {
    const [x, y] = frame.point(p.at[0], p.at[1]);
    out.at = [x, y, normalized(newAngle), ...p.at.slice(3)];
  }
  const scaled = (v, k) => (Number.isFinite(v) ? tidy(v * k) : v);
  if (Array.isArray(p.size) && p.size.length >= 2) out.size = [scaled(p.size[0], alongW), scaled(p.size[1], alongH)];
  if (p.drill && typeof p.drill === 'object') {
    const d = { ...p.drill };
    if ('diameter' in d) d.diameter = scaled(d.diameter, alongW);
    if (Array.isArray(d.size) && d.size.length >= 2) d.size = [scaled(d.size[0], alongW), scaled(d.size[1], alongH)];
    out.drill = d;
  }
  return out;
}

// The source's pads in the frame of the model it places (the pads as they are when it
// places none).
export function padsInModelFrame(entry) {
  const pads = entry && Array.isArray(entry.pads) ? entry.pads : [];
  const placement = modelPlacement(entry);
  if (!placement || entry._model_frame === true) return pads;
  const frame = modelFrame(placement);
  return pads.map((p) => movedPad(frame, p));
}

const minus = (v) => (v < 0 ? '−' + String(-v) : String(v));
const fmtNum = (v) => minus(Math.round(v * 1000) / 1000);

// "rotate z −90°, offset x 0, y 0.225, z 0 mm": the placement in right-handed turns
// (counter-clockwise positive, so KiCad's +90 about Z reads −90°). Null when it moves nothing.
export function placementText(entry) {
  const p = modelPlacement(entry);
  if (!p) return null;
  const parts = [];
  const turns = ['x', 'y', 'z'].map((axis, i) => (p.rotate[i] % 360 !== 0 ? `${axis} ${fmtNum(-p.rotate[i])}°` : null)).filter(Boolean);
  if (turns.length) parts.push('rotate ' + turns.join(', '));
  if (p.offset.some((v) => v !== 0)) parts.push(`offset x ${fmtNum(p.offset[0])}, y ${fmtNum(p.offset[1])}, z ${fmtNum(p.offset[2])} mm`);
  if (p.scale.some((v) => v !== 1)) parts.push('scale ' + p.scale.map(fmtNum).join(' × '));
  return parts.join(', ');
}
