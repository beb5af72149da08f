// Pad meshes of one footprint source, laid under the chip as a translucent layer.
import { fpPlace, flatBoxDims, alignVerticalToWorldUp, worldUpIdx, MM } from '../coords.js';
import { copperPads } from './geometry.js';
import { meshFromArrays } from '../mesh.js';
import { addOverlay, removeOverlay, sceneKit } from '../host.js';

export const SOURCES = {
  kicad: { label: 'KiCad', color: [0.3, 0.85, 0.45], height: 0.025,
    provenance: 'Parsed from the .kicad_mod file in the part-harvester library: an outside library’s footprint that a KiCad library maintainer traced from the datasheet.' },
  fusion: { label: 'Fusion (.lbr)', color: [0.3, 0.55, 0.95], height: 0.03,
    provenance: 'Parsed from the Eagle .lbr file (Fusion 360 format) in the part-harvester library: an outside library’s footprint, authored by SnapEDA, SnapMagic or Ultra Librarian.' },
  altium: { label: 'Altium (.PcbLib)', color: [0.65, 0.4, 0.85], height: 0.035,
    provenance: 'Parsed from the .PcbLib file in the part-harvester library: an outside library’s footprint from the Altium library ecosystem (SnapEDA, SnapMagic, Ultra Librarian or CSE).' },
  datasheet: { label: 'Datasheet-derived', color: [1.0, 0.55, 0.1], height: 0.02,
    provenance: 'Derived from the manufacturer datasheet PDF: first-party, the pad positions trace to the mechanical drawing page.' },
  docmine: { label: 'docmine pads', color: [0.95, 0.75, 0.2], height: 0.04,
    provenance: 'Extracted by docmine from the datasheet’s mechanical drawing: the only source that traces pad positions back to the manufacturer, every other source being an outside interpretation, so a disagreement here suggests the EDA libraries are wrong.' },
  stock: { label: 'stock', color: [0.85, 0.85, 0.92], height: 0.025, provenance: '' },
};

const PAD_T_MM = 0.04;
const fmt2 = (v) => Number(v).toFixed(2);

// Outline of a rounded rectangle centred on 0, four 6-segment quarter arcs.
export function roundRectOutline(w, h, r) {
  const rr = Math.min(r, w / 2, h / 2);
  const corners = [[w / 2 - rr, -h / 2 + rr, -90], [w / 2 - rr, h / 2 - rr, 0], [-w / 2 + rr, h / 2 - rr, 90], [-w / 2 + rr, -h / 2 + rr, 180]];
  const pts = [];
  for (const [cx, cy, start] of corners) {
    for (let i = 0; i <= 6; i++) {
      const a = ((start + (90 * i) / 6) * Math.PI) / 180;
      pts.push([cx + rr * Math.cos(a), cy + rr * Math.sin(a)]);
    }
  }
  return pts;
}

// A stadium of the full pad size: half-discs of the shorter side joined by straight sides.
export function stadiumOutline(w, h, seg = 18) {
  const along = w >= h;
  const r = Math.min(w, h) / 2;
  const half = (Math.max(w, h) - 2 * r) / 2;
  const pts = [];
  for (const [c, start] of [[half, -90], [-half, 90]]) {
    for (let i = 0; i <= seg; i++) {
      const a = ((start + (180 * i) / seg) * Math.PI) / 180;
      const u = c + r * Math.cos(a);
      const v = r * Math.sin(a);
      pts.push(along ? [u, v] : [v, u]);
    }
  }
  return pts;
}

// earcut's bundle publishes either the function or a namespace holding it as `default`.
export function earcutFn() {
  const e = window.earcut;
  if (typeof e === 'function') return e;
  return e && typeof e.default === 'function' ? e.default : null;
}

// A flat slab from an outline: two copies 0.02 mm above and below the centre plane, so the
// pad can be picked from either side.
function slabFromOutline(B, scene, name, outline, up) {
  const flat = outline.flat();
  const tri = earcutFn() ? earcutFn()(flat) : [];
  if (tri.length < 3) return null;
  const n = outline.length;
  const t = (PAD_T_MM / 2) * MM;
  const positions = [];
  const normals = [];
  for (const side of [1, -1]) {
    for (const [u, v] of outline) {
      if (up === 2) positions.push(u * MM, -v * MM, side * t);
      else positions.push(u * MM, side * t, v * MM);
      if (up === 2) normals.push(0, 0, side);
      else normals.push(0, side, 0);
    }
  }
  const indices = [...tri];
  for (let i = 0; i < tri.length; i += 3) indices.push(tri[i] + n, tri[i + 2] + n, tri[i + 1] + n);
  return meshFromArrays(B, scene, name, { positions, normals, indices });
}

function shapeText(shape, r) {
  return r > 0.01 ? `roundrect r=${fmt2(r)}` : shape;
}

