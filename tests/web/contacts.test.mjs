// The page's contacts come from the conversion service's B-rep detection carried in the GLB:
// reading it, mapping its primitive references to the loaded meshes, its frame back to the
// scene, the body size it gives the Measurements tab, and the Outline rows built from it; and
// the material grouping that stays as display. In Node, on plain records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page } from '../../web/page/state.js';
import { collapseLeafPrimitives, groupTree, pinsList } from '../../web/page/contacts/discover.js';
import {
  NO_DETECTION_TEXT, clustersFromDetection, glbStepMeta, meshRefKey, modelFromDetection, uprightTurn,
} from '../../web/page/contacts/detection.js';

// A GLB of one JSON chunk (and an empty binary chunk) holding `json`.
function glb(json) {
  const text = Buffer.from(JSON.stringify(json));
  const chunk = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
  const head = Buffer.alloc(20);
  head.writeUInt32LE(0x46546c67, 0);
  head.writeUInt32LE(2, 4);
  head.writeUInt32LE(20 + chunk.length + 8, 8);
  head.writeUInt32LE(chunk.length, 12);
  head.writeUInt32LE(0x4e4f534a, 16);
  const bin = Buffer.alloc(8);
  bin.writeUInt32LE(0, 0);
  bin.writeUInt32LE(0x004e4942, 4);
  const out = Buffer.concat([head, chunk, bin]);
  return out.buffer.slice(out.byteOffset, out.byteOffset + out.length);
}

test('the step metadata is read from the GLB\'s extras; a GLB without it, or no GLB, gives null', () => {
  const meta = { unit: 'mm', detection: { contacts: [] } };
  assert.deepEqual(glbStepMeta(glb({ asset: { version: '2.0' }, extras: { narvo_step_meta: meta } })), meta);
  assert.deepEqual(glbStepMeta(new Uint8Array(glb({ extras: { narvo_step_meta: meta } }))), meta, 'a byte view reads the same');
  assert.equal(glbStepMeta(glb({ asset: { version: '2.0' } })), null);
  assert.equal(glbStepMeta(new TextEncoder().encode('solid ascii stl, not a GLB').buffer), null);
  assert.equal(glbStepMeta(null), null);
});

test('a detection point goes back to the model\'s own axes by the inverse of the converter\'s turn', () => {
  // The converter's turn onto the detected up axis (model → detection frame), as documented
  // beside its detection.
  const turn = {
    '+X': ([x, y, z]) => [-z, y, x],
    '-X': ([x, y, z]) => [z, y, -x],
    '+Y': ([x, y, z]) => [x, -z, y],
    '-Y': ([x, y, z]) => [x, z, -y],
    '+Z': (p) => p,
    '-Z': ([x, y, z]) => [x, -y, -z],
  };
  const p = [1.5, -2.25, 0.75];
  for (const [axis, fwd] of Object.entries(turn)) {
    assert.deepEqual(modelFromDetection(fwd(p), axis), p, axis);
    // The page's upright turn is that same turn, as matrix rows and as the axis and angle the
    // bake applies (Rodrigues); a Z-up model gets none.
    const t = uprightTurn(axis);
    if (axis === '+Z') {
      assert.equal(t, null);
      continue;
    }
    const byRows = [0, 1, 2].map((k) => p[0] * t.rows[0][k] + p[1] * t.rows[1][k] + p[2] * t.rows[2][k]);
    assert.deepEqual(byRows, fwd(p), axis);
    const th = (t.angle_deg * Math.PI) / 180;
    const [ux, uy, uz] = t.axis;
    const dot = ux * p[0] + uy * p[1] + uz * p[2];
    const cross = [uy * p[2] - uz * p[1], uz * p[0] - ux * p[2], ux * p[1] - uy * p[0]];
    const rot = [0, 1, 2].map((k) => p[k] * Math.cos(th) + cross[k] * Math.sin(th) + t.axis[k] * dot * (1 - Math.cos(th)));
    rot.forEach((v, k) => assert.ok(Math.abs(v - fwd(p)[k]) < 1e-12, `${axis}: axis-angle turn ${rot} vs ${fwd(p)}`));
  }
  // A Y-up model's top (+Y) is the detection's +Z.
  assert.deepEqual(modelFromDetection([0, 0, 1], '+Y'), [0, 1, -0]);
});

