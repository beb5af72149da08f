// What the board beneath the chip is made of, worked out from the footprint pads: the exposed
// pad and its via grid, the drilled holes, the solder-jet domes. Pure; lengths in millimetres
// on the footprint's axes (x right, y down).
import { fpExtent, padBox } from '../footprint/geometry.js';

const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const padSize = (p) => (Array.isArray(p.size) ? [num(p.size[0]), num(p.size[1])] : [0, 0]);
const padAt = (p) => (Array.isArray(p.at) ? [num(p.at[0]), num(p.at[1]), num(p.at[2])] : [0, 0, 0]);

export const EP_SOURCE_ORDER = ['kicad', 'fusion', 'altium', 'datasheet', 'docmine'];
const EP_MIN_SQUARE_MM = 1.5;
const EP_MIN_AREA_MM2 = 2.0;

const usableSource = (s) => !!s && typeof s === 'object' && !s._stub && Array.isArray(s.pads) && s.pads.length > 0;

// A surface pad on the top copper. Through-hole pads are on every layer ("*.Cu") and have a
// drill: a DIP's square pad 1 is 1.6 mm on a side, and must never be taken for a thermal pad.
// Datasheet pads carry neither type nor layers and count as surface pads.
export function isTopSurfacePad(p) {
  if (!p || p.drill) return false;
  const type = String(p.type ?? '').toLowerCase();
  if (type && type !== 'smd' && type !== '?') return false;
  const layers = Array.isArray(p.layers) ? p.layers.map(String) : [];
  return !layers.length || layers.includes('F.Cu');
}

// The pad covers the middle of the footprint, where a thermal pad sits under the body.
function coversCentre(p, ext) {
  const b = padBox(p);
  const tol = 0.05;
  return b.minX - tol <= ext.cx && ext.cx <= b.maxX + tol && b.minY - tol <= ext.cy && ext.cy <= b.maxY + tol;
}

function candidateIn(pads, { requireCentre }) {
  const ext = fpExtent(pads);
  if (!ext) return null;
  const pool = pads.filter((p) => isTopSurfacePad(p) && (!requireCentre || coversCentre(p, ext)));
  const square = pool.find((p) => {
    const [w, h] = padSize(p);
    return w === h && w >= EP_MIN_SQUARE_MM;
  });
  if (square) return square;
  let best = null;
  let bestArea = EP_MIN_AREA_MM2;
  for (const p of pool) {
    const [w, h] = padSize(p);
    if (w * h > bestArea) {
      best = p;
      bestArea = w * h;
    }
  }
  return best;
}

// The exposed (thermal) pad: {source, pad} or null. hasEp is the manifest's declaration
// (true, false, or undefined when it says nothing): declared false, there is none; declared
// true, a large top pad away from the centre is accepted when no centred one exists.
export function findExposedPad(sources, hasEp) {
  if (hasEp === false || !sources) return null;
  for (const requireCentre of hasEp === true ? [true, false] : [true]) {
    for (const key of EP_SOURCE_ORDER) {
      const src = sources[key];
      if (!usableSource(src)) continue;
      const pad = candidateIn(src.pads, { requireCentre });
      if (pad) return { source: key, pad };
    }
  }
  return null;
}

// The exposed pad as the heatsink stores it. Its size is the box it covers on the board, so a
// pad written turned by 90° gets its grid along the right axes.
export function epRecord(found) {
  if (!found) return null;
  const b = padBox(found.pad);
  const [x, y] = padAt(found.pad);
  return {
    source: found.source,
    pad_number: found.pad.number ?? '?',
    size_mm: [round6(b.maxX - b.minX), round6(b.maxY - b.minY)],
    origin_mm: { x, y },
  };
}

const round6 = (v) => Math.round(v * 1e6) / 1e6;

export const VIA_DEFAULTS = { drill_mm: 0.3, outer_cu_mm: 0.6, pitch_mm: 1.2, margin_mm: 0.4 };

