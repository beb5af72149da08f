// Outline post-processing: leaf primitives become material groups (Body, Pins, Contacts,
// Markers, Other), and the contacts found in them become numbered "Pin N" / "Contact N" rows.
// The geometry work is in cluster.js; this module turns meshes into its plain records and
// its clusters back into Outline rows.
import { page, hooks, nextSynthId } from '../state.js';
import { inferMaterialType } from '../outline/tree.js';
import { transformPositions } from '../measure/snap.js';
import {
  M_TO_MM, clusterGrid, clusterPerimeter, connectedPieces, discoverContacts, thruHoleLegs, unionBox,
} from './cluster.js';

const TYPE_ORDER = ['body', 'pin', 'contact', 'marker', 'other'];
const GROUP_MIN_LEAVES = 6;
const MODE_B_SKIP_MATERIAL = /axis|sphere|sky|grid|viewcube|gizmo/i;

// ── Mesh helpers ─────────────────────────────────────────
function worldBox(mesh) {
  if (!mesh || typeof mesh.getBoundingInfo !== 'function') return null;
  mesh.computeWorldMatrix(true);
  const info = mesh.getBoundingInfo();
  if (!info) return null;
  const lo = info.boundingBox.minimumWorld;
  const hi = info.boundingBox.maximumWorld;
  return { min: [lo.x, lo.y, lo.z], max: [hi.x, hi.y, hi.z] };
}

export function meshCentroid(m) {
  const b = worldBox(m);
  if (!b) return null;
  return { x: (b.min[0] + b.max[0]) / 2, y: (b.min[1] + b.max[1]) / 2, z: (b.min[2] + b.max[2]) / 2 };
}

function hasVertices(m) {
  return !!m && typeof m.getTotalVertices === 'function' && m.getTotalVertices() > 0;
}

// World-space vertex positions; connected pieces are found by shared positions.
function worldPositions(mesh) {
  const local = typeof mesh.getVerticesData === 'function' ? mesh.getVerticesData('position') : null;
  if (!local) return [];
  const m = mesh.computeWorldMatrix(true).m;
  const identity = m[0] === 1 && m[5] === 1 && m[10] === 1 && m[15] === 1 && !m[1] && !m[2] && !m[4] && !m[6] && !m[8] && !m[9]
    && !m[12] && !m[13] && !m[14];
  return identity ? local : transformPositions(local, m);
}

function faceRecord(mesh) {
  const box = worldBox(mesh);
  if (!box) return null;
  return { positions: worldPositions(mesh), min: box.min, max: box.max, ref: mesh };
}

const faceRecords = (meshes) => meshes.filter(hasVertices).map(faceRecord).filter(Boolean);

// Colours are compared as Babylon holds them: the glTF loader keeps baseColorFactor linear,
// so the thresholds in inferMaterialType are linear values too.
function materialInfo(mesh) {
  const mat = mesh ? mesh.material : null;
  if (!mat) return { name: 'no-material', color: null };
  const name = mat.name || 'unnamed';
  const c = mat.albedoColor || mat.diffuseColor || null;
  if (c) return { name, color: [c.r, c.g, c.b] };
  const cached = page.materialsCache.find((x) => x && x.name === name);
  const bc = cached && Array.isArray(cached.baseColor) ? cached.baseColor.slice(0, 3) : null;
  return { name, color: bc };
}

// ── 1. Material grouping ─────────────────────────────────
function groupLeaves(parent, leaves) {
  const groups = new Map();
  for (const leaf of leaves) {
    const first = leaf.allMeshes[0] || (leaf.node && hasVertices(leaf.node) ? leaf.node : null);
    const info = materialInfo(first);
    const { type, label } = inferMaterialType(info.name, info.color);
    const key = info.name + '|' + type;
    let g = groups.get(key);
    if (!g) {
      g = {
        id: nextSynthId(),
        node: null,
        isMaterialGroup: true,
        name: label,
        matName: info.name,
        type,
        baseColor: info.color,
        depth: parent.depth + 1,
        parentId: parent.id,
        children: [],
        directMeshes: [],
        allMeshes: [],
        visible: true,
        expanded: false,
        primitiveCount: 0,
      };
      groups.set(key, g);
    }
    g.directMeshes.push(...leaf.directMeshes);
    g.allMeshes.push(...leaf.allMeshes);
    g.primitiveCount += 1;
  }
  return [...groups.values()].sort((a, b) => TYPE_ORDER.indexOf(a.type) - TYPE_ORDER.indexOf(b.type) || a.matName.localeCompare(b.matName));
}

