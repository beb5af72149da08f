// Contact discovery on plain geometry records, free of Babylon so Node can test it on real
// converted models. Coordinates are world metres, z up, +y the back of the board.
//
// A face record is {positions: number[] (x, y, z triples), min: [x, y, z], max: [x, y, z]}.
// Our converter writes one primitive per B-rep face and KiCad models are one fused solid, so a
// lead arrives as 6 to 15 faces. Clustering single faces by their centres (gap or nearest-
// neighbour thresholds) lands on gaps inside one lead; joining faces that share vertices into
// connected pieces first gives one piece per lead, and the clustering below works on pieces.

export const M_TO_MM = 1000;
const VERTEX_QUANTUM = 1e-7; // metres; shared B-rep edges give bit-identical vertices
const SEATING_REACH = 0.0008; // a contact reaches within 0.8 mm of the model's lowest point
const EP_AREA_RATIO = 2; // an exposed pad is more than twice the median piece footprint
const INSIDE_MARGIN = 0.0001; // pieces this far inside the body outline are grid contacts (BGA, LGA)

const SIDE_ORDER = ['front', 'right', 'back', 'left'];

// ── Small helpers ────────────────────────────────────────
function makeUnionFind(n) {
  const parent = new Int32Array(n);
  for (let i = 0; i < n; i++) parent[i] = i;
  const find = (i) => {
    while (parent[i] !== i) {
      parent[i] = parent[parent[i]]; // path halving
      i = parent[i];
    }
    return i;
  };
  const union = (a, b) => {
    const ra = find(a);
    const rb = find(b);
    if (ra !== rb) parent[ra] = rb;
  };
  return { find, union };
}

function groupsOf(n, find) {
  const byRoot = new Map();
  const out = [];
  for (let i = 0; i < n; i++) {
    const r = find(i);
    let g = byRoot.get(r);
    if (!g) {
      g = [];
      byRoot.set(r, g);
      out.push(g);
    }
    g.push(i);
  }
  return out;
}

export function unionBox(boxes) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const b of boxes) {
    for (let k = 0; k < 3; k++) {
      if (b.min[k] < min[k]) min[k] = b.min[k];
      if (b.max[k] > max[k]) max[k] = b.max[k];
    }
  }
  return { min, max };
}

const centreOf = (box) => ({ x: (box.min[0] + box.max[0]) / 2, y: (box.min[1] + box.max[1]) / 2, z: (box.min[2] + box.max[2]) / 2 });
const footArea = (box) => (box.max[0] - box.min[0]) * (box.max[1] - box.min[1]);

function meanPoint(points) {
  const s = { x: 0, y: 0, z: 0 };
  for (const p of points) {
    s.x += p.x;
    s.y += p.y;
    s.z += p.z;
  }
  const n = points.length || 1;
  return { x: s.x / n, y: s.y / n, z: s.z / n };
}

// ── Connected pieces ─────────────────────────────────────
// Faces that share a vertex position belong to one piece. Returns
// [{faces: [face indices], min, max, centroid}], in order of each piece's first face.
export function connectedPieces(faces) {
  const uf = makeUnionFind(faces.length);
  // Numeric keys, x and y in one exact double (exact while |y| < 200 mm) and z in an inner
  // map: string keys cost several times as much on a model of thousands of faces.
  const owner = new Map();
  const inv = 1 / VERTEX_QUANTUM;
  faces.forEach((f, i) => {
    const p = f.positions || [];
    for (let k = 0; k + 2 < p.length; k += 3) {
      const xy = Math.round(p[k] * inv) * 4194304 + Math.round(p[k + 1] * inv);
      const z = Math.round(p[k + 2] * inv);
      let inner = owner.get(xy);
      if (inner === undefined) {
        inner = new Map();
        owner.set(xy, inner);
      }
      const o = inner.get(z);
      if (o === undefined) inner.set(z, i);
      else if (o !== i) uf.union(i, o);
    }
  });
  return groupsOf(faces.length, uf.find).map((idx) => {
    const members = idx.map((i) => faces[i]);
    const box = unionBox(members);
    return { faces: idx, members, min: box.min, max: box.max, centroid: centreOf(box) };
  });
}