// A mesh as the glTF loader leaves it: its primitive's JSON pointer on it, the node's on the
// node that holds the primitives.
const gltfNode = (node) => ({ name: 'node ' + node, _internalMetadata: { gltf: { pointers: [`/nodes/${node}`] } } });
// `cls`: the class the converter wrote into the material's extras for its colour.
const mesh = (id, node, prim, color = [0.8, 0.8, 0.8], cls = null) => ({
  uniqueId: id,
  name: 'face ' + id,
  material: { name: 'mat_' + color.join('_'), albedoColor: { r: color[0], g: color[1], b: color[2] }, metadata: { gltf: { extras: { narvo_class: cls } } } },
  getTotalVertices: () => 3,
  parent: gltfNode(node),
  _internalMetadata: { gltf: { pointers: [`/meshes/${node + 7}/primitives/${prim}`] } },
});

const contact = (id, side, centre, refs) => ({
  id, side, kind: 'lead', centre_mm: centre,
  box_mm: { min: centre.map((v) => v - 0.2), max: centre.map((v) => v + 0.2), size: [0.4, 0.4, 0.4] },
  primitives: refs,
});

test('contacts take the meshes their primitive references name, and only references into this GLB', () => {
  const a = mesh(1, 0, 4);
  const b = mesh(2, 0, 5);
  const inst = mesh(3, 2, 4); // the same primitive under another node: another instance
  const byRef = new Map([['0/4', [a]], ['0/5', [b]], ['2/4', [inst]]]);
  assert.equal(meshRefKey(a), '0/4');
  assert.equal(meshRefKey({ name: 'ground' }), null);
  // A node with one primitive is that primitive's mesh: both pointers on it.
  assert.equal(meshRefKey({ _internalMetadata: { gltf: { pointers: ['/nodes/3', '/meshes/1/primitives/0'] } } }), '3/0');
  const det = { primitive_frame: 'gltf', up_axis: '+Z', contacts: [contact(1, 'left', [-2, 1, 0.5], [[0, 4], [0, 5]]), contact(2, 'right', [2, 1, 0.5], [[2, 4]])] };
  const [c1, c2] = clustersFromDetection(det, byRef);
  assert.deepEqual(c1.meshes, [a, b]);
  assert.deepEqual(c2.meshes, [inst]);
  assert.deepEqual(c1.centroid, { x: -0.002, y: 0.001, z: 0.0005 });
  // References written before the GLB was (a detection without meshing) name no mesh.
  const unbound = clustersFromDetection({ ...det, primitive_frame: 'instance' }, byRef);
  assert.deepEqual(unbound.map((c) => c.meshes.length), [0, 0]);
  // A Y-up model not yet turned: the contact lies in the scene where the model has it.
  const [y1] = clustersFromDetection(det, byRef, '+Y');
  assert.deepEqual([y1.centroid.x, y1.centroid.y, y1.centroid.z], [-0.002, 0.0005, -0.001]);
});

// A converted chip: one node whose primitives are body faces, lead faces and a dot.
function chipTree() {
  const colours = { body: [0.019, 0.018, 0.018], lead: [0.645, 0.638, 0.572] };
  const meshes = [0, 1, 2].map((i) => mesh(10 + i, 0, i, colours.body, 'body')).concat([3, 4, 5, 6].map((i) => mesh(10 + i, 0, i, colours.lead, 'pin')));
  const root = { id: 1, node: null, name: 'chip', depth: 0, parentId: null, children: [], directMeshes: [], allMeshes: meshes, visible: true, expanded: true };
  root.children = meshes.map((m, i) => ({ id: 100 + i, node: null, name: m.name, depth: 1, parentId: 1, children: [], directMeshes: [m], allMeshes: [m], visible: true }));
  page.assemblyTree = [root, ...root.children];
  page.nodeById = new Map(page.assemblyTree.map((e) => [e.id, e]));
  page.pinClusters = [];
  return meshes;
}

