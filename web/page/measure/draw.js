// Babylon meshes of the measure tool: pick markers, hover previews, the dimension line and
// its label. All are named "measure-…", unpickable and flagged as viewer helpers so that
// picking, framing and model boxes never see them.
import { page } from '../state.js';
import { completeBabylonNamespace } from '../namespace.js';
import { labelTexts } from './format.js';

const TEAL = '#00b8b1';
const BLUE = '#64abff';
const MARKER_GROUP = 1; // drawn over the model
const LABEL_GROUP = 2;
const GLOW_BRIGHT = [0, 0.72, 0.69];
const GLOW_DIM = [0, 0.35, 0.34];
const LABEL_W = 1024;
const LABEL_H = 192;
const ALWAYS = 519; // GL ALWAYS: the label's depth test always passes

let glow = null;
let glowPending = false;
const glowColour = new Map(); // mesh -> [r, g, b]
let serial = 0;

const vec = (p) => new page.BABYLON.Vector3(p[0], p[1], p[2]);

function tag(mesh, group = MARKER_GROUP) {
  mesh.isPickable = false;
  mesh.renderingGroupId = group;
  mesh.metadata = { ...(mesh.metadata || {}), narvoHelper: true };
  return mesh;
}

function unlit(name, hex, alpha) {
  const B = page.BABYLON;
  const mat = new B.StandardMaterial(name, page.scene);
  mat.disableLighting = true;
  mat.diffuseColor = B.Color3.Black();
  mat.specularColor = B.Color3.Black();
  mat.emissiveColor = B.Color3.FromHexString(hex);
  mat.backFaceCulling = false;
  mat.alpha = alpha;
  return mat;
}

// The glow layer lives in the lazily loaded part of Babylon; markers drawn before it arrives
// join it once it exists.
function ensureGlow() {
  const B = page.BABYLON;
  if (glow && glow.getScene?.() === page.scene) return glow;
  glow = null;
  if (!B.GlowLayer) {
    if (!glowPending) {
      glowPending = true;
      Promise.resolve(completeBabylonNamespace()).then(() => {
        glowPending = false;
        if (page.BABYLON.GlowLayer && glowColour.size) {
          const g = ensureGlow();
          for (const m of glowColour.keys()) if (!m.isDisposed()) g.addIncludedOnlyMesh(m);
          g.isEnabled = true;
        }
      });
    }
    return null;
  }
  glow = new B.GlowLayer('measure-glow', page.scene, { mainTextureFixedSize: 1024, blurKernelSize: 64 });
  glow.intensity = 0.7;
  glow.customEmissiveColorSelector = (mesh, subMesh, material, result) => {
    const c = glowColour.get(mesh) || GLOW_BRIGHT;
    result.set(c[0], c[1], c[2], 1);
  };
  glow.isEnabled = false;
  return glow;
}

function addGlow(mesh, colour) {
  glowColour.set(mesh, colour);
  const g = ensureGlow();
  if (g) {
    g.addIncludedOnlyMesh(mesh);
    g.isEnabled = true;
  }
}

// An empty glow layer still renders its blur passes every frame; software WebGL feels that.
export function disposeMeshes(meshes) {
  for (const m of meshes || []) {
    if (!m || m.isDisposed?.()) continue;
    glowColour.delete(m);
    if (glow) glow.removeIncludedOnlyMesh(m);
    m.material?.diffuseTexture?.dispose?.();
    m.material?.dispose?.();
    m.dispose();
  }
  if (glow && !glowColour.size) glow.isEnabled = false;
}

function faceMesh(name, face) {
  const B = page.BABYLON;
  const mesh = new B.Mesh(name, page.scene);
  const vd = new B.VertexData();
  vd.positions = face.worldPositions;
  vd.indices = face.indices;
  vd.applyToMesh(mesh);
  return mesh;
}

