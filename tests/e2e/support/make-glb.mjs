// Builds small binary glTF models from a node description, so each test can state the exact
// tree it needs. Units are metres, Z up, like the converter's output.
//   node: {name, box?: {center:[x,y,z], size:[x,y,z], material}, extras?, translation?, children?}

function boxGeometry(center, size) {
  const [cx, cy, cz] = center;
  const [hx, hy, hz] = size.map((v) => v / 2);
  const faces = [
    [[1, 0, 0], [[hx, -hy, -hz], [hx, hy, -hz], [hx, hy, hz], [hx, -hy, hz]]],
    [[-1, 0, 0], [[-hx, hy, -hz], [-hx, -hy, -hz], [-hx, -hy, hz], [-hx, hy, hz]]],
    [[0, 1, 0], [[hx, hy, -hz], [-hx, hy, -hz], [-hx, hy, hz], [hx, hy, hz]]],
    [[0, -1, 0], [[-hx, -hy, -hz], [hx, -hy, -hz], [hx, -hy, hz], [-hx, -hy, hz]]],
    [[0, 0, 1], [[-hx, -hy, hz], [hx, -hy, hz], [hx, hy, hz], [-hx, hy, hz]]],
    [[0, 0, -1], [[-hx, hy, -hz], [hx, hy, -hz], [hx, -hy, -hz], [-hx, -hy, -hz]]],
  ];
  const pos = [];
  const nrm = [];
  const idx = [];
  for (const [n, quad] of faces) {
    const base = pos.length / 3;
    for (const [x, y, z] of quad) {
      pos.push(cx + x, cy + y, cz + z);
      nrm.push(...n);
    }
    idx.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  return { pos: new Float32Array(pos), nrm: new Float32Array(nrm), idx: new Uint16Array(idx) };
}

export function makeGlb(roots, materials = {}) {
  const gltf = {
    asset: { version: '2.0', generator: 'narvo test fixture' },
    scene: 0,
    scenes: [{ nodes: [] }],
    nodes: [],
    meshes: [],
    materials: [],
    accessors: [],
    bufferViews: [],
    buffers: [{ byteLength: 0 }],
  };
  const chunks = [];
  let offset = 0;
  const matIndex = new Map();
  const addView = (typed, target) => {
    const bytes = Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength);
    const pad = (4 - (bytes.length % 4)) % 4;
    gltf.bufferViews.push({ buffer: 0, byteOffset: offset, byteLength: bytes.length, target });
    chunks.push(bytes, Buffer.alloc(pad));
    offset += bytes.length + pad;
    return gltf.bufferViews.length - 1;
  };
  const material = (name) => {
    if (matIndex.has(name)) return matIndex.get(name);
    const color = materials[name] || [0.5, 0.5, 0.5];
    gltf.materials.push({ name, pbrMetallicRoughness: { baseColorFactor: [...color, 1], metallicFactor: 0.2, roughnessFactor: 0.6 } });
    matIndex.set(name, gltf.materials.length - 1);
    return gltf.materials.length - 1;
  };
  const addBoxes = (name, boxes) => {
    const primitives = boxes.map((b) => {
      const g = boxGeometry(b.center, b.size);
      const min = [Infinity, Infinity, Infinity];
      const max = [-Infinity, -Infinity, -Infinity];
      for (let i = 0; i < g.pos.length; i += 3) {
        for (let k = 0; k < 3; k++) {
          min[k] = Math.min(min[k], g.pos[i + k]);
          max[k] = Math.max(max[k], g.pos[i + k]);
        }
      }
      gltf.accessors.push({ bufferView: addView(g.pos, 34962), componentType: 5126, count: g.pos.length / 3, type: 'VEC3', min, max });
      const p = gltf.accessors.length - 1;
      gltf.accessors.push({ bufferView: addView(g.nrm, 34962), componentType: 5126, count: g.nrm.length / 3, type: 'VEC3' });
      const n = gltf.accessors.length - 1;
      gltf.accessors.push({ bufferView: addView(g.idx, 34963), componentType: 5123, count: g.idx.length, type: 'SCALAR' });
      const ix = gltf.accessors.length - 1;
      return { attributes: { POSITION: p, NORMAL: n }, indices: ix, material: material(b.material || 'default') };
    });
    gltf.meshes.push({ name, primitives });
    return gltf.meshes.length - 1;
  };
  const addNode = (spec) => {
    const node = { name: spec.name };
    if (spec.translation) node.translation = spec.translation;
    if (spec.extras) node.extras = spec.extras;
    const boxes = spec.boxes || (spec.box ? [spec.box] : null);
    if (boxes) node.mesh = addBoxes(spec.meshName || spec.name, boxes);
    gltf.nodes.push(node);
    const index = gltf.nodes.length - 1;
    if (spec.children && spec.children.length) node.children = spec.children.map(addNode);
    return index;
  };
  gltf.scenes[0].nodes = roots.map(addNode);
  const bin = Buffer.concat(chunks);
  gltf.buffers[0].byteLength = bin.length;
  let json = Buffer.from(JSON.stringify(gltf), 'utf8');
  json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + json.length + 8 + bin.length, 8);
  const chunkHead = (len, type) => {
    const b = Buffer.alloc(8);
    b.writeUInt32LE(len, 0);
    b.writeUInt32LE(type, 4);
    return b;
  };
  return Buffer.concat([header, chunkHead(json.length, 0x4e4f534a), json, chunkHead(bin.length, 0x004e4942), bin]);
}

