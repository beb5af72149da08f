// The faux board: a 1.6 mm FR4 plate under the chip, its top face on the seat plane, drilled
// with every hole of the footprint in one subtraction, with copper in the plated ones.
import { state, presentSourceKeys } from '../state.js';
import { renderActiveTab } from '../pane.js';
import { ensureOverlayDisposed } from '../footprint/draw.js';
import { fpExtent } from '../footprint/geometry.js';
import { flatBoxDims, fpPlace } from '../coords.js';
import { BUCKETS, bucketOf, drillHoles, holesTouch, plateFrame, splitEpHoles } from './layout.js';
import { mergedCutter, subtractTool, subtractUnited } from './csg.js';
import { COPPER, cylinder, fmtH, material, placeAt, stadiumPrism } from './meshes.js';
import { addOverlay, sceneKit } from '../host.js';

export const GROUP = 'faux-pcb';
const T = 1.6;
const MID = -T / 2;
const CUTTER_T = T + 0.4;
const RING_T = 0.05;
const TOP_H = 0.001;
const BOTTOM_H = -1.601;
const f1 = (v) => Number(v).toFixed(1);
const f2 = (v) => Number(v).toFixed(2);

const bucketKind = (name) => 'overlay-pcb-' + name.toLowerCase().replace(/[^a-z]/g, '-');
const sizeText = (h) => (h.isSlot ? `${f2(h.dw_mm)}×${f2(h.dh_mm)}` : `Ø${f2(h.dw_mm)}`);

function cutterAt(B, scene, camera, name, h, x, y, z) {
  const m = h.isSlot
    ? stadiumPrism(B, scene, camera, name, h.dw_mm, h.dh_mm, CUTTER_T, x, y, z)
    : cylinder(B, scene, camera, name, { diameter: h.dw_mm, height: CUTTER_T, tessellation: 24, x, y, h: z });
  m.isVisible = false;
  return m;
}

const shapeKey = (h) => (h.isSlot ? `slot|${h.dw_mm}|${h.dh_mm}` : `round|${h.dw_mm}`);

// Every hole drilled in one subtraction: {mesh} or {error}.
function drill(B, scene, camera, plate, holes) {
  if (holesTouch(holes)) {
    return subtractUnited(B, scene, plate, holes.map((h) => cutterAt(B, scene, camera, 'cutter-' + h.number, h, h.x_mm, h.y_mm, MID)), 'faux-pcb-plate-drilled');
  }
  const tool = mergedCutter(B, holes.map((h) => ({
    key: shapeKey(h), make: () => cutterAt(B, scene, camera, 'cutter-' + h.number, h, 0, 0, 0), at: fpPlace(camera, h.x_mm, h.y_mm, MID),
  })));
  return subtractTool(B, scene, plate, tool, 'faux-pcb-plate-drilled');
}

// Copper of one kind and size is one mesh drawn many times: a 1,000-pin header has 3,000
// plating pieces.
function copper(B, scene, camera, templates, key, name, make, x, y, h, cu) {
  const t = templates.get(key);
  if (!t) {
    const m = make(name);
    m.material = cu;
    m.isPickable = true;
    templates.set(key, m);
    return placeAt(camera, m, x, y, h);
  }
  const inst = t.createInstance(name);
  inst.rotation.copyFrom(t.rotation);
  inst.isPickable = true;
  return placeAt(camera, inst, x, y, h);
}

function plating(B, scene, camera, h, cu, templates) {
  const out = [];
  const { x_mm: x, y_mm: y } = h;
  if (h.isSlot) {
    for (const z of [TOP_H, BOTTOM_H]) {
      out.push(copper(B, scene, camera, templates, `slot|${h.dw_mm}|${h.dh_mm}`, `slot-ring-${h.number}-${fmtH(z)}`,
        (name) => stadiumPrism(B, scene, camera, name, h.dw_mm + 0.4, h.dh_mm + 0.4, RING_T, 0, 0, 0), x, y, z, cu));
    }
  } else {
    out.push(copper(B, scene, camera, templates, `bore|${h.dw_mm}`, 'plating-bore-' + h.number,
      (name) => cylinder(B, scene, camera, name, { diameter: h.dw_mm + 0.005, height: T - 0.001, tessellation: 24, x: 0, y: 0, h: 0 }), x, y, MID, cu));
    for (const z of [TOP_H, BOTTOM_H]) {
      out.push(copper(B, scene, camera, templates, `ring|${h.dw_mm}`, `plating-ring-${h.number}-${fmtH(z)}`,
        (name) => cylinder(B, scene, camera, name, { diameter: h.dw_mm + 0.4, height: RING_T, tessellation: 24, x: 0, y: 0, h: 0 }), x, y, z, cu));
    }
  }
  return out;
}