export function groupTree() {
  const tree = [];
  const byId = new Map();
  const add = (e) => {
    tree.push(e);
    byId.set(e.id, e);
  };
  const copy = (entry) => {
    add(entry);
    const kids = entry.children;
    if (kids.length >= GROUP_MIN_LEAVES && kids.every((c) => c.children.length === 0)) {
      entry.children = groupLeaves(entry, kids);
      for (const g of entry.children) add(g);
    } else {
      for (const c of kids) copy(c);
    }
  };
  for (const root of page.assemblyTree.filter((e) => e.depth === 0)) copy(root);
  page.assemblyTree = tree;
  page.nodeById = byId;
}

// ── 2. Pin-1 marker ──────────────────────────────────────
export function findPin1MarkerCentroid() {
  const candidates = page.assemblyTree.filter((e) => e.isMaterialGroup
    && (e.type === 'marker' || (e.type === 'other' && (e.primitiveCount ?? 0) <= 3)));
  let best = null;
  for (const g of candidates) if (!best || g.primitiveCount < best.primitiveCount) best = g;
  if (!best) return null;
  const cs = best.allMeshes.map(meshCentroid).filter(Boolean);
  if (!cs.length) return null;
  return {
    x: cs.reduce((s, c) => s + c.x, 0) / cs.length,
    y: cs.reduce((s, c) => s + c.y, 0) / cs.length,
    z: cs.reduce((s, c) => s + c.z, 0) / cs.length,
  };
}

// ── Cluster records back to page clusters ────────────────
function toPageCluster(c) {
  const meshes = [];
  const seen = new Set();
  for (const f of c.members) {
    if (f.ref && !seen.has(f.ref)) {
      seen.add(f.ref);
      meshes.push(f.ref);
    }
  }
  return {
    id: c.id,
    meshes,
    centroid: c.centroid,
    side: c.side,
    box: { min: { x: c.min[0], y: c.min[1], z: c.min[2] }, max: { x: c.max[0], y: c.max[1], z: c.max[2] } },
  };
}

// The three strategies on their own, for scripts that want one of them. Each takes meshes and
// works on connected pieces like the full discovery.
export function clusterPinsByCentroid(meshes) {
  return clusterPerimeter(connectedPieces(faceRecords(meshes)), null).map(toPageCluster);
}

export function clusterContactsByGrid(meshes) {
  return clusterGrid(connectedPieces(faceRecords(meshes))).map(toPageCluster);
}

function modelMeshes() {
  const seen = new Set();
  const out = [];
  for (const e of page.assemblyTree) {
    for (const m of e.allMeshes) {
      if (seen.has(m.uniqueId)) continue;
      seen.add(m.uniqueId);
      out.push(m);
    }
  }
  return out;
}

// Only the loaded model's meshes: the viewer's own furniture (ground, axes, cube) would
// otherwise set the seating plane.
function modeBBoxes() {
  return modelMeshes().filter((m) => {
    if (!hasVertices(m) || !m.material) return false;
    if (MODE_B_SKIP_MATERIAL.test(m.material.name || '')) return false;
    return !/__viewer__/i.test(m.name || '');
  }).map((m) => ({ ...worldBox(m), ref: m })).filter((b) => b.min);
}

export function discoverThruHolePins() {
  return thruHoleLegs(modeBBoxes()).map(toPageCluster);
}

// Footprint pads in order of trust for numbering a model that carries no marker.
function footprintPadLists() {
  const fs = page.footprintSources;
  if (!fs || typeof fs !== 'object') return [];
  return ['kicad', 'altium', 'fusion'].map((k) => fs[k] && Array.isArray(fs[k].pads) ? fs[k].pads : null).filter(Boolean);
}

