// The datasheet's footprint drawing laid flat just above the seat plane, one polygon mesh per
// filled shape, so it stays sharp at any zoom and lines up with the pad layers.
import { state } from '../state.js';
import { renderActiveTab } from '../pane.js';
import { fpPlace, worldUpIdx } from '../coords.js';
import { svgToPolygons, SVG_LAYERS, OTHER_LAYER } from './svg.js';
import { earcutFn, ensureOverlayDisposed } from './draw.js';
import { meshFromArrays } from '../mesh.js';
import { addOverlay, sceneKit } from '../host.js';

const GROUP = 'docmine';
export const STDLIB = 'service-footlib-stdlib';

export const docmineAvailable = () => !!(state.docmineResult && state.docmineResult.available);
export const svgSource = () => (state.docmineResult && state.docmineResult.outputs && state.docmineResult.outputs.footprint_svg_source) || null;

function colourOf(B, fill) {
  const m = /^#([0-9a-f]{6})$/i.exec(fill);
  if (!m) return new B.Color3(0.5, 0.5, 0.5);
  const v = parseInt(m[1], 16);
  return new B.Color3(((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255);
}

function layerSummary(byLayer) {
  return Object.entries(byLayer).map(([fill, n]) => `${(SVG_LAYERS[fill] || OTHER_LAYER)[0]}:${n}`).join(' ');
}

function tooltipFor(source, head) {
  if (source === 'docmine-datasheet-derived') return `${head}\n\nRendered by docmine from the manufacturer's mechanical drawing: every shape traces to a figure on a page of the datasheet PDF. Not a KiCad or outside-library render.`;
  if (source === STDLIB) return `${head}\n\nRendered by KiCad pcbnew from the standard library footprint: an outside render, kept for comparison with the docmine pads.`;
  return `${head}\n\nSVG source: ${source}`;
}

export async function renderDocmineOverlay() {
  const kit = sceneKit();
  const scene = kit?.scene;
  const B = kit?.B;
  if (!scene || !B) return null;
  if (!docmineAvailable()) return { error: 'no docmine result for this chip' };
  const earcut = earcutFn();
  if (!earcut) return { error: 'earcut not loaded — vector polygon build needs window.earcut' };
  const source = svgSource() || 'unknown';
  ensureOverlayDisposed(GROUP);
  state.docmineOverlayOn = false;
  let text;
  try {
    const res = await fetch('api/docmine-svg?cb=' + Date.now(), { cache: 'no-store' });
    if (!res.ok) return { error: 'fetch docmine SVG: HTTP ' + res.status };
    text = await res.text();
  } catch (err) {
    return { error: 'fetch docmine SVG: ' + (err && err.message ? err.message : String(err)) };
  }
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  if (!doc.documentElement || doc.getElementsByTagName('parsererror').length) return { error: 'docmine SVG does not parse' };
  const outputs = state.docmineResult.outputs || {};
  const drawing = svgToPolygons(doc, earcut, { extentMm: outputs.footprint_extent_mm, bodyDims: state.spec && state.spec.body_dims_mm });
  if (!drawing.shapes.length) return { error: 'no renderable paths in docmine SVG' };
  const camera = scene.activeCamera;
  const up = worldUpIdx(camera);
  const materials = new Map();
  const meshes = [];
  for (const shape of drawing.shapes) {
    const key = shape.fill + '|' + shape.opacity;
    if (!materials.has(key)) {
      const mat = new B.StandardMaterial(`${GROUP}-mat-${materials.size}`, scene);
      const c = colourOf(B, shape.fill);
      mat.diffuseColor = c;
      mat.emissiveColor = c.scale(0.4);
      mat.specularColor = new B.Color3(0, 0, 0);
      mat.alpha = shape.opacity * 0.9;
      mat.backFaceCulling = false;
      mat.zOffset = -1;
      materials.set(key, mat);
    }
    const positions = [];
    const normals = [];
    for (let i = 0; i < shape.positions.length; i += 2) {
      positions.push(...fpPlace(camera, shape.positions[i], shape.positions[i + 1], shape.z));
      normals.push(0, up === 1 ? 1 : 0, up === 2 ? 1 : 0);
    }
    const indices = shape.triangles.slice();
    // Front faces up: the drawing's y grows down like a footprint's, so earcut's order is
    // flipped when the first triangle turns the other way.
    const p = shape.positions;
    const [a, b, c] = indices;
    const cross = (p[2 * b] - p[2 * a]) * (p[2 * c + 1] - p[2 * a + 1]) - (p[2 * b + 1] - p[2 * a + 1]) * (p[2 * c] - p[2 * a]);
    if (cross >= 0) for (let i = 0; i < indices.length; i += 3) [indices[i + 1], indices[i + 2]] = [indices[i + 2], indices[i + 1]];
    const mesh = meshFromArrays(B, scene, `${GROUP}-poly-${shape.index}`, { positions, normals, indices });
    mesh.material = materials.get(key);
    mesh.alphaIndex = 5;
    mesh.isPickable = false;
    meshes.push(mesh);
  }
  const size = `${drawing.widthMm.toFixed(2)}×${drawing.heightMm.toFixed(2)} mm`;
  const tag = source === STDLIB ? '✓ stdlib (pixel-trustworthy)' : '◐ synthesized (layout-only)';
  const label = `docmine svg  ${size}  ${meshes.length} polys (${layerSummary(drawing.byLayer)})  ${tag}`;
  addOverlay({ group: GROUP, label, tooltip: tooltipFor(source, `docmine svg  ${size}  ${meshes.length} polys`), kind: 'overlay-docmine', meshes });
  state.docmineOverlayOn = true;
  state.docmineSkipped = drawing.skippedByTag;
  return {
    ok: true, source, widthMm: drawing.widthMm, heightMm: drawing.heightMm, polygonCount: meshes.length,
    skippedCount: drawing.skipped, skippedByTag: drawing.skippedByTag, byLayer: drawing.byLayer,
  };
}

export async function setDocmineVisible(on) {
  if (on) {
    if (!docmineAvailable()) return { error: 'no docmine result for this chip' };
    const r = await renderDocmineOverlay();
    if (state.activeTab === 'footprint') renderActiveTab();
    return { ok: state.docmineOverlayOn, on: state.docmineOverlayOn, ...(r || { error: 'no scene' }) };
  }
  ensureOverlayDisposed(GROUP);
  state.docmineOverlayOn = false;
  if (state.activeTab === 'footprint') renderActiveTab();
  return { ok: true, on: false };
}

// The first Footprint visit with a drawing shows it once.
export function autoShowDocmineOnce() {
  if (state.docmineAutoShown || !docmineAvailable()) return;
  state.docmineAutoShown = true;
  renderDocmineOverlay().then(() => {
    if (state.activeTab === 'footprint') renderActiveTab();
  });
}
