// Small helpers the page may call through the global object.
import * as B from './babylon.js';

/** Turns the glTF "__root__" of an import by +90° about X (Y-up data into a Z-up scene). */
export function rotateYUpToZUp(importResult) {
  const meshes = importResult?.meshes || [];
  const root = meshes.find((m) => m.name === '__root__');
  if (!root) return null;
  const q = B.Quaternion.RotationAxis(B.Axis.X, Math.PI / 2);
  root.rotationQuaternion = q.multiply(root.rotationQuaternion || B.Quaternion.FromEulerVector(root.rotation));
  root.computeWorldMatrix(true);
  return root;
}

/**
 * Draws `text` on a transparent plane just above the top of the given meshes
 * (default: every enabled mesh with geometry). Returns the plane.
 */
export function addLaserEtch(scene, options = {}) {
  const { text = '', meshes, color = '#d8dde3', heightFraction = 0.35, name = 'laserEtch' } = options;
  const list = (meshes || scene.meshes).filter((m) => m.getTotalVertices() > 0 && m.isEnabled() && !m.metadata?.narvoHelper && m.name !== 'BackgroundSkybox');
  if (!list.length || !text) return null;
  let min = new B.Vector3(Infinity, Infinity, Infinity), max = min.negate();
  for (const m of list) {
    m.computeWorldMatrix(true);
    const bb = m.getBoundingInfo().boundingBox;
    min = B.Vector3.Minimize(min, bb.minimumWorld);
    max = B.Vector3.Maximize(max, bb.maximumWorld);
  }
  const zUp = (scene.activeCamera?.upVector?.z ?? 0) > 0.5;
  const size = max.subtract(min);
  const width = size.x * 0.8;
  const depth = (zUp ? size.y : size.z) * heightFraction;
  const tex = new B.DynamicTexture(`${name}Tex`, { width: 1024, height: Math.max(64, Math.round((1024 * depth) / width)) }, scene, true);
  tex.hasAlpha = true;
  const ctx = tex.getContext();
  const h = tex.getSize().height;
  ctx.clearRect(0, 0, 1024, h);
  ctx.fillStyle = color;
  ctx.font = `bold ${Math.round(h * 0.7)}px "JetBrains Mono", monospace`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, 512, h / 2, 1000);
  tex.update();
  const mat = new B.StandardMaterial(`${name}Mat`, scene);
  mat.diffuseTexture = tex;
  mat.useAlphaFromDiffuseTexture = true;
  mat.emissiveColor = new B.Color3(0.6, 0.6, 0.6);
  mat.specularColor = B.Color3.Black();
  mat.backFaceCulling = false;
  const plane = B.MeshBuilder.CreateGround(name, { width, height: depth }, scene);
  plane.material = mat;
  plane.isPickable = false;
  const lift = Math.max(size.length() * 1e-4, 1e-6);
  const c = B.Vector3.Center(min, max);
  if (zUp) {
    plane.rotation.x = Math.PI / 2;
    plane.position.set(c.x, c.y, max.z + lift);
  } else {
    plane.position.set(c.x, max.y + lift, c.z);
  }
  return plane;
}