// A small SOIC-like chip: dark body, eight silver leads, a red pin-1 dot, plus nodes that
// exercise naming fallbacks and a second top-level assembly.
export const CHIP_MATERIALS = {
  'Body-Black': [0.08, 0.08, 0.09],
  'Lead-Tin': [0.82, 0.82, 0.84],
  'Pin1-Red': [0.9, 0.1, 0.1],
  'Gold-Pad': [0.85, 0.65, 0.2],
};

export function chipModel() {
  const mm = (v) => v / 1000;
  const leads = [];
  for (let i = 0; i < 4; i++) {
    const y = mm(-1.905 + i * 1.27);
    leads.push({ name: `Lead ${i + 1}`, box: { center: [mm(2.6), y, mm(0.4)], size: [mm(1.0), mm(0.4), mm(0.2)], material: 'Lead-Tin' } });
    leads.push({ name: `Lead ${8 - i}`, box: { center: [mm(-2.6), y, mm(0.4)], size: [mm(1.0), mm(0.4), mm(0.2)], material: 'Lead-Tin' } });
  }
  // A lead with a part of its own keeps "Leads" out of material grouping (a node is grouped
  // only when all of its six or more children are leaves), so the named leads stay rows.
  leads.find((l) => l.name === 'Lead 8').children = [
    { name: 'Lead 8 Foot', box: { center: [mm(-2.9), mm(1.905), mm(0.35)], size: [mm(0.4), mm(0.3), mm(0.1)], material: 'Lead-Tin' } },
  ];
  return [
    {
      name: 'TestChip',
      children: [
        { name: 'Body', box: { center: [0, 0, mm(0.85)], size: [mm(3.9), mm(4.9), mm(1.5)], material: 'Body-Black' } },
        { name: 'Leads', children: leads },
        { name: 'Marker', box: { center: [mm(-1.1), mm(1.6), mm(1.61)], size: [mm(0.4), mm(0.4), mm(0.02)], material: 'Pin1-Red' } },
        { name: 'node_12', extras: { name: 'Label Plate' }, box: { center: [0, 0, mm(1.62)], size: [mm(1.5), mm(0.8), mm(0.02)], material: 'Gold-Pad' } },
        { name: 'node_13', children: [{ name: 'Screw', box: { center: [mm(3.5), mm(3.5), 0], size: [mm(0.5), mm(0.5), mm(0.5)], material: 'Lead-Tin' } }] },
      ],
    },
    {
      name: 'Shield',
      children: [
        { name: 'Body', box: { center: [0, mm(6), mm(0.5)], size: [mm(2), mm(1), mm(1)], material: 'Body-Black' } },
        { name: 'body', box: { center: [0, mm(8), mm(0.5)], size: [mm(2), mm(1), mm(1)], material: 'Body-Black' } },
      ],
    },
  ];
}