test('the Outline\'s contact rows are the detection\'s contacts, Pin 1 first, under the group holding them', () => {
  const meshes = chipTree();
  page.modelTurned = false;
  page.detection = {
    primitive_frame: 'gltf', up_axis: '+Z', contact_host: 'pin', layout: 'perimeter', pin1_source: 'marker',
    pin1_marker: { centre_mm: [-1.9, 1.2, 1.7] },
    contacts: [contact(1, 'left', [-3, 0.6, 0.2], [[0, 5], [0, 6]]), contact(2, 'right', [3, 0.6, 0.2], [[0, 3], [0, 4]])],
  };
  collapseLeafPrimitives();
  const names = page.assemblyTree.map((e) => e.name);
  assert.deepEqual(names, ['chip', 'Body', 'Pins', 'Pin 1', 'Pin 2']);
  const pins = page.assemblyTree.find((e) => e.name === 'Pins');
  assert.equal(page.contactHostId, pins.id);
  assert.deepEqual(pins.children.map((r) => [r.name, r.pinSide, r.allMeshes.map((m) => m.uniqueId)]), [['Pin 1', 'left', [15, 16]], ['Pin 2', 'right', [13, 14]]]);
  assert.equal(pins.primitiveCount, 2);
  const list = pinsList();
  assert.deepEqual(list.map((p) => [p.id, p.centroid_mm, p.meshCount, p.pin1_source]), [
    [1, { x: -3, y: 0.6, z: 0.2 }, 2, 'marker'],
    [2, { x: 3, y: 0.6, z: 0.2 }, 2, 'marker'],
  ]);
  assert.ok(meshes.every((m) => page.assemblyTree.some((e) => e.allMeshes.includes(m))));
});

test('a model without a detection gets material groups and no contact rows; the page says why', () => {
  chipTree();
  page.detection = null;
  collapseLeafPrimitives();
  assert.deepEqual(page.assemblyTree.map((e) => e.name), ['chip', 'Body', 'Pins']);
  assert.deepEqual(page.pinClusters, []);
  assert.equal(page.contactInfo, null);
  assert.match(NO_DETECTION_TEXT, /^No contact detection in this model/);
});

// ── Material grouping ────────────────────────────────────
function leafEntry(id, matName, color, cls) {
  const material = { name: matName, albedoColor: { r: color[0], g: color[1], b: color[2] }, metadata: { gltf: { extras: { narvo_class: cls } } } };
  const mesh = { uniqueId: id, material, getTotalVertices: () => 3 };
  return { id, node: null, name: 'face ' + id, depth: 1, parentId: 1, children: [], directMeshes: [mesh], allMeshes: [mesh], visible: true };
}

test('a node with six leaf children is grouped by material; with five, or a non-leaf child, it is not', () => {
  const colours = { body: [0.019, 0.018, 0.018], lead: [0.645, 0.638, 0.572], dot: [0.435, 0.398, 0.316] };
  // Each material carries the class the converter gave its colour.
  const classes = { body: 'body', lead: 'pin', dot: 'other' };
  const cases = [
    ['six leaves', ['lead', 'body', 'lead', 'dot', 'lead', 'body'], false, ['Body', 'Pins', 'Other']],
    ['five leaves', ['lead', 'body', 'lead', 'dot', 'lead'], false, null],
    ['ten leaves and a subtree', ['lead', 'lead', 'lead', 'lead', 'lead', 'lead', 'lead', 'lead', 'lead', 'lead'], true, null],
  ];
  for (const [label, mats, subtree, expected] of cases) {
    const root = { id: 1, node: null, name: 'chip', depth: 0, parentId: null, children: [], directMeshes: [], allMeshes: [], visible: true };
    const matName = (m) => 'mat_' + Object.keys(colours).indexOf(m);
    root.children = mats.map((m, i) => leafEntry(100 + i, matName(m), colours[m], classes[m]));
    if (subtree) {
      const sub = { ...leafEntry(200, matName('lead'), colours.lead, 'pin'), children: [leafEntry(201, matName('lead'), colours.lead, 'pin')] };
      root.children.push(sub);
    }
    page.assemblyTree = [root, ...root.children, ...root.children.flatMap((c) => c.children)];
    groupTree();
    const names = root.children.map((c) => c.name);
    if (expected) {
      assert.deepEqual(names, expected, label);
      assert.deepEqual(root.children.map((g) => g.primitiveCount), [2, 3, 1], label);
      assert.ok(root.children.every((g) => g.isMaterialGroup && g.id < 0 && g.parentId === 1 && g.depth === 1), label);
    } else {
      assert.ok(root.children.every((c) => !c.isMaterialGroup), label);
    }
  }
});
