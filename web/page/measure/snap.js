// Geometry of the measure tool on plain arrays, so it runs (and is tested) without Babylon.
// Points are [x, y, z] in scene units (metres); positions are flat xyz arrays in world space.

export const FILTERS = ['smart', 'vertex', 'edge', 'face', 'body'];

const COS_1_DEG = Math.cos(Math.PI / 180);
const DEGENERATE_EDGE_SQ = 1e-12;
const DEGENERATE_CROSS_SQ = 1e-20;

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const scale = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const len = (a) => Math.sqrt(dot(a, a));
const dist2 = (a, b) => {
  const d = sub(a, b);
  return dot(d, d);
};
const vertexAt = (pos, i) => [pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]];

// Local positions to world space with a Babylon matrix (16 numbers, row-vector convention).
export function transformPositions(local, m) {
  const out = new Float64Array(local.length);
  for (let i = 0; i < local.length; i += 3) {
    const x = local[i];
    const y = local[i + 1];
    const z = local[i + 2];
    const w = x * m[3] + y * m[7] + z * m[11] + m[15] || 1;
    out[i] = (x * m[0] + y * m[4] + z * m[8] + m[12]) / w;
    out[i + 1] = (x * m[1] + y * m[5] + z * m[9] + m[13]) / w;
    out[i + 2] = (x * m[2] + y * m[6] + z * m[10] + m[14]) / w;
  }
  return out;
}

// Every marker scales with the scene so a 2 mm part and a 200 mm board look alike.
export function sceneExtent(box) {
  if (!box) return 0.05;
  const d = sub(box.max, box.min);
  return len(d) || 0.05;
}

export const snapRadius = (ext) => Math.max(0.015 * ext, 0.0003);

function triangleVertices(positions, indices, faceId) {
  const t = 3 * faceId;
  if (!indices || t < 0 || t + 2 >= indices.length) return null;
  const ids = [indices[t], indices[t + 1], indices[t + 2]];
  if (ids.some((i) => 3 * i + 2 >= positions.length)) return null;
  return { ids, pts: ids.map((i) => vertexAt(positions, i)) };
}