export function generateViaGrid(epSize, opts = {}) {
  const pick = (k) => (Number(opts[k]) > 0 ? Number(opts[k]) : VIA_DEFAULTS[k]);
  const drill = pick('drill_mm');
  const outerCu = pick('outer_cu_mm');
  const pitch = pick('pitch_mm');
  const margin = pick('margin_mm');
  const w = num(epSize && epSize.width);
  const h = num(epSize && epSize.height);
  const grid = { drill, outerCu, pitch, margin, nx: 0, ny: 0, count: 0, vias: [] };
  if (w <= 2 * margin || h <= 2 * margin) return grid;
  // A hair of slack keeps 3.1 − 0.8 = 2.3 mm from flooring 2.3 / 1.2 wrongly on the float.
  const along = (side) => Math.max(1, Math.floor((side - 2 * margin) / pitch + 1e-9) + 1);
  grid.nx = along(w);
  grid.ny = along(h);
  grid.count = grid.nx * grid.ny;
  const x0 = (-(grid.nx - 1) * pitch) / 2;
  const y0 = (-(grid.ny - 1) * pitch) / 2;
  for (let iy = 0; iy < grid.ny; iy++) {
    for (let ix = 0; ix < grid.nx; ix++) {
      grid.vias.push({ index: iy * grid.nx + ix + 1, x_mm: round6(x0 + ix * pitch), y_mm: round6(y0 + iy * pitch), drill_mm: drill, outer_cu_mm: outerCu });
    }
  }
  return grid;
}

export const ringWidth = (grid) => Math.max(0, (grid.outerCu - grid.drill) / 2);

export function ringClass(ring) {
  const r = round6(ring);
  if (r >= 0.13) return 'Quillfab ✓ + IPC-2221 Class 3';
  if (r >= 0.1) return 'Quillfab-OK (≥0.10 mm)';
  if (r >= 0.05) return '⚠ below Quillfab min (0.10 mm) — IPC-2221 Class 2 only';
  return '✗ below Quillfab min (0.10 mm) and below IPC-2221 Class 2';
}

// Share of the exposed pad taken by via holes, in per cent.
export function epCoverage(grid, epSize) {
  const area = num(epSize[0]) * num(epSize[1]);
  if (!(area > 0)) return 0;
  return (100 * grid.count * Math.PI * (grid.drill / 2) ** 2) / area;
}

// --- Drilled holes -------------------------------------------------------------------------

export const BUCKETS = ['Plated holes (PTH)', 'Unplated holes (NPTH)', 'Plated slots', 'Unplated slots'];

// One hole per drilled pad, in pad order.
export function drillHoles(pads) {
  const holes = [];
  for (const p of Array.isArray(pads) ? pads : []) {
    const type = String(p.type ?? '');
    if ((type !== 'thru_hole' && type !== 'np_thru_hole') || !p.drill || typeof p.drill !== 'object') continue;
    const isSlot = p.drill.shape === 'oval';
    const d = num(p.drill.diameter);
    let dw = d;
    let dh = d;
    if (isSlot && Array.isArray(p.drill.size)) [dw, dh] = [num(p.drill.size[0]), num(p.drill.size[1])];
    if (!(dw > 0 && dh > 0)) continue;
    const [x, y] = padAt(p);
    holes.push({ number: p.number ?? '?', x_mm: x, y_mm: y, dw_mm: dw, dh_mm: dh, isPlated: type === 'thru_hole', isSlot });
  }
  return holes;
}

export const bucketOf = (h) => (h.isSlot ? (h.isPlated ? 2 : 3) : h.isPlated ? 0 : 1);

// Holes inside the exposed pad's rectangle (edges included) belong to the heatsink.
export function splitEpHoles(holes, ep) {
  if (!ep) return { drilled: holes, suppressed: [] };
  const [w, h] = ep.size_mm;
  const inside = (o) => Math.abs(o.x_mm - ep.origin_mm.x) <= w / 2 + 1e-9 && Math.abs(o.y_mm - ep.origin_mm.y) <= h / 2 + 1e-9;
  return { drilled: holes.filter((o) => !inside(o)), suppressed: holes.filter(inside) };
}

// Whether any two holes touch or overlap (their enclosing circles, swept along x).
export function holesTouch(holes) {
  const c = holes.map((h) => ({ x: h.x_mm, y: h.y_mm, r: Math.max(h.dw_mm, h.dh_mm) / 2 })).sort((a, b) => a.x - b.x);
  const rMax = c.reduce((m, h) => Math.max(m, h.r), 0);
  for (let i = 0; i < c.length; i++) {
    for (let j = i + 1; j < c.length && c[j].x - c[i].x < c[i].r + rMax; j++) {
      if (Math.hypot(c[j].x - c[i].x, c[j].y - c[i].y) < c[i].r + c[j].r) return true;
    }
  }
  return false;
}

export const PLATE_MARGIN_MM = 5;

// The plate under a footprint: its extent plus the margin on every side, centred on the middle
// of the pads. A through-hole footprint's origin is its pin 1, so centring on the origin would
// leave most of a pin header off the board. Null without pads.
export function plateFrame(pads) {
  const e = fpExtent(pads);
  if (!e) return null;
  return { w_mm: e.width + 2 * PLATE_MARGIN_MM, h_mm: e.height + 2 * PLATE_MARGIN_MM, cx_mm: e.cx, cy_mm: e.cy };
}