// Drops what is not a contact: an exposed pad (its footprint covers the body centre and is
// much larger than a typical piece, so QFN/DFN would otherwise count N+1), and anything that
// does not reach the seating plane (a pin header's upper halves, a TO-220's tab).
export function contactPieces(pieces, { bodyCentre, lowestZ }) {
  const seated = pieces.filter((p) => p.min[2] <= lowestZ + SEATING_REACH);
  if (seated.length < 2 || !bodyCentre) return { pieces: seated, exposedPad: null };
  const areas = seated.map(footArea).sort((a, b) => a - b);
  const median = areas[Math.floor(areas.length / 2)];
  let exposedPad = null;
  const kept = seated.filter((p) => {
    const covers = p.min[0] <= bodyCentre.x && bodyCentre.x <= p.max[0] && p.min[1] <= bodyCentre.y && bodyCentre.y <= p.max[1];
    if (covers && footArea(p) > EP_AREA_RATIO * median && !exposedPad) {
      exposedPad = p;
      return false;
    }
    return true;
  });
  return { pieces: kept, exposedPad };
}

// Grid packages carry every contact inside the body outline; leaded and QFN/DFN contacts
// reach its edge.
export function allInsideBody(pieces, body) {
  if (!body || !pieces.length) return false;
  return pieces.every((p) => p.min[0] >= body.min[0] + INSIDE_MARGIN && p.max[0] <= body.max[0] - INSIDE_MARGIN
    && p.min[1] >= body.min[1] + INSIDE_MARGIN && p.max[1] <= body.max[1] - INSIDE_MARGIN);
}

// ── Leaded packages: sides, then along each side ────────
// items: [{centroid, min, max, members}] (pieces). The side comes from the offset to the body
// centre divided by the body's half-extents: on a long SOIC or TSSOP the end leads sit closer
// to the centre in y than in x in absolute terms, and would otherwise fall on the wrong side.
export function clusterPerimeter(items, body) {
  if (items.length < 2) return [];
  const cs = items.map((p) => p.centroid);
  let cx;
  let cy;
  let hx;
  let hy;
  if (body) {
    cx = (body.min[0] + body.max[0]) / 2;
    cy = (body.min[1] + body.max[1]) / 2;
    hx = (body.max[0] - body.min[0]) / 2;
    hy = (body.max[1] - body.min[1]) / 2;
  } else {
    const xs = cs.map((c) => c.x);
    const ys = cs.map((c) => c.y);
    cx = (Math.min(...xs) + Math.max(...xs)) / 2;
    cy = (Math.min(...ys) + Math.max(...ys)) / 2;
    hx = 1;
    hy = 1;
  }
  hx = hx > 1e-9 ? hx : 1;
  hy = hy > 1e-9 ? hy : 1;
  const bySide = { front: [], right: [], back: [], left: [] };
  for (const it of items) {
    const dx = (it.centroid.x - cx) / hx;
    const dy = (it.centroid.y - cy) / hy;
    const side = Math.abs(dx) > Math.abs(dy) ? (dx > 0 ? 'right' : 'left') : dy > 0 ? 'back' : 'front';
    bySide[side].push(it);
  }
  const out = [];
  for (const side of SIDE_ORDER) {
    const axis = side === 'front' || side === 'back' ? 0 : 1;
    const list = bySide[side].slice().sort((a, b) => a.centroid[axis === 0 ? 'x' : 'y'] - b.centroid[axis === 0 ? 'x' : 'y']);
    // Pieces are whole leads already; only pieces that overlap along the side (a lead split
    // in two by the moulding) belong together. A pitch estimate from the gaps would need
    // two primitives per lead, which real models do not have.
    const runs = [];
    for (const it of list) {
      const last = runs[runs.length - 1];
      if (last && it.min[axis] <= last.hi + 1e-6) {
        last.items.push(it);
        last.hi = Math.max(last.hi, it.max[axis]);
      } else runs.push({ items: [it], hi: it.max[axis] });
    }
    const clusters = runs.map((r) => makeCluster(r.items, side));
    if (side === 'front') clusters.sort((a, b) => a.centroid.x - b.centroid.x);
    if (side === 'right') clusters.sort((a, b) => a.centroid.y - b.centroid.y);
    if (side === 'back') clusters.sort((a, b) => b.centroid.x - a.centroid.x);
    if (side === 'left') clusters.sort((a, b) => b.centroid.y - a.centroid.y);
    out.push(...clusters);
  }
  out.forEach((c, i) => { c.id = i + 1; });
  return out;
}

