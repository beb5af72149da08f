// Scene picking shared by the measure and inspect tools.
import { page } from '../state.js';
import { combinedBoundingBox } from '../outline/visibility.js';
import { sceneExtent, transformPositions } from './snap.js';

const SKIP_PREFIXES = ['measure-', 'section-', 'viewCube'];
const SKIP_NAMES = new Set(['shadowGround', 'ground', 'skyBox']);

// Tool meshes, viewer furniture (view cube, ground, axes) and hidden parts are never picked.
export function isPickableMesh(mesh) {
  if (!mesh || mesh.isDisposed?.()) return false;
  const name = mesh.name || '';
  if (SKIP_NAMES.has(name) || SKIP_PREFIXES.some((p) => name.startsWith(p))) return false;
  if (mesh.metadata?.narvoHelper) return false;
  if (mesh.isPickable === false) return false;
  if (typeof mesh.isEnabled === 'function' && !mesh.isEnabled()) return false;
  return mesh.isVisible !== false;
}

export function canvasOf() {
  return page.viewer?.getEngine?.()?.getRenderingCanvas?.() || null;
}

export function camera() {
  return page.viewer?.getCamera?.() || page.scene?.activeCamera || null;
}

// The view cube sits over a corner of the canvas; the model behind that corner must not be
// picked through it.
export function overViewCube(clientX, clientY) {
  const cube = page.viewer?.getViewCube?.();
  return !!cube && cube.contains(clientX, clientY);
}

// Pick at a client position; null when nothing pickable is hit or the hit has no point.
export function pickAtClient(clientX, clientY) {
  const scene = page.scene;
  const canvas = canvasOf();
  if (!scene || !canvas || overViewCube(clientX, clientY)) return null;
  const r = canvas.getBoundingClientRect();
  const hit = scene.pick(clientX - r.left, clientY - r.top, isPickableMesh, false, camera());
  if (!hit || !hit.hit || !hit.pickedMesh || !hit.pickedPoint) return null;
  return hit;
}

const withVertices = (m) => typeof m.getTotalVertices === 'function' && m.getTotalVertices() > 0;

// Twice the radius of everything pickable; cached per mesh count since it runs on every move.
let extCache = { key: null, ext: 0.05 };
export function currentExtent() {
  const meshes = page.scene ? page.scene.meshes.filter((m) => isPickableMesh(m) && withVertices(m)) : [];
  const key = meshes.length + ':' + (meshes[0]?.uniqueId ?? '') + ':' + (meshes.at(-1)?.uniqueId ?? '');
  if (extCache.key !== key) {
    const box = combinedBoundingBox(meshes);
    extCache = { key, ext: sceneExtent(box ? { min: v3(box.min), max: v3(box.max) } : null) };
  }
  return extCache.ext;
}

export const v3 = (p) => [p.x, p.y, p.z];

export function meshBox(mesh) {
  if (typeof mesh.getBoundingInfo !== 'function') return null;
  mesh.computeWorldMatrix(true);
  const bb = mesh.getBoundingInfo()?.boundingBox;
  return bb ? { min: v3(bb.minimumWorld), max: v3(bb.maximumWorld) } : null;
}

// World-space triangles of a mesh for snapping; null parts when the mesh has no such data.
export function meshGeometry(mesh) {
  const B = page.BABYLON;
  const local = typeof mesh.getVerticesData === 'function' ? mesh.getVerticesData(B?.VertexBuffer?.PositionKind || 'position') : null;
  const indices = typeof mesh.getIndices === 'function' ? mesh.getIndices() : null;
  const m = mesh.computeWorldMatrix(true);
  return {
    positions: local && local.length ? transformPositions(local, m.m || m.asArray()) : null,
    indices: indices && indices.length >= 3 ? indices : null,
    box: meshBox(mesh),
  };
}
