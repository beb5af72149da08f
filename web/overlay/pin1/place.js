// The chip-side pin-1 indicator: placed by corner, from a footprint's silkscreen marker, from
// the model's own marker, or by a click on the model. One indicator at a time.
import { state, FOOTPRINT_ORDER } from '../state.js';
import { recomputeAllStatuses, renderActiveTab } from '../pane.js';
import { worldUpIdx } from '../coords.js';
import { ensureOverlayDisposed } from '../footprint/draw.js';
import { bodyFrame, cornerPoint, fpToPlane, frameCentre, isCorner, nearestCorner, planeToWorld, worldToPlane } from './corners.js';
import { addOverlay, bbox, canMeasureBoxes, contactInfo, sceneKit } from '../host.js';

export const SHAPES = {
  dimple: { label: 'Dimple', kind: 'cyl', centreMm: -0.025, color: [0.1, 0.1, 0.12],
    tip: 'Recessed cylinder, Ø 0.40 × 0.05 mm deep, slightly darker tint than the body. The default — matches QFN/QFP/LGA datasheet conventions.' },
  raisedDot: { label: 'Raised dot', kind: 'cyl', centreMm: 0.025, color: [0.2, 0.2, 0.22],
    tip: 'Protruding cylinder, Ø 0.40 × 0.05 mm tall, body color. Common on SOIC and some moulded plastic packages where the dot is silk-printed not embossed.' },
  chamfer: { label: 'Corner chamfer', kind: 'box', centreMm: -0.05, color: [0.08, 0.08, 0.09],
    tip: "Angled cut on the body's top corner edge. Common on TQFP and some BGA where the corner itself is shaved." },
};
export const MODES = ['corner', 'fpMarker', 'modelMarker', 'click'];
export const GROUP = 'user-pin1';
export const NO_API = 'narvo-step API not ready';
export const NO_MARKER = 'no pin1_silk marker on any footprint source — try corner or click mode';
export const NO_MODEL_MARKER = 'no pin-1 marker was found on the model — try corner or click mode';
export const ARM_NEEDS_BODY = 'Click-to-place needs a body bbox. Tab 2 must finish loading first.';
const CLICK_SLOP_PX = 5;

export function sceneParts() {
  const kit = sceneKit();
  return kit && canMeasureBoxes() ? kit : null;
}

// The Body's frame in mm, or null without a Body box.
export function readBodyFrame(parts) {
  let box;
  try {
    box = bbox('Body');
  } catch {
    return null;
  }
  if (!box || !box.ok) return null;
  return bodyFrame(box, worldUpIdx(parts.camera));
}

// The first source (in trust order) with a silkscreen marker: {key, center} or null.
export function fpMarker(sources) {
  for (const key of FOOTPRINT_ORDER) {
    const silk = sources && sources[key] && sources[key].pin1_silk;
    if (silk && silk.found === true && Array.isArray(silk.center) && silk.center.length >= 2) return { key, center: silk.center };
  }
  return null;
}

// The model's own marker (found by the contacts step) in scene metres, or null.
export function modelMarker() {
  try {
    const info = contactInfo();
    const m = info && info.marker;
    return m && [m.x, m.y, m.z].every(Number.isFinite) ? m : null;
  } catch {
    return null;
  }
}

// The corner nearest the model's marker, or null.
export function modelMarkerCorner() {
  const parts = sceneParts();
  const marker = modelMarker();
  const frame = parts && marker ? readBodyFrame(parts) : null;
  if (!frame) return null;
  const [e, n] = worldToPlane(frame, marker);
  return nearestCorner(frame, e, n);
}

function parseArgs(cornerOrOpts, optsOrUndef) {
  if (typeof cornerOrOpts === 'string') {
    return { mode: 'corner', corner: cornerOrOpts, shape: optsOrUndef?.shape ?? 'dimple' };
  }
  const o = cornerOrOpts && typeof cornerOrOpts === 'object' ? cornerOrOpts : {};
  return { mode: o.mode ?? 'corner', corner: o.corner, xyMm: o.xyMm, shape: o.shape ?? 'dimple' };
}