// One snap drawn as a committed marker (preview false) or a hover preview (smaller, fainter).
export function drawSnap(snap, ext, { preview = false, number = 0 } = {}) {
  const B = page.BABYLON;
  const scene = page.scene;
  if (!B || !scene) return [];
  const name = `measure-${preview ? 'preview' : 'marker' + number}-${snap.kind}-${serial++}`;
  const k = preview ? 0.7 : 1;
  const opacity = preview ? 0.5 : 1;
  let mesh = null;
  let glowTone = GLOW_BRIGHT;
  let alpha = opacity;
  if (snap.kind === 'edge') {
    const radius = (preview ? 0.004 : 0.005) * ext * k;
    mesh = B.MeshBuilder.CreateTube(name, { path: [vec(snap.edgeA), vec(snap.edgeB)], radius, tessellation: 12, cap: B.Mesh.CAP_ALL }, scene);
  } else if (snap.kind === 'face' && snap.face) {
    mesh = faceMesh(name, snap.face);
    alpha = preview ? 0.5 : 0.65;
  } else if (snap.kind === 'body' && snap.box) {
    const min = snap.box.min;
    const max = snap.box.max;
    const side = (i) => Math.max(max[i] - min[i], 0.005 * ext);
    mesh = B.MeshBuilder.CreateBox(name, { width: side(0), height: side(1), depth: side(2) }, scene);
    mesh.position = vec([(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2]);
    alpha = preview ? 0.5 : 0.22;
  } else if (snap.kind === 'point' && preview) {
    return [];
  } else {
    const diameter = preview ? 0.025 * ext * k : 0.04 * ext;
    mesh = B.MeshBuilder.CreateSphere(name, { diameter, segments: preview ? 24 : 16 }, scene);
    mesh.position = vec(snap.point);
    if (preview) glowTone = GLOW_DIM;
  }
  tag(mesh);
  mesh.material = unlit(name + '-mat', TEAL, alpha);
  if (preview && snap.kind === 'vertex') mesh.material.backFaceCulling = true;
  addGlow(mesh, glowTone);
  return [mesh];
}

function labelTexture(name, texts) {
  const B = page.BABYLON;
  const tex = new B.DynamicTexture(name + '-tex', { width: LABEL_W, height: LABEL_H }, page.scene, true);
  tex.hasAlpha = true;
  const ctx = tex.getContext();
  ctx.clearRect(0, 0, LABEL_W, LABEL_H);
  const r = 22;
  const x = 4;
  const y = 4;
  const w = LABEL_W - 8;
  const h = LABEL_H - 8;
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
  ctx.fillStyle = 'rgba(18, 22, 28, 0.92)';
  ctx.fill();
  ctx.lineWidth = 3;
  ctx.strokeStyle = BLUE;
  ctx.stroke();
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillStyle = '#ffffff';
  ctx.font = 'bold 56px "JetBrains Mono", ui-monospace, "DejaVu Sans Mono", monospace';
  ctx.fillText(texts.main, LABEL_W / 2, 68);
  ctx.fillStyle = BLUE;
  ctx.font = '44px "JetBrains Mono", ui-monospace, "DejaVu Sans Mono", monospace';
  ctx.fillText(texts.sub, LABEL_W / 2, 138, LABEL_W - 40);
  tex.update(true);
  return tex;
}

// Dimension between two committed picks: the centre-to-centre tube and a billboard label.
export function drawDimension(dim, kindA, kindB, ext) {
  const B = page.BABYLON;
  const scene = page.scene;
  if (!B || !scene) return { meshes: [], texts: null };
  const id = serial++;
  const meshes = [];
  if (dim.distance > 0) {
    const line = B.MeshBuilder.CreateTube(`measure-line-${id}`, { path: [vec(dim.from), vec(dim.to)], radius: 0.0035 * ext, tessellation: 12, cap: B.Mesh.CAP_ALL }, scene);
    tag(line);
    line.material = unlit(`measure-line-${id}-mat`, BLUE, 1);
    meshes.push(line);
  }
  const texts = labelTexts(dim, kindA, kindB);
  const width = 0.26 * ext;
  const label = B.MeshBuilder.CreatePlane(`measure-label-${id}`, { width, height: (width * LABEL_H) / LABEL_W, sideOrientation: B.Mesh.DOUBLESIDE }, scene);
  tag(label, LABEL_GROUP);
  label.billboardMode = B.Mesh.BILLBOARDMODE_ALL;
  label.position = vec([dim.mid[0], dim.mid[1], dim.mid[2] + 0.04 * ext]);
  const mat = new B.StandardMaterial(`measure-label-${id}-mat`, scene);
  const tex = labelTexture(`measure-label-${id}`, texts);
  mat.diffuseTexture = tex;
  mat.emissiveTexture = tex;
  mat.useAlphaFromDiffuseTexture = true;
  mat.disableLighting = true;
  mat.backFaceCulling = false;
  mat.depthFunction = ALWAYS;
  mat.disableDepthWrite = true;
  label.material = mat;
  label.metadata.labelTexts = texts;
  meshes.push(label);
  return { meshes, texts };
}
