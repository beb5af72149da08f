// Outline post-processing: leaf primitives become material groups (Body, Pins, Contacts,
// Markers, Other) for display, and the contacts of the conversion service's B-rep detection
// (detection.js) become numbered "Pin N" / "Contact N" rows holding the primitives each
// contact is made of. A model without a detection gets no contact rows.
import { page, hooks, nextSynthId } from '../state.js';
import { materialType } from '../outline/tree.js';
import { M_TO_MM, clustersFromDetection, meshRefKey, modelFromDetection, pinRecord } from './detection.js';

const TYPE_ORDER = ['body', 'pin', 'contact', 'marker', 'other'];
const GROUP_MIN_LEAVES = 6;

function hasVertices(m) {
  return !!m && typeof m.getTotalVertices === 'function' && m.getTotalVertices() > 0;
}

// The class the conversion service gave the material's colour (its extras), by the rule
// its contact detection uses; a material it did not class is "other".
function materialInfo(mesh) {
  const mat = mesh ? mesh.material : null;
  if (!mat) return { name: 'no-material', color: null, cls: null };
  const name = mat.name || 'unnamed';
  const cached = page.materialsCache.find((x) => x && x.name === name);
  const extras = mat.metadata && mat.metadata.gltf && mat.metadata.gltf.extras;
  const cls = (extras && extras.narvo_class) || (cached && cached.class) || null;
  const c = mat.albedoColor || mat.diffuseColor || null;
  if (c) return { name, color: [c.r, c.g, c.b], cls };
  const bc = cached && Array.isArray(cached.baseColor) ? cached.baseColor.slice(0, 3) : null;
  return { name, color: bc, cls };
}

// ── 1. Material grouping ─────────────────────────────────
function groupLeaves(parent, leaves) {
  const groups = new Map();
  for (const leaf of leaves) {
    const first = leaf.allMeshes[0] || (leaf.node && hasVertices(leaf.node) ? leaf.node : null);
    const info = materialInfo(first);
    const { type, label } = materialType(info.cls);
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

// ── 2. Contacts and their rows ───────────────────────────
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

function meshesByRef() {
  const map = new Map();
  for (const m of modelMeshes()) {
    const key = meshRefKey(m);
    if (!key) continue;
    if (!map.has(key)) map.set(key, []);
    map.get(key).push(m);
  }
  return map;
}

// The turn still between the detection's frame and the scene: none once the model stands
// upright.
export function sceneUpAxis() {
  const d = page.detection;
  return !d || page.modelTurned ? '+Z' : d.up_axis || '+Z';
}

// The rows hang under the material group that holds the contacts' primitives, else the first
// group of the detected host colour, else the model's first row.
function hostEntry(clusters, hostType) {
  const groups = page.assemblyTree.filter((e) => e.isMaterialGroup);
  const first = clusters.find((c) => c.meshes.length)?.meshes[0];
  return (first && groups.find((g) => g.allMeshes.includes(first)))
    || groups.find((g) => g.type === hostType)
    || page.assemblyTree.find((e) => e.depth === 0)
    || null;
}

export function collapseLeafPrimitives() {
  const t0 = performance.now();
  try {
    collapse();
  } finally {
    // Read by the page benchmark: this runs at every model load.
    performance.measure('narvo-contacts', { start: t0, end: performance.now() });
  }
}

const metres = (pMm) => ({ x: pMm[0] / M_TO_MM, y: pMm[1] / M_TO_MM, z: pMm[2] / M_TO_MM });

function collapse() {
  groupTree();
  page.contactInfo = null;
  page.contactHostId = null;
  const det = page.detection;
  if (!det) return;
  const up = sceneUpAxis();
  const clusters = clustersFromDetection(det, meshesByRef(), up);
  const marker = det.pin1_marker && Array.isArray(det.pin1_marker.centre_mm) ? det.pin1_marker : null;
  page.contactInfo = {
    host: det.contact_host ?? null,
    layout: det.layout ?? null,
    pin1Source: det.pin1_source || 'none',
    exposedPad: det.exposed_pad ? det.exposed_pad.box_mm : null,
    // The model's own pin-1 feature (scene metres) when numbering started from it.
    marker: det.pin1_source === 'marker' && marker ? metres(modelFromDetection(marker.centre_mm, up)) : null,
    markerMm: det.pin1_source === 'marker' && marker ? marker.centre_mm : null,
  };
  if (!clusters.length) return;
  const host = hostEntry(clusters, det.contact_host);
  if (!host) return;
  page.pinClusters = clusters;
  page.contactHostId = host.id;
  const kind = det.contact_host === 'contact' ? 'Contact' : 'Pin';
  const rows = clusters.map((c) => ({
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
    reDetected: !!page.modelTurned,
  }));
  // Rows close their host's subtree in the flat list, so every listing of it reads as a tree.
  let at = page.assemblyTree.indexOf(host) + 1;
  while (at < page.assemblyTree.length && page.assemblyTree[at].depth > host.depth) at += 1;
  host.children = [...host.children, ...rows];
  page.assemblyTree.splice(at, 0, ...rows);
  for (const row of rows) page.nodeById.set(row.id, row);
  if (host.isMaterialGroup) host.primitiveCount = clusters.length;
}

// What the detection concluded, for scripts and the validator: the marker in scene metres
// (to place against) and in millimetres, the exposed pad's box in millimetres.
export function contactInfoJson() {
  const info = page.contactInfo;
  if (!info) return null;
  const xyz = (a) => ({ x: a[0], y: a[1], z: a[2] });
  return {
    host: info.host,
    layout: info.layout,
    pin1_source: info.pin1Source,
    exposed_pad_mm: info.exposedPad ? { min: info.exposedPad.min, max: info.exposedPad.max } : null,
    marker: info.marker ? { ...info.marker } : null,
    marker_mm: info.markerMm ? xyz(info.markerMm) : null,
  };
}

export function pinsList() {
  const source = page.contactInfo ? page.contactInfo.pin1Source : 'none';
  return page.pinClusters.map((c) => pinRecord(c, source));
}

export function installContactDiscovery() {
  if (!hooks.treePostProcessors.includes(collapseLeafPrimitives)) hooks.treePostProcessors.push(collapseLeafPrimitives);
}