function padLabel(p, shape, r, w, h) {
  const at = Array.isArray(p.at) ? p.at : [0, 0, 0];
  const angle = Number(at[2]) || 0;
  let s = `pad ${p.number ?? '?'}${p.name ? ` (${p.name})` : ''}  ${shapeText(shape, r)} ${fmt2(w)}×${fmt2(h)} mm  c=(${fmt2(at[0] || 0)},${fmt2(at[1] || 0)})`;
  if (angle) s += `  rot ${Math.round(angle)}°`;
  if (Array.isArray(p.layers) && p.layers.length) s += '  ' + p.layers.join('+');
  return s;
}

// One pad mesh, or null for a pad without a positive size. Pads of one shape and size share
// their geometry (a clone of the first): building a mesh costs about a millisecond under
// software WebGL, and a ball grid repeats one pad hundreds of times.
export function padMesh(B, scene, camera, name, p, heightMm, templates = new Map()) {
  const [w, h] = Array.isArray(p.size) ? p.size.map(Number) : [0, 0];
  if (!(w > 0 && h > 0)) return null;
  const shape = String(p.shape || 'rect').toLowerCase();
  const r = Number(p.corner_radius) || 0;
  const up = worldUpIdx(camera);
  const key = `${shape}|${w}|${h}|${r}`;
  let mesh = null;
  const template = templates.get(key);
  if (template) mesh = template.clone(name);
  else if (shape === 'circle') {
    mesh = B.MeshBuilder.CreateCylinder(name, { diameter: Math.max(w, h) * MM, height: PAD_T_MM * MM, tessellation: 24 }, scene);
    alignVerticalToWorldUp(camera, mesh);
  } else if (shape === 'oval') {
    mesh = slabFromOutline(B, scene, name, stadiumOutline(w, h), up);
  } else if (shape === 'roundrect' || r > 0.01) {
    // A roundrect without a corner radius stays a box: no radius is invented.
    if (r > 0.01) mesh = slabFromOutline(B, scene, name, roundRectOutline(w, h, r), up);
  }
  if (!mesh) mesh = B.MeshBuilder.CreateBox(name, flatBoxDims(camera, w, h, PAD_T_MM), scene);
  if (!template) templates.set(key, mesh);
  const [x, y, z] = fpPlace(camera, p.at?.[0], p.at?.[1], heightMm);
  mesh.position.x = x;
  mesh.position.y = y;
  mesh.position.z = z;
  // Footprint angles turn counter-clockwise as seen from the top; with footprint y flipped
  // onto the model that is a positive turn about the up axis.
  const angle = ((Number(p.at?.[2]) || 0) * Math.PI) / 180;
  // A clone starts from its template's turn; the template keeps the first pad's own.
  const base = template ? template.metadata?.pfBaseTurn ?? 0 : up === 2 ? mesh.rotation.z : mesh.rotation.y;
  if (!template) mesh.metadata = { ...(mesh.metadata || {}), pfBaseTurn: base };
  if (up === 2) mesh.rotation.z = base + angle;
  else mesh.rotation.y = base + angle;
  return { mesh, label: padLabel(p, shape, r, w, h) };
}

// Draws (replacing) one source's layer. {group, count}, or null without a scene. `placement`:
// how the footprint places its model, when the pads were brought into the model's frame.
export function renderFootprintOverlay(srcKey, pads, { placement = null } = {}) {
  const kit = sceneKit();
  const scene = kit?.scene;
  const B = kit?.B;
  if (!scene || !B) return null;
  const group = 'fp-' + srcKey;
  ensureOverlayDisposed(group);
  const src = SOURCES[srcKey] || { label: srcKey, color: [0.5, 0.5, 0.5], height: 0.025, provenance: '' };
  const mat = new B.StandardMaterial(group + '-mat', scene);
  mat.diffuseColor = new B.Color3(...src.color);
  mat.specularColor = new B.Color3(0, 0, 0);
  mat.alpha = 0.55;
  mat.backFaceCulling = false;
  mat.zOffset = -1;
  const camera = scene.activeCamera;
  const children = [];
  const templates = new Map();
  for (const p of copperPads(pads)) {
    const made = padMesh(B, scene, camera, `${group}-pad-${p.number ?? ''}`, p, src.height, templates);
    if (!made) continue;
    made.mesh.material = mat;
    made.mesh.isPickable = true;
    children.push({ label: made.label, kind: 'overlay-fp-pad', meshes: [made.mesh] });
  }
  if (!children.length) mat.dispose();
  const label = `${src.label} footprint  (${children.length} pads)`;
  let tooltip = src.provenance ? `${label}\n\n${src.provenance}` : label;
  if (placement) tooltip += `\n\nModel placed by the footprint: ${placement}. Drawn in the model's own frame (the placement undone).`;
  addOverlay({ group, label, tooltip, kind: 'overlay-footprint', meshes: [], children });
  return { group, count: children.length };
}

export function ensureOverlayDisposed(group) {
  try {
    removeOverlay(group);
  } catch {
    /* nothing to remove */
  }
}