// Checks what was asked before anything is removed or drawn.
export function validatePlacement(a) {
  if (!SHAPES[a.shape]) return `unknown shape '${a.shape}' (expected ${Object.keys(SHAPES).join(', ')})`;
  if (!MODES.includes(a.mode)) return `unknown mode '${a.mode}' (expected ${MODES.join(', ')})`;
  if (a.mode === 'corner') {
    const c = typeof a.corner === 'string' ? a.corner.toUpperCase() : a.corner;
    if (!isCorner(c)) return a.corner == null || a.corner === '' ? 'corner mode needs a corner: NW, NE, SW or SE' : `unknown corner '${a.corner}' (expected NW, NE, SW or SE)`;
  }
  if (a.mode === 'click') {
    const ok = Array.isArray(a.xyMm) && a.xyMm.length === 2 && a.xyMm.every((v) => typeof v === 'number' && Number.isFinite(v));
    if (!ok) return 'click mode needs xyMm: [east, north] mm from the body centre';
  }
  return null;
}

function buildIndicator(parts, frame, shape, e, n, corner) {
  const { B, scene } = parts;
  const spec = SHAPES[shape];
  const name = 'user-pin1-' + shape;
  let mesh;
  if (spec.kind === 'cyl') {
    mesh = B.MeshBuilder.CreateCylinder(name, { diameter: 0.4 / 1000, height: 0.05 / 1000, tessellation: 24 }, scene);
    if (frame.upIdx === 2) mesh.rotation.x = Math.PI / 2;
  } else {
    // 0.85 mm along East, 0.10 mm across and 0.10 mm thick: the same sizes on either up axis.
    mesh = B.MeshBuilder.CreateBox(name, { width: 0.85e-3, height: 0.1e-3, depth: 0.1e-3 }, scene);
    // The bar lies across the corner's diagonal, so it reads as a shaved corner. A positive
    // turn about Z (Z-up) or Y (Y-up) brings East towards North on both.
    const turn = corner === 'NE' || corner === 'SW' ? -Math.PI / 4 : Math.PI / 4;
    if (frame.upIdx === 2) mesh.rotation.z = turn;
    else mesh.rotation.y = turn;
  }
  const [x, y, z] = planeToWorld(frame, e, n, frame.top + spec.centreMm);
  mesh.position.set(x, y, z);
  const mat = new B.StandardMaterial('user-pin1-mat', scene);
  mat.diffuseColor = new B.Color3(...spec.color);
  mat.specularColor = new B.Color3(0.05, 0.05, 0.05);
  mesh.material = mat;
  mesh.isPickable = true;
  return mesh;
}

function afterChange() {
  recomputeAllStatuses();
  if (state.activeTab === 'pin1') renderActiveTab();
}

export function placePin1(cornerOrOpts, optsOrUndef) {
  const a = parseArgs(cornerOrOpts, optsOrUndef);
  const bad = validatePlacement(a);
  if (bad) return { error: bad };
  const parts = sceneParts();
  if (!parts) return { error: NO_API };
  const frame = readBodyFrame(parts);
  if (!frame) return { error: 'no body bbox' };

  let corner = typeof a.corner === 'string' ? a.corner.toUpperCase() : null;
  let e;
  let n;
  let label;
  if (a.mode === 'fpMarker') {
    const m = fpMarker(state.footprintSources);
    if (!m) return { error: NO_MARKER };
    const [me, mn] = fpToPlane(m.center[0], m.center[1]);
    corner = nearestCorner(frame, me, mn);
    label = `from ${m.key} silk marker`;
  } else if (a.mode === 'modelMarker') {
    const marker = modelMarker();
    if (!marker) return { error: NO_MODEL_MARKER };
    const [me, mn] = worldToPlane(frame, marker);
    corner = nearestCorner(frame, me, mn);
    label = 'from the model marker';
  }
  if (a.mode === 'click') {
    const [ce, cn] = frameCentre(frame);
    e = ce + a.xyMm[0];
    n = cn + a.xyMm[1];
    corner = nearestCorner(frame, e, n);
    label = `at click (${a.xyMm[0].toFixed(2)}, ${a.xyMm[1].toFixed(2)})`;
  } else {
    [e, n] = cornerPoint(frame, corner);
    label = label || `corner ${corner}`;
  }

  ensureOverlayDisposed(GROUP);
  const mesh = buildIndicator(parts, frame, a.shape, e, n, corner);
  addOverlay({ group: GROUP, label: `Pin-1 indicator  ${a.shape}  ${label}`, kind: 'overlay-pin1-user', meshes: [mesh] });
  state.userPin1Corner = corner;
  state.userPin1Shape = a.shape;
  state.userPin1Mode = a.mode;
  state.pin1Error = null;
  afterChange();
  return { ok: true, corner, shape: a.shape, mode: a.mode };
}