export function snapVertex(positions, point, r) {
  if (!positions || !positions.length) return null;
  let best = -1;
  let bestD = r * r;
  for (let i = 0; 3 * i + 2 < positions.length; i++) {
    const d = dist2(vertexAt(positions, i), point);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best < 0 ? null : { point: vertexAt(positions, best), index: best };
}

export function closestOnSegment(a, b, p) {
  const ab = sub(b, a);
  const l2 = dot(ab, ab);
  const t = l2 > 0 ? Math.min(1, Math.max(0, dot(sub(p, a), ab) / l2)) : 0;
  return add(a, scale(ab, t));
}

export function snapEdge(positions, indices, faceId, point, r) {
  const tri = triangleVertices(positions, indices, faceId);
  if (!tri) return null;
  let best = null;
  let bestD = r * r;
  for (let k = 0; k < 3; k++) {
    const a = tri.pts[k];
    const b = tri.pts[(k + 1) % 3];
    if (dist2(a, b) <= DEGENERATE_EDGE_SQ) continue;
    const c = closestOnSegment(a, b, point);
    const d = dist2(c, point);
    if (d < bestD) {
      bestD = d;
      best = { point: c, edgeA: a, edgeB: b };
    }
  }
  return best;
}

function triNormal(pts) {
  const n = cross(sub(pts[1], pts[0]), sub(pts[2], pts[0]));
  const l2 = dot(n, n);
  return l2 < DEGENERATE_CROSS_SQ ? null : { n: scale(n, 1 / Math.sqrt(l2)), area: Math.sqrt(l2) / 2 };
}

// The planar face around the picked triangle: neighbours sharing an edge (same vertex indices)
// that face within 1° of the seed's normal. The edge map is rebuilt per call; parts are small.
export function floodFace(positions, indices, faceId, point = null) {
  const seed = triangleVertices(positions, indices, faceId);
  if (!seed) return null;
  const seedN = triNormal(seed.pts);
  if (!seedN) return null;
  const triCountAll = Math.floor(indices.length / 3);
  const edgeKey = (a, b) => (a < b ? a + ':' + b : b + ':' + a);
  const byEdge = new Map();
  for (let t = 0; t < triCountAll; t++) {
    const i0 = indices[3 * t];
    const i1 = indices[3 * t + 1];
    const i2 = indices[3 * t + 2];
    for (const key of [edgeKey(i0, i1), edgeKey(i1, i2), edgeKey(i2, i0)]) {
      let list = byEdge.get(key);
      if (!list) byEdge.set(key, (list = []));
      list.push(t);
    }
  }
  const inFace = new Set([faceId]);
  const queue = [faceId];
  const tris = [];
  while (queue.length) {
    const t = queue.shift();
    const tv = triangleVertices(positions, indices, t);
    tris.push(tv.pts);
    const [i0, i1, i2] = tv.ids;
    for (const key of [edgeKey(i0, i1), edgeKey(i1, i2), edgeKey(i2, i0)]) {
      for (const nb of byEdge.get(key)) {
        if (inFace.has(nb)) continue;
        const nv = triangleVertices(positions, indices, nb);
        const nn = nv && triNormal(nv.pts);
        if (!nn || dot(nn.n, seedN.n) < COS_1_DEG) continue;
        inFace.add(nb);
        queue.push(nb);
      }
    }
  }
  const worldPositions = [];
  const faceIndices = [];
  let area = 0;
  let acc = [0, 0, 0];
  tris.forEach((pts, k) => {
    for (const p of pts) worldPositions.push(p[0], p[1], p[2]);
    const b = 3 * k;
    // Both windings, so the highlight shows from either side.
    faceIndices.push(b, b + 1, b + 2, b, b + 2, b + 1);
    const a = Math.abs(len(cross(sub(pts[1], pts[0]), sub(pts[2], pts[0]))) / 2);
    area += a;
    acc = add(acc, scale(add(add(pts[0], pts[1]), pts[2]), a / 3));
  });
  const centroid = area > 0 ? scale(acc, 1 / area) : tris[0][0];
  return { worldPositions, indices: faceIndices, centroid, normal: seedN.n, point, triCount: tris.length, tri: seed.pts };
}

export const boxCenter = (box) => (box ? scale(add(box.min, box.max), 0.5) : null);

// One snap for a pick: {positions (world), indices, faceId, point, box} of the picked mesh.
export function computeSnap(pick, filter, r) {
  const { positions, indices, faceId, point, box } = pick;
  const hasTris = !!(positions && positions.length && indices && indices.length >= 3 && faceId != null && faceId >= 0);
  const pointSnap = { kind: 'point', point };
  if (filter === 'body') {
    const c = boxCenter(box);
    return c ? { kind: 'body', point: c, box } : pointSnap;
  }
  if (filter === 'vertex') {
    const v = hasTris ? snapVertex(positions, point, r) : null;
    return v ? { kind: 'vertex', point: v.point } : pointSnap;
  }
  const edge = () => {
    const e = hasTris ? snapEdge(positions, indices, faceId, point, r) : null;
    return e ? { kind: 'edge', point: e.point, edgeA: e.edgeA, edgeB: e.edgeB } : null;
  };
  const face = () => (hasTris ? floodFace(positions, indices, faceId, point) : null);
  if (filter === 'edge') return edge() || pointSnap;
  if (filter === 'face') return { kind: 'face', point, face: face() };
  const e = edge();
  if (e) return e;
  const f = face();
  if (f) return { kind: 'face', point, face: f };
  const v = hasTris ? snapVertex(positions, point, r) : null;
  return v ? { kind: 'vertex', point: v.point } : pointSnap;
}

// A dimension always joins feature centres, never shortest or perpendicular distances.
export function pickCenter(snap) {
  if (snap.kind === 'edge') return scale(add(snap.edgeA, snap.edgeB), 0.5);
  if (snap.kind === 'face' && snap.face) return snap.face.centroid;
  return snap.point;
}

export function pickDirection(snap) {
  if (snap.kind === 'edge') {
    const d = sub(snap.edgeB, snap.edgeA);
    const l = len(d);
    return l > 0 ? scale(d, 1 / l) : null;
  }
  if (snap.kind === 'face' && snap.face) return snap.face.normal;
  return null;
}

// Degrees in 0..90; an edge against a face reports the angle to the face's plane.
export function angleBetween(a, b) {
  const d1 = pickDirection(a);
  const d2 = pickDirection(b);
  if (!d1 || !d2) return null;
  const c = Math.min(1, Math.abs(dot(d1, d2)));
  const deg = (Math.acos(c) * 180) / Math.PI;
  const mixed = (a.kind === 'edge' && b.kind === 'face') || (a.kind === 'face' && b.kind === 'edge');
  return mixed ? 90 - deg : deg;
}

export function dimension(a, b) {
  const from = pickCenter(a);
  const to = pickCenter(b);
  const d = sub(to, from);
  return {
    from,
    to,
    mid: scale(add(from, to), 0.5),
    distance: len(d),
    dx: Math.abs(d[0]),
    dy: Math.abs(d[1]),
    dz: Math.abs(d[2]),
    angle: angleBetween(a, b),
  };
}
