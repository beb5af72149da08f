// The measure tool: two picks snapped to vertex, edge, face or body, a dimension between their
// centres, and the HUD that lists both picks with distances in mm and mils.
import { page, hooks } from '../state.js';
import { $, el } from '../ui.js';
import { findEntry } from '../outline/tree.js';
import { combinedBoundingBox } from '../outline/visibility.js';
import { setHoverHighlight } from '../highlight.js';
import { FILTERS, computeSnap, dimension, snapRadius } from './snap.js';
import { SNAP_BADGE, hudRows } from './format.js';
import { camera, currentExtent, isPickableMesh, meshGeometry, pickAtClient, v3 } from './picking.js';
import { drawDimension, drawSnap, disposeMeshes } from './draw.js';
import { watchCanvas } from './pointer.js';
import { makeDraggable } from './drag.js';

const tool = {
  active: false,
  filter: 'smart',
  picks: [], // {kind, point, edgeA?, edgeB?, face?, box?, mesh, meshName, markers}
  preview: [],
  dim: null, // {data, meshes, texts}
};

function syncButton() {
  $('tbMeasure')?.classList.toggle('active', tool.active);
}

function clearPreview() {
  disposeMeshes(tool.preview);
  tool.preview = [];
}

function clearDimension() {
  if (tool.dim) disposeMeshes(tool.dim.meshes);
  tool.dim = null;
}

export function clearMeasure() {
  for (const p of tool.picks) disposeMeshes(p.markers);
  tool.picks = [];
  clearDimension();
  clearPreview();
  renderHud();
}

function setSnapBadge(kind) {
  const badge = $('measureSnap');
  if (!badge) return;
  badge.textContent = kind ? SNAP_BADGE[kind] || kind : '—';
  badge.dataset.kind = kind || '';
}

export function renderHud() {
  const body = $('measureBody');
  if (!body) return;
  const rows = hudRows(tool.picks, tool.dim && tool.dim.data);
  body.replaceChildren(...rows.map((r) => {
    if (r.hint) return el('div', { class: 'mh-hint', text: r.hint });
    const value = r.dual
      ? el('span', { class: 'mh-value' }, r.dual.mm + ' ', el('span', { class: 'mh-sec', text: r.dual.mils }))
      : el('span', { class: 'mh-value', text: r.value });
    return el('div', { class: 'mh-row', 'data-row': r.label }, el('span', { class: 'mh-label', text: r.label }), value);
  }));
}

function setActive(on) {
  if (on === tool.active) return;
  tool.active = on;
  if (on) setHoverHighlight(null); // the inspect tint belongs to the other tool
  else clearMeasure();
  setSnapBadge(null);
  const hud = $('measureHud');
  if (hud) hud.hidden = !on;
  renderHud();
  syncButton();
}

export function toggleMeasure() {
  setActive(!tool.active);
}

// Snap for a pick result (a Babylon PickingInfo or the same shape built by measurePick).
function snapOf(hit, ext) {
  const geom = meshGeometry(hit.pickedMesh);
  const pt = v3(hit.pickedPoint);
  return computeSnap({ ...geom, faceId: hit.faceId, point: pt }, tool.filter, snapRadius(ext));
}

function drawDimensionNow(ext) {
  const [a, b] = tool.picks;
  const data = dimension(a, b);
  const drawn = drawDimension(data, a.kind, b.kind, ext);
  tool.dim = { data, meshes: drawn.meshes, texts: drawn.texts };
}

function commit(snap, mesh, ext) {
  if (tool.picks.length >= 2) clearMeasure(); // a third click starts over
  const markers = drawSnap(snap, ext, { number: tool.picks.length + 1 });
  tool.picks.push({ ...snap, mesh, meshName: mesh?.name || '', markers });
  if (tool.picks.length === 2) drawDimensionNow(ext);
  clearPreview();
  renderHud();
  return tool.picks.at(-1);
}

export function addMeasurePick(hit) {
  if (!hit || !hit.pickedMesh || !hit.pickedPoint || !isPickableMesh(hit.pickedMesh)) return null;
  const ext = currentExtent();
  return commit(snapOf(hit, ext), hit.pickedMesh, ext);
}

// Escape: drop the latest pick (with the dimension it completed), or close when none is left.
export function measureBackOut() {
  if (!tool.active) return false;
  if (!tool.picks.length) {
    setActive(false);
    return true;
  }
  const last = tool.picks.pop();
  disposeMeshes(last.markers);
  clearDimension();
  clearPreview();
  renderHud();
  return true;
}

