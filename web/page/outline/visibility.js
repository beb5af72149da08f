// Visibility operations on Outline entries, with undo/redo and mirroring to the server.
import { page } from '../state.js';
import { postJson } from '../net.js';
import { descendantsOf, ancestorsOf, rootEntries, componentList } from './tree.js';

export const HISTORY_LIMIT = 50;
const ISOLATE_KEEP = new Set(['skyBox', 'ground', 'shadowGround']);

export function postVisibilityToServer() {
  const map = {};
  for (const e of page.assemblyTree) map[e.name] = e.visible;
  postJson('api/visibility', map);
}

// The viewer renders its shadow map once per content change; a hidden part would otherwise
// keep casting its old shadow.
function refreshShadows() {
  try {
    page.viewer?.getShadowGenerator?.()?.getShadowMap?.()?.resetRefreshCounter?.();
  } catch {
    /* shadows are cosmetic */
  }
}

// The Outline draws itself again on every change; it says so here (render.js), so that this
// module need not know how it is drawn.
let redrawOutline = () => {};
export function onVisibilityChanged(fn) {
  redrawOutline = fn;
}

function visibilityChanged() {
  redrawOutline();
  postVisibilityToServer();
  refreshShadows();
}

export function postComponentsToServer() {
  postJson('api/components', componentList());
}

function setNodeEnabled(entry, on) {
  if (entry.node && typeof entry.node.setEnabled === 'function') entry.node.setEnabled(on);
}

function applyEntryVisibility(entry, v) {
  entry.visible = v;
  for (const m of entry.allMeshes) m.isVisible = v;
  setNodeEnabled(entry, v);
}

export function setSubtreeVisibility(entry, v) {
  for (const e of [entry, ...descendantsOf(entry)]) applyEntryVisibility(e, v);
  visibilityChanged();
}

export function showAllEntries() {
  for (const root of rootEntries()) setSubtreeVisibility(root, true);
  if (page.scene) for (const m of page.scene.meshes) m.isVisible = true;
  refreshShadows();
}

// A second isolate of the same entry is the way back to "everything shown".
export function isolateEntry(entry, { frame = true } = {}) {
  if (page.isolatedEntryId === entry.id) {
    showAllEntries();
    page.isolatedEntryId = null;
    return;
  }
  const subtree = [entry, ...descendantsOf(entry)];
  const keep = new Set();
  for (const e of subtree) for (const m of e.allMeshes) keep.add(m.uniqueId);
  const entryMeshes = new Set();
  for (const e of page.assemblyTree) {
    for (const m of e.allMeshes) {
      m.isVisible = keep.has(m.uniqueId);
      entryMeshes.add(m);
    }
  }
  if (page.scene) {
    for (const m of page.scene.meshes) {
      if (entryMeshes.has(m)) continue;
      if (ISOLATE_KEEP.has(m.name) || (m.name || '').startsWith('viewCube')) continue;
      m.isVisible = false;
    }
  }
  for (const e of page.assemblyTree) e.visible = e.allMeshes.some((m) => m.isVisible);
  // Disabled ancestors would hide the isolated part; disabled nodes inside it (an earlier
  // hide) would leave it invisible although its rows say visible.
  for (const a of ancestorsOf(entry)) setNodeEnabled(a, true);
  for (const e of subtree) setNodeEnabled(e, true);
  visibilityChanged();
  page.isolatedEntryId = entry.id;
  if (frame) frameOnEntry(entry);
}

export function combinedBoundingBox(meshes) {
  const B = page.BABYLON;
  let min = null;
  let max = null;
  for (const m of meshes || []) {
    if (!m || typeof m.getBoundingInfo !== 'function') continue;
    m.computeWorldMatrix(true);
    const info = m.getBoundingInfo();
    if (!info) continue;
    const bb = info.boundingBox;
    const lo = bb.minimumWorld;
    const hi = bb.maximumWorld;
    if (!min) {
      min = { x: lo.x, y: lo.y, z: lo.z };
      max = { x: hi.x, y: hi.y, z: hi.z };
    } else {
      min.x = Math.min(min.x, lo.x); min.y = Math.min(min.y, lo.y); min.z = Math.min(min.z, lo.z);
      max.x = Math.max(max.x, hi.x); max.y = Math.max(max.y, hi.y); max.z = Math.max(max.z, hi.z);
    }
  }
  if (!min) return null;
  const center = { x: (min.x + max.x) / 2, y: (min.y + max.y) / 2, z: (min.z + max.z) / 2 };
  const dx = max.x - min.x;
  const dy = max.y - min.y;
  const dz = max.z - min.z;
  const radius = Math.sqrt(dx * dx + dy * dy + dz * dz) / 2;
  const vec = (p) => (B && B.Vector3 ? new B.Vector3(p.x, p.y, p.z) : p);
  return { min: vec(min), max: vec(max), center: vec(center), radius };
}

export function frameOnEntry(entry) {
  const meshes = entry && entry.allMeshes;
  if (!meshes || !meshes.length) return;
  const box = combinedBoundingBox(meshes);
  const cam = page.viewer && page.viewer.getCamera ? page.viewer.getCamera() : page.scene && page.scene.activeCamera;
  if (!box || !cam) return;
  if (cam.target && typeof cam.setTarget === 'function') cam.setTarget(box.center);
  if ('radius' in cam) cam.radius = Math.max(1.3 * box.radius, 0.05);
  if (typeof cam.zoomOn === 'function') {
    try {
      cam.zoomOn(meshes, true);
    } catch {
      /* target and radius above stay */
    }
  }
}

// ── Undo / redo ──────────────────────────────────────────
function snapshot() {
  const s = new Map();
  for (const e of page.assemblyTree) s.set(e.id, e.visible);
  return s;
}

export function pushVisibilityHistory(mutate) {
  const before = snapshot();
  const result = mutate();
  const after = snapshot();
  page.visibilityHistory.push({ before, after });
  while (page.visibilityHistory.length > HISTORY_LIMIT) page.visibilityHistory.shift();
  page.visibilityRedo.length = 0;
  return result;
}

function applySnapshot(snap) {
  for (const [id, v] of snap) {
    const e = page.nodeById.get(id);
    if (e && e.visible !== v) applyEntryVisibility(e, v);
  }
  visibilityChanged();
}

export function undoVisibility() {
  const rec = page.visibilityHistory.pop();
  if (!rec) return false;
  page.visibilityRedo.push(rec);
  applySnapshot(rec.before);
  return true;
}

export function redoVisibility() {
  const rec = page.visibilityRedo.pop();
  if (!rec) return false;
  page.visibilityHistory.push(rec);
  applySnapshot(rec.after);
  return true;
}

export function hideOthers(entry) {
  const root = [entry, ...ancestorsOf(entry)].find((e) => e.depth === 0) || entry;
  pushVisibilityHistory(() => {
    for (const r of rootEntries()) if (r !== root) setSubtreeVisibility(r, false);
  });
}

// Eye click: hidden → show, visible or mixed → hide.
export function toggleEntryVisibility(entry) {
  const state = triState(entry);
  pushVisibilityHistory(() => setSubtreeVisibility(entry, state === 'hidden'));
}

export function triState(entry) {
  if (!entry.children.length) return entry.visible ? 'visible' : 'hidden';
  let anyOn = entry.visible;
  let anyOff = !entry.visible;
  for (const d of descendantsOf(entry)) {
    if (d.visible) anyOn = true;
    else anyOff = true;
    if (anyOn && anyOff) return 'mixed';
  }
  return anyOn ? 'visible' : 'hidden';
}
