// The part number as a laser etch on the body's top: a flat decal, a view only (never part of
// the sign-off record).
import { state } from '../state.js';
import { ensureOverlayDisposed } from '../footprint/draw.js';
import { etchShift, frameCentre, frameSize, planeToWorld } from './corners.js';
import { readBodyFrame, sceneParts } from './place.js';
import { addOverlay } from '../host.js';

export const ETCH_GROUP = 'laser-etch';
const TEX_W = 1024;
const TEX_H = 192;
const DECAL_LIFT_MM = 0.01;

// The largest font size (from 72 % of the texture height, in 4 px steps, 10 px at the least)
// at which the text fits the texture with a 12 px margin each side.
export function etchFontPx(text, measure) {
  let px = Math.floor(TEX_H * 0.72);
  while (measure(text, px) > TEX_W - 24 && px > 12) px -= 4;
  return px;
}

export function etchSize(frame, maxSize) {
  if (Array.isArray(maxSize) && maxSize.length === 2 && maxSize.every((v) => Number(v) > 0)) return maxSize.map(Number);
  const [w, d] = frameSize(frame);
  return [Math.min(0.7 * w, 3.0), Math.min(0.18 * d, 0.6)];
}

function etchTexture(B, scene, text) {
  const tex = new B.DynamicTexture('laser-etch-tex', { width: TEX_W, height: TEX_H }, scene, true, B.Texture.TRILINEAR_SAMPLINGMODE);
  const ctx = tex.getContext();
  ctx.fillStyle = 'rgb(20, 20, 22)';
  ctx.fillRect(0, 0, TEX_W, TEX_H);
  const font = (px) => `bold ${px}px sans-serif`;
  const px = etchFontPx(text, (t, size) => {
    ctx.font = font(size);
    return ctx.measureText(t).width;
  });
  ctx.font = font(px);
  ctx.fillStyle = 'rgb(232, 232, 220)';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, TEX_W / 2, TEX_H / 2);
  tex.update();
  return tex;
}

export function renderLaserEtch(opts = {}) {
  const parts = sceneParts();
  if (!parts) return null;
  const frame = readBodyFrame(parts);
  if (!frame) return { error: 'no body bbox — cannot place laser etch' };
  ensureOverlayDisposed(ETCH_GROUP);
  const o = opts && typeof opts === 'object' ? opts : {};
  const text = String(o.text || (state.spec && state.spec.mpn) || '???');
  const depth = Number(o.depth_mm) > 0 ? Number(o.depth_mm) : 0.05;
  const [w, h] = etchSize(frame, o.max_size_mm);
  const [dx, dy] = etchShift(state.userPin1Corner);
  const [ce, cn] = frameCentre(frame);

  const { B, scene } = parts;
  const tex = etchTexture(B, scene, text);
  const mat = new B.StandardMaterial('laser-etch-mat', scene);
  mat.diffuseTexture = tex;
  mat.emissiveTexture = tex;
  mat.diffuseColor = new B.Color3(1, 1, 1);
  mat.emissiveColor = new B.Color3(1, 1, 1);
  mat.specularColor = new B.Color3(0, 0, 0);
  mat.backFaceCulling = false;
  const plane = B.MeshBuilder.CreatePlane('laser-etch-plane', { width: w / 1000, height: h / 1000, sideOrientation: B.Mesh.DOUBLESIDE }, scene);
  if (frame.upIdx !== 2) {
    // Turned to face up; the texture's V is flipped so the text reads the right way from above.
    plane.rotation.x = Math.PI / 2;
    tex.vScale = -1;
    tex.vOffset = 1;
  }
  plane.material = mat;
  plane.isPickable = true;
  const [x, y, z] = planeToWorld(frame, ce + dx, cn + dy, frame.top + DECAL_LIFT_MM);
  plane.position.set(x, y, z);
  const label = `Laser etch  "${text}"  ${w.toFixed(2)}×${h.toFixed(2)} mm  depth ${Math.round(depth * 1000)} µm`;
  addOverlay({ group: ETCH_GROUP, label, kind: 'overlay-laser-etch', meshes: [plane] });
  state.laserEtch = { text, depth_mm: depth, max_size_mm: [w, h], position: { dx_mm: dx, dy_mm: dy } };
  return { ok: true, ...state.laserEtch };
}

export function setLaserEtchVisible(on, opts) {
  if (on) return renderLaserEtch(opts || {});
  ensureOverlayDisposed(ETCH_GROUP);
  state.laserEtch = null;
  return { ok: true, hidden: true };
}
