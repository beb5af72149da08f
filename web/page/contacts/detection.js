// The chip detection the conversion service computes on the B-rep and writes into every GLB
// it makes (top-level glTF extras, `narvo_step_meta.detection`): contacts, body, seating plane,
// up axis and pin-1 marker. The page shows it; it never finds contacts on its own, so the page
// and `detect` cannot disagree. Pure: Node tests share it.
//
// Lengths in the detection are millimetres in a frame turned so the detected up axis is +Z
// (+y the back of the board). The scene holds the model in its own axes, in metres.

export const M_TO_MM = 1000;
export const STEP_META_KEY = 'narvo_step_meta';
export const NO_DETECTION_TEXT = 'No contact detection in this model — convert it with narvo-meshcast';

const u32 = (view, at) => view.getUint32(at, true);

// The step metadata carried by a GLB's JSON chunk, or null (not a GLB, or none carried).
export function glbStepMeta(bytes) {
  try {
    const buf = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : null;
    if (!buf || buf.length < 20) return null;
    const view = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
    if (u32(view, 0) !== 0x46546c67 || u32(view, 16) !== 0x4e4f534a) return null; // "glTF", "JSON"
    const len = u32(view, 12);
    if (20 + len > buf.length) return null;
    const json = JSON.parse(new TextDecoder().decode(buf.subarray(20, 20 + len)));
    const meta = json && json.extras ? json.extras[STEP_META_KEY] : null;
    return meta && typeof meta === 'object' ? meta : null;
  } catch {
    return null;
  }
}

// The detection inside step metadata, when it is one the page can show.
export function detectionOf(meta) {
  const d = meta && meta.detection;
  return d && typeof d === 'object' && Array.isArray(d.contacts) ? d : null;
}

// A point of the detection's frame back in the model's own axes (both mm): the inverse of the
// quarter or half turn that stood the model on its detected up axis.
export function modelFromDetection(q, upAxis) {
  const [a, b, c] = q;
  switch (upAxis) {
    case '+X': return [c, b, -a];
    case '-X': return [-c, b, a];
    case '+Y': return [a, c, -b];
    case '-Y': return [a, -c, b];
    case '-Z': return [a, -b, -c];
    default: return [a, b, c];
  }
}

// The quarter or half turn that stands a model on its detected up axis: the converter's turn
// into the detection frame, as an axis and angle (what the bake applies) and as the rows of its
// matrix (row i is where model axis i goes). A Z-up model has none.
const TURNS = {
  '+X': { axis: [0, 1, 0], angle_deg: -90, rows: [[0, 0, 1], [0, 1, 0], [-1, 0, 0]] },
  '-X': { axis: [0, 1, 0], angle_deg: 90, rows: [[0, 0, -1], [0, 1, 0], [1, 0, 0]] },
  '+Y': { axis: [1, 0, 0], angle_deg: 90, rows: [[1, 0, 0], [0, 0, 1], [0, -1, 0]] },
  '-Y': { axis: [1, 0, 0], angle_deg: -90, rows: [[1, 0, 0], [0, 0, -1], [0, 1, 0]] },
  '-Z': { axis: [1, 0, 0], angle_deg: 180, rows: [[1, 0, 0], [0, -1, 0], [0, 0, -1]] },
};

export function uprightTurn(upAxis) {
  const t = TURNS[upAxis];
  return t ? { up_axis: upAxis, axis: t.axis.slice(), angle_deg: t.angle_deg, rows: t.rows.map((r) => r.slice()) } : null;
}

// A detection box back in model axes: both corners turned, then ordered again.
export function boxFromDetection(box, upAxis) {
  const p = modelFromDetection(box.min, upAxis);
  const q = modelFromDetection(box.max, upAxis);
  return { min: p.map((v, k) => Math.min(v, q[k])), max: p.map((v, k) => Math.max(v, q[k])) };
}

// The [glTF node, primitive] pairs of a contact (or the exposed pad), when the detection names
// the GLB's own primitives.
export function primitiveRefs(detection, owner) {
  if (!detection || detection.primitive_frame !== 'gltf' || !owner || !Array.isArray(owner.primitives)) return [];
  return owner.primitives.filter((r) => Array.isArray(r) && r.length === 2 && r.every(Number.isInteger));
}

export const refKey = (node, prim) => node + '/' + prim;

// Where a loaded mesh came from in the GLB: the glTF loader records JSON pointers on what it
// makes, "/meshes/M/primitives/P" on every primitive's mesh (instances of a shared mesh carry
// theirs) and "/nodes/N" on the node's own mesh or on the node that holds its primitives.
const PRIMITIVE_RE = /^\/meshes\/\d+\/primitives\/(\d+)$/;
const NODE_RE = /^\/nodes\/(\d+)$/;

function pointersOf(obj) {
  const p = obj && obj._internalMetadata && obj._internalMetadata.gltf && obj._internalMetadata.gltf.pointers;
  return Array.isArray(p) ? p : [];
}

function firstMatch(obj, re) {
  for (const p of pointersOf(obj)) {
    const m = re.exec(p);
    if (m) return Number(m[1]);
  }
  return null;
}

export function meshRefKey(mesh) {
  const prim = firstMatch(mesh, PRIMITIVE_RE);
  if (prim === null) return null;
  for (let n = mesh; n; n = n.parent) {
    const node = firstMatch(n, NODE_RE);
    if (node !== null) return refKey(node, prim);
  }
  return null;
}

const metres = (pMm) => ({ x: pMm[0] / M_TO_MM, y: pMm[1] / M_TO_MM, z: pMm[2] / M_TO_MM });

// The page's contact clusters from the detection: {id, side, kind, meshes, centroid (scene
// metres), box (scene metres), centreMm/boxMm (detection frame)}. `meshesByRef` maps refKey →
// meshes; `upAxis` is the turn still between the detection and the scene ('+Z' once upright).
export function clustersFromDetection(detection, meshesByRef, upAxis = '+Z') {
  if (!detection) return [];
  return detection.contacts.map((c) => {
    const meshes = [];
    for (const [node, prim] of primitiveRefs(detection, c)) for (const m of meshesByRef.get(refKey(node, prim)) || []) meshes.push(m);
    const box = boxFromDetection(c.box_mm, upAxis);
    return {
      id: c.id,
      side: c.side,
      kind: c.kind,
      meshes,
      centroid: metres(modelFromDetection(c.centre_mm, upAxis)),
      box: { min: metres(box.min), max: metres(box.max) },
      centreMm: c.centre_mm,
      boxMm: c.box_mm,
    };
  });
}

const xyz = (a) => ({ x: a[0], y: a[1], z: a[2] });

// One row of `narvoStep.pins()`: millimetres in the detection's Z-up frame, the frame the
// footprints are compared in.
export function pinRecord(c, pin1Source) {
  return {
    id: c.id,
    side: c.side,
    kind: c.kind,
    centroid_mm: xyz(c.centreMm),
    meshCount: c.meshes.length,
    pin1_source: pin1Source,
    box_mm: { min: xyz(c.boxMm.min), max: xyz(c.boxMm.max) },
  };
}