function makeCluster(items, side) {
  const box = unionBox(items);
  return {
    id: 0,
    members: items.flatMap((it) => it.members || [it]),
    centroid: meanPoint(items.map((it) => it.centroid)),
    side,
    min: box.min,
    max: box.max,
  };
}

// ── Grid packages ────────────────────────────────────────
// Threshold learnt from the nearest-neighbour distances: the largest ratio jump separates
// distances inside one contact from distances between contacts.
export function gridThreshold(points) {
  const n = points.length;
  const d2 = (a, b) => (a.x - b.x) ** 2 + (a.y - b.y) ** 2 + (a.z - b.z) ** 2;
  const nn = [];
  for (let i = 0; i < n; i++) {
    let best = Infinity;
    for (let j = 0; j < n; j++) if (j !== i) best = Math.min(best, d2(points[i], points[j]));
    const d = Math.sqrt(best);
    if (Number.isFinite(d) && d > 1e-9) nn.push(d);
  }
  nn.sort((a, b) => a - b);
  let eps;
  if (nn.length < 2) eps = nn.length ? nn[0] / 2 : 0.0005;
  else {
    let bestRatio = 1;
    let at = -1;
    for (let i = 0; i + 1 < nn.length; i++) {
      if (nn[i] < 1e-12) continue;
      const r = nn[i + 1] / nn[i];
      if (r > bestRatio) {
        bestRatio = r;
        at = i;
      }
    }
    eps = bestRatio >= 1.5 ? Math.sqrt(nn[at] * nn[at + 1]) : nn[Math.floor(0.8 * nn.length)] / 2;
  }
  return Math.max(eps, 0.00005);
}

// items: [{centroid, min, max, members}]. Clusters joined by 3D distance ≤ ε (spatial hash).
export function clusterGrid(items) {
  if (items.length < 2) return [];
  const pts = items.map((it) => it.centroid);
  const eps = gridThreshold(pts);
  const cell = 2 * eps;
  const key = (a, b, c) => a + ',' + b + ',' + c;
  const grid = new Map();
  pts.forEach((p, i) => {
    const k = key(Math.floor(p.x / cell), Math.floor(p.y / cell), Math.floor(p.z / cell));
    if (!grid.has(k)) grid.set(k, []);
    grid.get(k).push(i);
  });
  const uf = makeUnionFind(pts.length);
  pts.forEach((p, i) => {
    const gx = Math.floor(p.x / cell);
    const gy = Math.floor(p.y / cell);
    const gz = Math.floor(p.z / cell);
    for (let a = -1; a <= 1; a++) for (let b = -1; b <= 1; b++) for (let c = -1; c <= 1; c++) {
      for (const j of grid.get(key(gx + a, gy + b, gz + c)) || []) {
        if (j <= i) continue;
        const q = pts[j];
        if ((p.x - q.x) ** 2 + (p.y - q.y) ** 2 + (p.z - q.z) ** 2 <= eps * eps) uf.union(i, j);
      }
    }
  });
  const clusters = groupsOf(pts.length, uf.find).map((g) => makeCluster(g.map((i) => items[i]), 'bottom'));
  clusters.sort((a, b) => (Math.abs(a.centroid.y - b.centroid.y) <= 0.00001 ? a.centroid.x - b.centroid.x : a.centroid.y - b.centroid.y));
  clusters.forEach((c, i) => { c.id = i + 1; });
  return clusters;
}