// --- Solder-jet domes ----------------------------------------------------------------------

export const JET_DEFAULTS = { droplet_um: 300, intra_um: 100, inter_um: 300 };

// Dome positions along one side of a pad, centred on 0.
function spread(side, D, intra) {
  const n = Math.max(1, Math.floor((side - D) / (D + intra) + 1e-9) + 1);
  if (n === 1) return [0];
  const step = (side - D) / (n - 1);
  return Array.from({ length: n }, (_, i) => -side / 2 + D / 2 + i * step);
}

// Domes are laid out in the pad's own axes and turned with it: an Eagle pad written as
// 0.6 × 1.55 turned by 90° gets its row across the board, not along the pad's unturned length.
// Footprint angles turn counter-clockwise seen from the top, with y pointing down.
export function generateSolderJets(pads, opts = {}) {
  const um = (k) => (Number(opts[k]) > 0 ? Number(opts[k]) : JET_DEFAULTS[k]);
  const D = um('droplet_um') / 1000;
  const intra = um('intra_um') / 1000;
  const inter = um('inter_um') / 1000;
  const domes = [];
  for (const p of Array.isArray(pads) ? pads : []) {
    const [w, h] = padSize(p);
    if (!(w > 0 && h > 0)) continue;
    const [cx, cy, angle] = padAt(p);
    const padId = p.number ?? '?';
    const local = [];
    if (Math.min(w, h) < D) local.push([0, 0]);
    else for (const v of spread(h, D, intra)) for (const u of spread(w, D, intra)) local.push([u, v]);
    const a = (angle * Math.PI) / 180;
    const c = Math.cos(a);
    const s = Math.sin(a);
    for (const [u, v] of local) {
      domes.push({ x: round6(cx + u * c + v * s), y: round6(cy - u * s + v * c), padId, droplet: D });
    }
  }
  const count = new Map();
  for (const d of domes) count.set(d.padId, (count.get(d.padId) || 0) + 1);
  const kept = domes.map(() => true);
  const limit2 = (D + inter) ** 2;
  let pruned = 0;
  for (let i = 0; i < domes.length; i++) {
    for (let j = i + 1; j < domes.length && kept[i]; j++) {
      if (!kept[j] || domes[j].padId === domes[i].padId) continue;
      const dx = domes[i].x - domes[j].x;
      const dy = domes[i].y - domes[j].y;
      if (dx * dx + dy * dy >= limit2 - 1e-12) continue;
      const loser = count.get(domes[j].padId) > count.get(domes[i].padId) ? j : i;
      kept[loser] = false;
      count.set(domes[loser].padId, count.get(domes[loser].padId) - 1);
      pruned++;
    }
  }
  const keptDomes = domes.filter((_, i) => kept[i]);
  return { droplet_mm: D, intra_mm: intra, inter_mm: inter, total: keptDomes.length, pruned, domes: keptDomes, per_pad: Object.fromEntries(count) };
}

export const JET_SOURCES = ['kicad', 'fusion', 'altium', 'datasheet'];
const MIN_SIDE_MM = 0.15;
const MIN_MEDIAN_AREA_MM2 = 0.04;

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  if (!v.length) return 0;
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Each candidate source with its pad statistics and whether its pad sizes can be trusted; the
// pick is the trusted one with the most pads, else the one with the most pads.
export function pickJetSource(sources) {
  const candidates = [];
  for (const key of JET_SOURCES) {
    const src = sources && sources[key];
    if (!usableSource(src)) continue;
    const sides = [];
    const areas = [];
    for (const p of src.pads) {
      const [w, h] = padSize(p);
      for (const s of [w, h]) if (s > 0) sides.push(s);
      if (w > 0 && h > 0) areas.push(w * h);
    }
    const minSide = sides.length ? Math.min(...sides) : 0;
    const medArea = median(areas);
    let reason = null;
    if (minSide < MIN_SIDE_MM) reason = 'side';
    else if (medArea < MIN_MEDIAN_AREA_MM2) reason = 'area';
    candidates.push({ key, padCount: num(src.pad_count) || src.pads.length, minSide, medArea, trusted: !reason, reason });
  }
  const most = (list) => list.reduce((best, c) => (!best || c.padCount > best.padCount ? c : best), null);
  const trusted = candidates.filter((c) => c.trusted);
  const pick = most(trusted) || most(candidates);
  return { candidates, pick: pick ? pick.key : null, trusted: trusted.length > 0 };
}

export const domeVolumeNl = (count, dropletMm) => (count * (2 / 3) * Math.PI * (dropletMm / 2) ** 3) * 1000;