// Draws group `faux-pcb` under the given pads: {group, w_mm, h_mm, drilled, ms}, or {error}
// without pads to size it or without a scene.
export async function renderFauxPcbPlate(pads) {
  const frame = plateFrame(pads);
  if (!frame) return { error: 'no footprint extent to size the plate' };
  const kit = sceneKit();
  const scene = kit?.scene;
  const B = kit?.B;
  if (!scene || !B) return { error: 'no scene' };
  const t0 = performance.now();
  const camera = scene.activeCamera;
  ensureOverlayDisposed(GROUP);
  const fr4 = material(B, scene, 'faux-pcb-mat', { diffuse: [0.08, 0.35, 0.18], specular: [0.05, 0.1, 0.07] });
  const cu = material(B, scene, 'faux-pcb-cu', COPPER);
  let plate = B.MeshBuilder.CreateBox('faux-pcb-plate', flatBoxDims(camera, frame.w_mm, frame.h_mm, T), scene);
  placeAt(camera, plate, frame.cx_mm, frame.cy_mm, MID);

  const hs = state.heatsinkGrid;
  const { drilled, suppressed } = splitEpHoles(drillHoles(pads), hs ? hs.ep : null);
  if (suppressed.length) {
    console.log(`[pinforge] faux PCB: suppressed ${suppressed.length} thru-hole pad(s) inside the EP (owned by heatsink overlay)`);
  }
  state.fauxPcbSuppressedEpHoles = suppressed.length;

  const parts = {};
  let mark = performance.now();
  const lap = (k) => {
    const now = performance.now();
    parts[k] = Math.round(now - mark);
    mark = now;
  };
  lap('plate');
  let drillError = null;
  if (drilled.length) {
    const cut = await drill(B, scene, camera, plate, drilled);
    if (cut.mesh) {
      plate.dispose();
      plate = cut.mesh;
    } else {
      drillError = cut.error;
      console.warn('[pinforge] CSG drill failed; rendering undrilled plate', cut.error);
    }
  }
  plate.material = fr4;
  plate.isPickable = true;
  lap('drill');

  const platingMeshes = [];
  const templates = new Map();
  for (const h of drilled) if (h.isPlated) platingMeshes.push(...plating(B, scene, camera, h, cu, templates));
  lap('plating');

  const w = f1(frame.w_mm);
  const hgt = f1(frame.h_mm);
  const children = [{
    label: `FR4 plate  ${w}×${hgt}×1.6 mm` + (platingMeshes.length ? `  + ${platingMeshes.length} Cu plating shells` : ''),
    kind: 'overlay-pcb-plate',
    meshes: [plate, ...platingMeshes],
  }];
  BUCKETS.forEach((name, i) => {
    const holes = drilled.filter((h) => bucketOf(h) === i);
    const label = holes.length
      ? `${name}  ${holes.length}  pads ${holes.map((h) => h.number).join(', ')}  ${holes.map(sizeText).join(', ')} mm`
      : `${name}  0`;
    children.push({ label, kind: bucketKind(name), meshes: holes.length && i % 2 === 0 ? platingMeshes : [] });
  });
  if (suppressed.length) {
    children.push({ label: `↳ ${suppressed.length} EP-region thru-hole(s) suppressed — owned by Heatsink overlay`, kind: 'overlay-pcb-ep-deferred', meshes: [] });
  }
  const n = drilled.length;
  addOverlay({
    group: GROUP,
    label: `Faux PCB  (1.6 mm FR4, ${w}×${hgt} mm  ·  ${n} drill${n === 1 ? '' : 's'}`
      + (suppressed.length ? `  ·  ${suppressed.length} deferred to Heatsink` : '') + ')',
    kind: 'overlay-pcb',
    meshes: [],
    children,
  });
  lap('rows');
  state.fauxPcbDims = { w_mm: frame.w_mm, h_mm: frame.h_mm, drilled };
  const out = { group: GROUP, w_mm: frame.w_mm, h_mm: frame.h_mm, drilled, ms: Math.round(performance.now() - t0), ms_parts: parts };
  if (drillError) out.drill_error = drillError;
  return out;
}

// The source the plate is drawn for: the present one whose pads spread widest.
export function plateSource() {
  let best = null;
  let bestW = -Infinity;
  for (const k of presentSourceKeys(state.footprintSources)) {
    const e = fpExtent(state.footprintSources[k].pads);
    if (e && e.width > bestW) {
      best = k;
      bestW = e.width;
    }
  }
  return best;
}

export async function setFauxPcbVisible(on) {
  if (!state.footprintSources) return { error: 'no footprint sources loaded' };
  state.fauxPcbOn = !!on;
  let drawn = null;
  if (on) {
    const key = plateSource();
    if (!key) return { error: 'no footprint source with pads to size the plate' };
    drawn = await renderFauxPcbPlate(state.footprintSources[key].pads);
    if (drawn.error) return drawn;
    drawn.source = key;
  } else {
    ensureOverlayDisposed(GROUP);
  }
  if (state.activeTab === 'footprint') renderActiveTab();
  if (!drawn) return { ok: true, on: false };
  return { ok: true, on: true, source: drawn.source, w_mm: drawn.w_mm, h_mm: drawn.h_mm, holes: drawn.drilled.length, ms: drawn.ms, ms_parts: drawn.ms_parts, ...(drawn.drill_error ? { drill_error: drawn.drill_error } : {}) };
}
