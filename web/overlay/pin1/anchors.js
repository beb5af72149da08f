// Debug slabs where the validator believes the chip's top and bottom, the footprint area and
// the board top are: they tell a placement fault from a model fault.
import { state } from '../state.js';
import { ensureOverlayDisposed } from '../footprint/draw.js';
import { fpExtent } from '../footprint/geometry.js';
import { isPresentSource } from '../state.js';
import { addOverlay, bbox, canMeasureBoxes, sceneKit } from '../host.js';

export const ANCHOR_GROUP = 'debug-anchors';
const SLAB_T = 50e-6;
const CANDIDATES = ['kicad', 'fusion', 'altium', 'datasheet'];
const AXES = ['X', 'Y', 'Z'];

// 2 for Z-up, 1 for Y-up, 0 for X-up, read from the camera's up vector.
export function upIndexOf(camera) {
  const u = camera && camera.upVector;
  if (!u) return 1;
  if (Math.abs(u.z) > 0.5) return 2;
  if (Math.abs(u.y) > 0.5) return 1;
  return Math.abs(u.x) > 0.5 ? 0 : 1;
}

// The source with the most pads (the earlier on a tie), among the parsed ones.
export function anchorSource(sources) {
  let best = null;
  for (const key of CANDIDATES) {
    const s = sources && sources[key];
    if (!isPresentSource(s) || !Array.isArray(s.pads) || !s.pads.length) continue;
    if (!best || Number(s.pad_count) > Number(best.src.pad_count)) best = { key, src: s };
  }
  return best;
}

// Footprint (x, y) mm at height h mm to scene metres: footprint y is negated on a Z-up
// scene; Y-up and X-up scenes take it on +Z.
function fpPoint(up, x, y, h) {
  if (up === 2) return [x / 1000, -y / 1000 || 0, h / 1000];
  return [x / 1000, h / 1000, y / 1000];
}

export function renderDebugAnchors() {
  const kit = sceneKit();
  if (!kit || !canMeasureBoxes()) return { error: 'narvo-step API not ready' };
  const { scene, B } = kit;
  ensureOverlayDisposed(ANCHOR_GROUP);
  const up = upIndexOf(scene.activeCamera);
  const [pa, pb] = up === 2 ? [0, 1] : up === 1 ? [0, 2] : [1, 2];
  const axis = AXES[up];
  const children = [];
  let meshes = 0;
  const slab = (name, color, sizeA, sizeB, centre, note) => {
    const dims = [0, 0, 0];
    dims[pa] = sizeA;
    dims[pb] = sizeB;
    dims[up] = SLAB_T;
    const mesh = B.MeshBuilder.CreateBox(name, { width: dims[0], height: dims[1], depth: dims[2] }, scene);
    mesh.position.set(centre[0], centre[1], centre[2]);
    const mat = new B.StandardMaterial(name + '-mat', scene);
    mat.diffuseColor = new B.Color3(...color);
    mat.emissiveColor = new B.Color3(...color.map((c) => 0.7 * c));
    mat.specularColor = new B.Color3(0, 0, 0);
    mat.alpha = 0.55;
    mesh.material = mat;
    mesh.isPickable = false;
    meshes += 1;
    const label = `${name.replace(/^debug-/, '')}  ${(sizeA * 1000).toFixed(2)}×${(sizeB * 1000).toFixed(2)} mm @ ${axis}=${(centre[up] * 1000).toFixed(3)} mm  ${note}`;
    children.push({ label, kind: 'overlay-debug-anchor', meshes: [mesh] });
  };
  const row = (label) => children.push({ label, kind: 'overlay-debug-anchor', meshes: [] });

  let box = null;
  try {
    box = bbox('Body');
  } catch {
    box = null;
  }
  if (box && box.ok) {
    const c = box.min.map((v, i) => (v + box.max[i]) / 2);
    const sa = box.max[pa] - box.min[pa];
    const sb = box.max[pb] - box.min[pb];
    const at = (h) => c.map((v, i) => (i === up ? h : v));
    slab('debug-chip-top', [0.3, 0.85, 0.95], sa, sb, at(box.max[up]), `— body bbox max-${axis}`);
    slab('debug-chip-bottom', [0.95, 0.3, 0.75], sa, sb, at(box.min[up]), `— body bbox min-${axis}`);
  } else {
    row('chip-top — unavailable (no Body bbox)');
    row('chip-bottom — unavailable (no Body bbox)');
  }

  const best = anchorSource(state.footprintSources);
  const ext = best ? fpExtent(best.src.pads) : null;
  if (ext) {
    const xs = best.src.pads.map((p) => Number(p.at?.[0]) || 0);
    const ys = best.src.pads.map((p) => Number(p.at?.[1]) || 0);
    const mx = (Math.min(...xs) + Math.max(...xs)) / 2;
    const my = (Math.min(...ys) + Math.max(...ys)) / 2;
    slab('debug-footprint-area', [0.95, 0.85, 0.2], ext.width / 1000, ext.height / 1000, fpPoint(up, mx, my, 0),
      `— ${best.src.pad_count} pads from ${best.key}`);
    // The board is centred on the pads' extent: a through-hole footprint's origin is its pin 1.
    slab('debug-pcb-top', [0.3, 0.85, 0.45], (ext.width + 10) / 1000, (ext.height + 10) / 1000, fpPoint(up, mx, my, 0),
      '— FR4 plate +up face @ height=0');
  } else {
    row('footprint-area — unavailable (no parsed pads)');
    row('pcb-top — unavailable (no faux PCB extent)');
  }
  addOverlay({ group: ANCHOR_GROUP, label: `Debug — anchor bboxes  (${children.length})  · world-up=${axis}`,
    kind: 'overlay-debug-anchors', meshes: [], children });
  state.debugAnchorsOn = true;
  return { ok: true, count: meshes, world_up_axis: axis };
}

export function setDebugAnchorsVisible(on) {
  if (on) return renderDebugAnchors();
  ensureOverlayDisposed(ANCHOR_GROUP);
  state.debugAnchorsOn = false;
  return { ok: true, hidden: true };
}
