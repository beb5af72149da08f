// Reads a converted GLB (one primitive per B-rep face) into the plain records the contact
// discovery takes, grouping faces by material type the way the page does.
import { readFileSync } from 'node:fs';
import { inferMaterialType } from '../../../web/page/outline/tree.js';

function accessor(json, bin, i) {
  const a = json.accessors[i];
  const v = json.bufferViews[a.bufferView];
  const width = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 }[a.type];
  const T = { 5126: Float32Array, 5125: Uint32Array, 5123: Uint16Array, 5121: Uint8Array }[a.componentType];
  const start = bin.byteOffset + (v.byteOffset || 0) + (a.byteOffset || 0);
  return new T(bin.buffer.slice(start, start + a.count * width * T.BYTES_PER_ELEMENT));
}

// Faces in world metres. The converter's nodes carry no transform; a fixture that did would
// need one here.
export function readGlbFaces(path) {
  const buf = readFileSync(path);
  const jsonLen = buf.readUInt32LE(12);
  const json = JSON.parse(buf.subarray(20, 20 + jsonLen).toString('utf8'));
  const bin = buf.subarray(20 + jsonLen + 8);
  const faces = [];
  for (const mesh of json.meshes) {
    for (const prim of mesh.primitives) {
      const positions = accessor(json, bin, prim.attributes.POSITION);
      const min = [Infinity, Infinity, Infinity];
      const max = [-Infinity, -Infinity, -Infinity];
      for (let k = 0; k < positions.length; k += 3) {
        for (let c = 0; c < 3; c++) {
          min[c] = Math.min(min[c], positions[k + c]);
          max[c] = Math.max(max[c], positions[k + c]);
        }
      }
      const mat = json.materials[prim.material] || {};
      const color = (mat.pbrMetallicRoughness?.baseColorFactor || [0.5, 0.5, 0.5]).slice(0, 3);
      faces.push({ positions, min, max, material: mat.name || 'unnamed', color, type: inferMaterialType(mat.name, color).type });
    }
  }
  return faces;
}

// The record discoverContacts takes: the first group of each type, its box, the marker point.
export function modelFromFaces(faces, footprints = null) {
  const groups = new Map();
  for (const f of faces) {
    const key = f.material + '|' + f.type;
    if (!groups.has(key)) groups.set(key, { type: f.type, faces: [] });
    groups.get(key).faces.push(f);
  }
  const list = [...groups.values()];
  const first = (type) => list.find((g) => g.type === type) || null;
  const box = (fs) => {
    const min = [Infinity, Infinity, Infinity];
    const max = [-Infinity, -Infinity, -Infinity];
    for (const f of fs) for (let c = 0; c < 3; c++) {
      min[c] = Math.min(min[c], f.min[c]);
      max[c] = Math.max(max[c], f.max[c]);
    }
    return { min, max };
  };
  const markers = list.filter((g) => g.type === 'marker' || (g.type === 'other' && g.faces.length <= 3));
  markers.sort((a, b) => a.faces.length - b.faces.length);
  let marker = null;
  if (markers.length) {
    const cs = markers[0].faces.map((f) => [0, 1, 2].map((c) => (f.min[c] + f.max[c]) / 2));
    marker = { x: cs.reduce((s, c) => s + c[0], 0) / cs.length, y: cs.reduce((s, c) => s + c[1], 0) / cs.length, z: cs.reduce((s, c) => s + c[2], 0) / cs.length };
  }
  const pins = first('pin');
  const contacts = first('contact');
  const body = first('body');
  return {
    pinFaces: pins ? pins.faces : null,
    contactFaces: contacts ? contacts.faces : null,
    hasPins: !!pins,
    hasContacts: !!contacts,
    hasBody: !!body,
    bodyBox: body ? box(body.faces) : null,
    meshBoxes: faces.map((f) => ({ min: f.min, max: f.max, ref: f })),
    marker,
    footprints,
  };
}