// ── Through-hole legs that share the body's material ─────
// boxes: [{min, max, members}] of every model mesh. Tall thin shapes standing on the seating
// plane; the chamfer, shaft and tip of one leg join within 1 mm.
export function thruHoleLegs(boxes) {
  if (boxes.length < 3) return [];
  const seat = Math.min(...boxes.map((b) => b.min[2]));
  const legs = boxes.filter((b) => {
    const w = b.max[0] - b.min[0];
    const d = b.max[1] - b.min[1];
    const h = b.max[2] - b.min[2];
    const foot = Math.max(w, d);
    return b.min[2] - seat <= 0.0008 && foot <= 0.0015 && h >= 0.0008 && h / Math.max(foot, 1e-6) >= 1.2;
  }).map((b) => ({ min: b.min, max: b.max, members: [b], centroid: centreOf(b) }));
  if (legs.length < 2) return [];
  const uf = makeUnionFind(legs.length);
  for (let i = 0; i < legs.length; i++) {
    for (let j = i + 1; j < legs.length; j++) {
      const a = legs[i].centroid;
      const b = legs[j].centroid;
      if (Math.hypot(a.x - b.x, a.y - b.y) <= 0.001) uf.union(i, j);
    }
  }
  const clusters = groupsOf(legs.length, uf.find).map((g) => makeCluster(g.map((i) => legs[i]), 'bottom'));
  const spread = (k) => Math.max(...clusters.map((c) => c.centroid[k])) - Math.min(...clusters.map((c) => c.centroid[k]));
  const axis = spread('x') >= spread('y') ? 'x' : 'y';
  clusters.sort((a, b) => a.centroid[axis] - b.centroid[axis]);
  clusters.forEach((c, i) => { c.id = i + 1; });
  return clusters;
}

// ── Pin 1 ────────────────────────────────────────────────
// The side counter-clockwise next to the marker's corner; pin 1 is that side's corner-most
// contact, which is the side's first in counter-clockwise order. (The nearest contact to the
// marker is not always pin 1: a TSSOP's dot sits nearer pin 2.)
export function pin1ByMarker(clusters, marker) {
  if (!marker || clusters.length < 2) return -1;
  const xs = clusters.map((c) => c.centroid.x);
  const ys = clusters.map((c) => c.centroid.y);
  const dx = marker.x - (Math.min(...xs) + Math.max(...xs)) / 2;
  const dy = marker.y - (Math.min(...ys) + Math.max(...ys)) / 2;
  let side = 'back';
  if (dx < 0 && dy > 0) side = 'left';
  else if (dx < 0 && dy < 0) side = 'front';
  else if (dx > 0 && dy < 0) side = 'right';
  const first = clusters.findIndex((c) => c.side === side);
  if (first >= 0) return first;
  let best = -1;
  let bestD = Infinity;
  clusters.forEach((c, i) => {
    const d = Math.hypot(c.centroid.x - marker.x, c.centroid.y - marker.y);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  });
  return best;
}

