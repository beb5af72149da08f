// The Outline's model of the loaded scene: building the entry tree, naming, lookups.
import { page, hooks } from '../state.js';

function hasVertices(node) {
  return typeof node.getTotalVertices === 'function' && node.getTotalVertices() > 0;
}

function isTransformNode(node) {
  // Meshes are transform nodes too; lights and cameras are not part of a model tree.
  const B = page.BABYLON;
  if (B && B.TransformNode) return node instanceof B.TransformNode;
  return typeof node.computeWorldMatrix === 'function' && 'position' in node;
}

// Display name: exporters often leave generated node names, so fall back to the glTF extras
// name, then to what the first mesh below is called.
export function friendlyName(node) {
  const own = node.name || '';
  if (own && own !== '__root__' && !own.startsWith('node_')) return own;
  const extras = node.metadata && node.metadata.gltf && node.metadata.gltf.extras;
  if (extras && typeof extras.name === 'string' && extras.name) return extras.name;
  const meshes = typeof node.getChildMeshes === 'function' ? node.getChildMeshes(true) : [];
  if (meshes.length && meshes[0].name) return meshes[0].name;
  return 'Component_' + node.uniqueId;
}

function makeEntry(node, depth, parent) {
  const children = typeof node.getChildren === 'function' ? node.getChildren() : [];
  const directMeshes = children.filter((c) => typeof c.getTotalVertices === 'function');
  const below = typeof node.getChildMeshes === 'function' ? node.getChildMeshes(false) : [];
  const allMeshes = below.filter(hasVertices);
  if (hasVertices(node)) allMeshes.unshift(node);
  return {
    id: node.uniqueId,
    node,
    name: friendlyName(node),
    depth,
    parentId: parent ? parent.id : null,
    children: [],
    directMeshes,
    allMeshes,
    visible: true,
    expanded: depth === 0,
  };
}

export function rebuildAssemblyTree() {
  const tree = [];
  const byId = new Map();
  const walk = (node, depth, parent) => {
    const entry = makeEntry(node, depth, parent);
    tree.push(entry);
    byId.set(entry.id, entry);
    if (parent) parent.children.push(entry);
    const kids = typeof node.getChildren === 'function' ? node.getChildren() : [];
    for (const child of kids) if (isTransformNode(child)) walk(child, depth + 1, entry);
  };
  for (const root of page.modelRoots) walk(root, 0, null);
  page.assemblyTree = tree;
  page.nodeById = byId;
  page.pinClusters = [];
  for (const fn of hooks.treePostProcessors) {
    try {
      fn();
    } catch (err) {
      console.error('outline post-processing failed:', err);
    }
  }  // The validator re-reads product names (decorative flags) from every new tree.
  window.dispatchEvent(new CustomEvent('narvo:tree-rebuilt'));
}

// Lookup for every named API call: an id when given a number, else exact name, else case-insensitive.
export function findEntry(name) {
  if (typeof name === 'number') return page.nodeById.get(name) || null;
  if (name == null || name === '') return null;
  const text = String(name);
  const exact = page.assemblyTree.find((e) => e.name === text);
  if (exact) return exact;
  const lower = text.toLowerCase();
  return page.assemblyTree.find((e) => (e.name || '').toLowerCase() === lower) || null;
}

export function descendantsOf(entry, out = []) {
  for (const c of entry.children) {
    out.push(c);
    descendantsOf(c, out);
  }
  return out;
}

export function ancestorsOf(entry) {
  const out = [];
  let id = entry.parentId;
  while (id != null) {
    const p = page.nodeById.get(id);
    if (!p) break;
    out.push(p);
    id = p.parentId;
  }
  return out;
}

export function pathOf(entry) {
  return [...ancestorsOf(entry).reverse(), entry].map((e) => e.name).join(' › ');
}

export function rootEntries() {
  return page.assemblyTree.filter((e) => e.depth === 0);
}

export const TYPE_LABELS = { body: 'Body', pin: 'Pins', contact: 'Contacts', marker: 'Markers', other: 'Other' };

// A material's group in the Outline: the class the conversion service gave its colour.
export function materialType(cls) {
  const type = Object.hasOwn(TYPE_LABELS, cls) ? cls : 'other';
  return { type, label: TYPE_LABELS[type] };
}

export function componentList() {
  return page.assemblyTree.map((e) => ({
    id: e.id,
    name: e.name,
    depth: e.depth,
    parentId: e.parentId,
    visible: e.visible,
    childCount: e.children.length,
    meshCount: e.allMeshes.length,
  }));
}