function onMove(ev) {
  if (!tool.active) return;
  clearPreview();
  const hit = pickAtClient(ev.clientX, ev.clientY);
  if (!hit) {
    setSnapBadge(null);
    return;
  }
  const ext = currentExtent();
  const snap = snapOf(hit, ext);
  tool.preview = drawSnap(snap, ext, { preview: true });
  setSnapBadge(snap.kind);
}

function onLeave() {
  if (!tool.active) return;
  clearPreview();
  setSnapBadge(null);
}

function onTap(ev) {
  if (!tool.active || ev.button !== 0) return;
  addMeasurePick(pickAtClient(ev.clientX, ev.clientY));
}

const mm3 = (p) => ({ x: p[0] * 1000, y: p[1] * 1000, z: p[2] * 1000 });

// Script API: body picks at the centres of two entries' boxes.
function measureEntries(a, b) {
  const boxA = combinedBoundingBox(a.allMeshes);
  const boxB = combinedBoundingBox(b.allMeshes);
  if (!boxA || !boxB) return { error: 'no geometry on one of the nodes' };
  setActive(true);
  clearMeasure();
  const ext = currentExtent();
  for (const [entry, box] of [[a, boxA], [b, boxB]]) {
    const min = v3(box.min);
    const max = v3(box.max);
    commit({ kind: 'body', point: v3(box.center), box: { min, max } }, entry.allMeshes[0], ext);
  }
  const d = tool.dim.data;
  return { ok: true, from: a.name, to: b.name, distance_mm: d.distance * 1000, dx: d.dx * 1000, dy: d.dy * 1000, dz: d.dz * 1000 };
}

const triangleCount = (m) => {
  const idx = typeof m.getIndices === 'function' ? m.getIndices() : null;
  return idx ? Math.floor(idx.length / 3) : 0;
};

// Script API: a pick at one triangle's centroid, committed exactly as a click would be.
function measurePick(opts = {}) {
  const entryName = opts.entryName;
  const entry = findEntry(entryName);
  if (!entry) return { error: 'no entry ' + entryName };
  const meshes = entry.allMeshes.filter(isPickableMesh);
  if (!meshes.length) return { error: 'entry has no pickable mesh' };
  const mesh = meshes.find((m) => triangleCount(m) > 0);
  if (!mesh) return { error: 'mesh has no triangle data' };
  setActive(true);
  const tris = triangleCount(mesh);
  const fraction = Number.isFinite(Number(opts.faceFraction)) ? Number(opts.faceFraction) : 0.5;
  const faceId = Math.min(tris - 1, Math.max(0, Math.round(fraction * (tris - 1))));
  const { positions, indices } = meshGeometry(mesh);
  if (!positions) return { error: 'mesh has no triangle data' };
  const c = [0, 1, 2].map((k) => {
    const i = indices[3 * faceId + 0] * 3 + k;
    const j = indices[3 * faceId + 1] * 3 + k;
    const l = indices[3 * faceId + 2] * 3 + k;
    return (positions[i] + positions[j] + positions[l]) / 3;
  });
  const B = page.BABYLON;
  const point = new B.Vector3(c[0], c[1], c[2]);
  const cam = camera();
  const hit = { hit: true, pickedMesh: mesh, pickedPoint: point, faceId, distance: cam ? B.Vector3.Distance(cam.position, point) : 0 };
  addMeasurePick(hit);
  return { ok: true, entryName: entry.name, meshName: mesh.name, faceId, point_mm: mm3(c), pickIndex: tool.picks.length };
}

function wireHud() {
  const hud = $('measureHud');
  if (!hud) return;
  for (const b of hud.querySelectorAll('[data-filter]')) {
    b.addEventListener('click', () => setFilter(b.dataset.filter));
  }
  $('measureClose')?.addEventListener('click', () => setActive(false));
  makeDraggable(hud, hud.querySelector('.mh-head'));
  setFilter(tool.filter);
  renderHud();
}

export function setFilter(f) {
  if (!FILTERS.includes(f)) return false;
  tool.filter = f;
  for (const b of document.querySelectorAll('#measureHud [data-filter]')) b.classList.toggle('active', b.dataset.filter === f);
  return true;
}

// Script API calls answer {error} instead of throwing.
const guarded = (fn) => (...args) => {
  try {
    return fn(...args);
  } catch (err) {
    return { error: err && err.message ? err.message : String(err) };
  }
};

export function wireMeasure() {
  hooks.toggleMeasure = toggleMeasure;
  hooks.isMeasureActive = () => tool.active;
  hooks.measureBackOut = measureBackOut;
  hooks.measure = guarded((a, b) => measureEntries(a, b));
  hooks.measurePick = guarded((opts) => measurePick(opts || {}));
  hooks.measureClear = guarded(() => {
    clearMeasure();
    return { ok: true };
  });
  wireHud();
  watchCanvas({ onMove, onLeave, onTap });
}