// The contact under footprint pad "1". Footprints are y-down and the model's +y is the back
// of the board, so the pad's y is negated. A pad that lies over no contact gives -1.
export function pin1ByFootprint(clusters, pads) {
  const pad = (pads || []).find((p) => String(p.number) === '1' && Array.isArray(p.at));
  if (!pad) return -1;
  const px = pad.at[0] / M_TO_MM;
  const py = -pad.at[1] / M_TO_MM;
  const size = Array.isArray(pad.size) ? pad.size : [0, 0];
  const reach = Math.max(size[0] || 0, size[1] || 0) / 2 / M_TO_MM;
  let best = -1;
  let bestD = Infinity;
  clusters.forEach((c, i) => {
    const gx = Math.max(c.min[0] - px, 0, px - c.max[0]);
    const gy = Math.max(c.min[1] - py, 0, py - c.max[1]);
    const d = Math.hypot(gx, gy);
    if (d < bestD || (d === bestD && best >= 0 && Math.hypot(c.centroid.x - px, c.centroid.y - py) < Math.hypot(clusters[best].centroid.x - px, clusters[best].centroid.y - py))) {
      bestD = d;
      best = i;
    }
  });
  return bestD <= reach ? best : -1;
}

// Puts pin 1 first and renumbers. Perimeter orders are cyclic, so they rotate; a row or grid
// order whose pin 1 is its last element runs the other way instead.
export function numberFrom(clusters, index) {
  if (index <= 0 || index >= clusters.length) return clusters;
  let out;
  const linear = clusters.every((c) => c.side === 'bottom');
  if (linear && index === clusters.length - 1) out = clusters.slice().reverse();
  else out = [...clusters.slice(index), ...clusters.slice(0, index)];
  out.forEach((c, i) => { c.id = i + 1; });
  return out;
}

// ── The whole choice ─────────────────────────────────────
// model: {pinFaces, contactFaces (face records of the first Pins / Contacts group, or null),
//         hasPins, hasContacts, hasBody, bodyBox ({min, max} of the Body group, or null),
//         meshBoxes ({min, max} of every model mesh), marker ({x, y, z} or null),
//         footprints ([pads, …] in order of trust, or null)}.
// Result: {clusters, host ("pin", "contact", "body" or null), pin1Source, exposedPad, layout}.
export function discoverContacts(model) {
  const lowestZ = model.meshBoxes.length ? Math.min(...model.meshBoxes.map((b) => b.min[2])) : 0;
  const body = model.bodyBox || null;
  const bodyCentre = body ? centreOf(body) : null;
  let exposedPad = null;
  let layout = null;
  const fromFaces = (faces) => {
    const all = connectedPieces(faces);
    const kept = contactPieces(all, { bodyCentre: bodyCentre || centreOf(unionBox(all)), lowestZ });
    exposedPad = kept.exposedPad;
    if (kept.pieces.length < 2) return [];
    layout = allInsideBody(kept.pieces, body) ? 'grid' : 'perimeter';
    return layout === 'grid' ? clusterGrid(kept.pieces) : clusterPerimeter(kept.pieces, body);
  };
  let clusters = [];
  let host = null;
  if (model.pinFaces && model.pinFaces.length) {
    clusters = fromFaces(model.pinFaces);
    host = 'pin';
  }
  if (!clusters.length && model.contactFaces && model.contactFaces.length >= 4) {
    clusters = fromFaces(model.contactFaces);
    host = 'contact';
  }
  if (clusters.length <= 4) {
    const legs = thruHoleLegs(model.meshBoxes);
    if (legs.length > clusters.length) {
      clusters = legs;
      layout = 'thru-hole';
      host = model.hasPins ? 'pin' : model.hasContacts ? 'contact' : model.hasBody ? 'body' : host;
    }
  }
  let pin1Source = 'none';
  if (host && clusters.length >= 2) {
    let at = pin1ByMarker(clusters, model.marker);
    if (at >= 0) pin1Source = 'marker';
    else {
      for (const pads of model.footprints || []) {
        at = pin1ByFootprint(clusters, pads);
        if (at >= 0) {
          pin1Source = 'footprint';
          break;
        }
      }
    }
    if (at >= 0) clusters = numberFrom(clusters, at);
  }
  return { clusters: host ? clusters : [], host, pin1Source, exposedPad, layout };
}
