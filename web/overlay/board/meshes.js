// Mesh pieces of the board overlays, placed in footprint millimetres whatever the up axis.
import { MM, fpPlace, worldUpIdx, alignVerticalToWorldUp } from '../coords.js';
import { stadiumOutline } from '../footprint/draw.js';
import { meshFromArrays } from '../mesh.js';

export const COPPER = { diffuse: [0.78, 0.55, 0.25], specular: [0.3, 0.2, 0.1] };

export function material(B, scene, name, { diffuse, specular, emissive, alpha = 1 }) {
  const m = new B.StandardMaterial(name, scene);
  m.diffuseColor = new B.Color3(...diffuse);
  if (specular) m.specularColor = new B.Color3(...specular);
  if (emissive) m.emissiveColor = new B.Color3(...emissive);
  m.alpha = alpha;
  m.backFaceCulling = false;
  return m;
}

export function placeAt(camera, mesh, xMm, yMm, hMm) {
  const [x, y, z] = fpPlace(camera, xMm, yMm, hMm);
  mesh.position.set(x, y, z);
  return mesh;
}

// A closed upright cylinder of the given diameter and height (mm), centred at height h.
export function cylinder(B, scene, camera, name, { diameter, height, tessellation = 24, x, y, h, cap = true }) {
  const opts = { diameter: diameter * MM, height: height * MM, tessellation };
  if (!cap) {
    opts.cap = B.Mesh.NO_CAP ?? 0;
    opts.sideOrientation = B.Mesh.DOUBLESIDE ?? 2;
  }
  const m = B.MeshBuilder.CreateCylinder(name, opts, scene);
  alignVerticalToWorldUp(camera, m);
  return placeAt(camera, m, x, y, h);
}

// A closed prism over a convex outline [[u, v]…] (mm, footprint axes, centred on 0), `t` mm
// thick, its middle at height h. Faces are fanned from the first point, so the outline must
// be convex (a stadium is).
export function prism(B, scene, camera, name, outline, t, x, y, h) {
  const up = worldUpIdx(camera);
  const P = (u, v, z) => (up === 2 ? [u * MM, -v * MM, z * MM] : [u * MM, z * MM, v * MM]);
  const positions = [];
  const indices = [];
  const n = outline.length;
  const half = t / 2;
  const push = (pt) => {
    positions.push(...pt);
    return positions.length / 3 - 1;
  };
  // Footprint outlines run counter-clockwise in y-down axes; seen from above that is clockwise.
  const top = outline.map(([u, v]) => push(P(u, v, half)));
  const bottom = outline.map(([u, v]) => push(P(u, v, -half)));
  for (let i = 1; i < n - 1; i++) {
    indices.push(top[0], top[i], top[i + 1]);
    indices.push(bottom[0], bottom[i + 1], bottom[i]);
  }
  for (let i = 0; i < n; i++) {
    const j = (i + 1) % n;
    const [a, b, c, d] = [push(P(...outline[i], half)), push(P(...outline[j], half)), push(P(...outline[j], -half)), push(P(...outline[i], -half))];
    indices.push(a, c, b, a, d, c);
  }
  // Orient every face outward whatever the handedness of the outline and the axes: the top
  // cap's normal, as Babylon computes it, must point up.
  let normals = [];
  B.VertexData.ComputeNormals(positions, indices, normals);
  if (normals[3 * top[0] + (up === 2 ? 2 : 1)] < 0) {
    for (let i = 0; i < indices.length; i += 3) [indices[i + 1], indices[i + 2]] = [indices[i + 2], indices[i + 1]];
    normals = [];
    B.VertexData.ComputeNormals(positions, indices, normals);
  }
  return placeAt(camera, meshFromArrays(B, scene, name, { positions, normals, indices }), x, y, h);
}

export function stadiumPrism(B, scene, camera, name, w, hgt, t, x, y, h) {
  return prism(B, scene, camera, name, stadiumOutline(w, hgt), t, x, y, h);
}

// A flat ring (washer) from radius r0 to r1, `t` mm high, its lower face at height h.
export function ring(B, scene, camera, name, r0, r1, t, tessellation, x, y, h) {
  const shape = [new B.Vector3(r0 * MM, 0, 0), new B.Vector3(r1 * MM, 0, 0), new B.Vector3(r1 * MM, t * MM, 0), new B.Vector3(r0 * MM, t * MM, 0), new B.Vector3(r0 * MM, 0, 0)];
  const m = B.MeshBuilder.CreateLathe(name, { shape, tessellation, sideOrientation: B.Mesh.DOUBLESIDE ?? 2 }, scene);
  alignVerticalToWorldUp(camera, m);
  return placeAt(camera, m, x, y, h);
}

export const fmtH = (h) => Number(h).toFixed(4);