export function removePin1Indicator() {
  ensureOverlayDisposed(GROUP);
  state.userPin1Corner = null;
  afterChange();
  return { ok: true };
}

// ── Click-to-place ─────────────────────────────────────────────────────
let armed = null; // {canvas, frame, onUp, onDown, onKey, down}

function showBanner() {
  if (document.getElementById('cs-pin1-arm-banner')) return;
  const b = document.createElement('div');
  b.id = 'cs-pin1-arm-banner';
  b.className = 'cs-pin1-arm-banner';
  b.textContent = 'Click on the chip body to place pin-1 (Alt = exact point, otherwise snap to nearest corner; Esc cancels)';
  document.body.append(b);
}

function onPointerUp(ev) {
  if (!armed) return;
  const d = armed.down;
  if (d && Math.hypot(ev.clientX - d.x, ev.clientY - d.y) > CLICK_SLOP_PX) return; // an orbit drag, not a click
  const parts = sceneParts();
  if (!parts) return;
  const rect = armed.canvas.getBoundingClientRect();
  const pick = parts.scene.pick(ev.clientX - rect.left, ev.clientY - rect.top);
  if (!pick || !pick.hit || !pick.pickedPoint) return; // a miss keeps the mode armed
  const frame = armed.frame;
  const [pe, pn] = worldToPlane(frame, pick.pickedPoint);
  const [ce, cn] = frameCentre(frame);
  const de = pe - ce;
  const dn = pn - cn;
  const shape = state.userPin1Shape || 'dimple';
  const r = ev.altKey
    ? placePin1({ mode: 'click', xyMm: [de, dn], shape })
    : placePin1({ mode: 'corner', corner: (dn < 0 ? 'S' : 'N') + (de < 0 ? 'W' : 'E'), shape });
  if (r && r.error) {
    console.error('[pinforge] placePin1 click:', r.error);
    state.pin1Error = r.error;
  }
  state.pin1LastClick = r;
  disarmPin1Click();
}

function onPointerDown(ev) {
  if (armed) armed.down = { x: ev.clientX, y: ev.clientY };
}

function onKeyDown(ev) {
  if (ev.key === 'Escape') disarmPin1Click();
}

export function armPin1Click() {
  if (armed) return { ok: true, armed: true };
  const parts = sceneParts();
  if (!parts) return { error: NO_API };
  const frame = readBodyFrame(parts);
  if (!frame) {
    state.pin1Error = ARM_NEEDS_BODY;
    if (state.activeTab === 'pin1') renderActiveTab();
    return { error: ARM_NEEDS_BODY };
  }
  const canvas = parts.scene.getEngine().getRenderingCanvas();
  if (!canvas) return { error: NO_API };
  armed = { canvas, frame, down: null };
  state.pin1ClickArmed = true;
  state.pin1Error = null;
  canvas.style.cursor = 'crosshair';
  showBanner();
  canvas.addEventListener('pointerdown', onPointerDown, true);
  canvas.addEventListener('pointerup', onPointerUp);
  document.addEventListener('keydown', onKeyDown);
  if (state.activeTab === 'pin1') renderActiveTab();
  return { ok: true, armed: true };
}

export function disarmPin1Click() {
  if (!armed) return { ok: true, armed: false };
  const { canvas } = armed;
  armed = null;
  state.pin1ClickArmed = false;
  canvas.removeEventListener('pointerdown', onPointerDown, true);
  canvas.removeEventListener('pointerup', onPointerUp);
  document.removeEventListener('keydown', onKeyDown);
  canvas.style.cursor = '';
  document.getElementById('cs-pin1-arm-banner')?.remove();
  if (state.activeTab === 'pin1') renderActiveTab();
  return { ok: true, armed: false };
}