// ── 3. Contacts and their rows ───────────────────────────
export function collapseLeafPrimitives() {
  const t0 = performance.now();
  try {
    collapse();
  } finally {
    // Read by the page benchmark: this runs at every model load.
    performance.measure('narvo-contacts', { start: t0, end: performance.now() });
  }
}

function collapse() {
  groupTree();
  const groups = page.assemblyTree.filter((e) => e.isMaterialGroup);
  const first = (type) => groups.find((g) => g.type === type) || null;
  const pins = first('pin');
  const contacts = first('contact');
  const body = first('body');
  const bodyFaces = body ? faceRecords(body.allMeshes) : [];
  const model = {
    pinFaces: pins ? faceRecords(pins.allMeshes) : null,
    contactFaces: contacts ? faceRecords(contacts.allMeshes) : null,
    hasPins: !!pins,
    hasContacts: !!contacts,
    hasBody: !!body,
    bodyBox: bodyFaces.length ? unionBox(bodyFaces) : null,
    meshBoxes: modeBBoxes(),
    marker: findPin1MarkerCentroid(),
    footprints: footprintPadLists(),
  };
  const found = discoverContacts(model);
  const host = found.host === 'pin' ? pins : found.host === 'contact' ? contacts : found.host === 'body' ? body : null;
  page.contactInfo = {
    host: host ? host.name : null,
    layout: found.layout,
    pin1Source: found.pin1Source,
    exposedPad: found.exposedPad ? { min: found.exposedPad.min, max: found.exposedPad.max } : null,
    // The model's own pin-1 feature (scene metres) when numbering started from it.
    marker: found.pin1Source === 'marker' ? model.marker : null,
  };
  if (!host || !found.clusters.length) return;
  page.pinClusters = found.clusters.map(toPageCluster);
  const kind = host.type === 'contact' ? 'Contact' : 'Pin';
  host.children = page.pinClusters.map((c) => ({
    id: nextSynthId(),
    node: null,
    isPinEntry: true,
    pinId: c.id,
    pinSide: c.side,
    pinKind: kind,
    pinCentroid: c.centroid,
    name: kind + ' ' + c.id,
    parentId: host.id,
    depth: host.depth + 1,
    children: [],
    directMeshes: c.meshes,
    allMeshes: c.meshes,
    visible: true,
    expanded: false,
  }));
  // Rows follow their group in the flat list, so every listing of it reads as a tree.
  const at = page.assemblyTree.indexOf(host) + 1;
  page.assemblyTree.splice(at, 0, ...host.children);
  for (const row of host.children) page.nodeById.set(row.id, row);
  host.primitiveCount = page.pinClusters.length;
}

const scaled = (p) => ({ x: p.x * M_TO_MM, y: p.y * M_TO_MM, z: p.z * M_TO_MM });

// What the contacts step concluded, for scripts and the validator: the marker in scene
// metres (to place against) and in millimetres, the exposed pad's box in millimetres.
export function contactInfoJson() {
  const info = page.contactInfo;
  if (!info) return null;
  const mmArr = (a) => a.map((v) => v * M_TO_MM);
  return {
    host: info.host,
    layout: info.layout,
    pin1_source: info.pin1Source,
    exposed_pad_mm: info.exposedPad ? { min: mmArr(info.exposedPad.min), max: mmArr(info.exposedPad.max) } : null,
    marker: info.marker ? { x: info.marker.x, y: info.marker.y, z: info.marker.z } : null,
    marker_mm: info.marker ? scaled(info.marker) : null,
  };
}

export function pinsList() {
  const source = page.contactInfo ? page.contactInfo.pin1Source : 'none';
  return page.pinClusters.map((c) => ({
    id: c.id,
    side: c.side,
    centroid_mm: { x: c.centroid.x * M_TO_MM, y: c.centroid.y * M_TO_MM, z: c.centroid.z * M_TO_MM },
    meshCount: c.meshes.length,
    pin1_source: source,
    box_mm: { min: scaled(c.box.min), max: scaled(c.box.max) },
  }));
}

export function installContactDiscovery() {
  if (!hooks.treePostProcessors.includes(collapseLeafPrimitives)) hooks.treePostProcessors.push(collapseLeafPrimitives);
}
