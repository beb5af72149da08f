// Overlay groups: geometry other scripts add to the scene, listed as Outline rows.
import { page } from './state.js';
import { renderTree } from './outline/render.js';

export const overlayState = {
  groups: Object.create(null), // group → {meshes, entryId, childIds}; plain object so scripts can index it
  nextId: -10001, // overlay row ids stay below -10000, clear of model and synthetic ids
};

const asArray = (m) => (m == null ? [] : Array.isArray(m) ? m.filter(Boolean) : [m]);

function addRow(entry, parent) {
  page.assemblyTree.push(entry);
  page.nodeById.set(entry.id, entry);
  if (parent) parent.children.push(entry);
}

export function addOverlay(groupOrOptions, meshes) {
  const objectForm = groupOrOptions !== null && typeof groupOrOptions === 'object';
  const opts = objectForm ? groupOrOptions : { group: groupOrOptions, meshes };
  const group = String(opts.group ?? '');
  if (!group) return { error: 'overlay group name required' };
  const own = asArray(opts.meshes);
  const children = Array.isArray(opts.children) ? opts.children : [];
  let rec = overlayState.groups[group];
  if (!rec) {
    rec = { meshes: [], entryId: null, childIds: [] };
    overlayState.groups[group] = rec;
  }
  for (const m of own) rec.meshes.push(m);
  for (const c of children) for (const m of asArray(c && c.meshes)) rec.meshes.push(m);

  // Only the first object-form call makes rows; later calls only add meshes.
  if (objectForm && rec.entryId == null) {
    const label = opts.label || group;
    const kind = opts.kind || 'overlay';
    const parent = opts.parent != null ? findParent(opts.parent) : null;
    const depth = parent ? parent.depth + 1 : 0;
    const union = [...own];
    for (const c of children) union.push(...asArray(c && c.meshes));
    const head = {
      id: overlayState.nextId--,
      node: null,
      name: label,
      depth,
      parentId: parent ? parent.id : null,
      children: [],
      meshes: own,
      directMeshes: own,
      allMeshes: union,
      visible: true,
      expanded: false,
      kind,
      isOverlay: true,
      overlayGroup: group,
      overlayTooltip: opts.tooltip || null,
    };
    addRow(head, parent);
    rec.entryId = head.id;
    children.forEach((c, i) => {
      const cm = asArray(c && c.meshes);
      const row = {
        id: overlayState.nextId--,
        node: null,
        name: (c && c.label) || `${label} child`,
        depth: depth + 1,
        parentId: head.id,
        children: [],
        meshes: cm,
        directMeshes: cm,
        allMeshes: cm,
        visible: true,
        expanded: false,
        kind: (c && c.kind) || `${kind}-child`,
        isOverlay: true,
        overlayGroup: group,
        overlayTooltip: null,
        overlayChildIndex: i,
      };
      addRow(row, head);
      rec.childIds.push(row.id);
    });
    renderTree();
  }
  return { ok: true, group, count: rec.meshes.length, entryId: rec.entryId, childCount: rec.childIds.length };
}

function findParent(ref) {
  if (typeof ref === 'number') return page.nodeById.get(ref) || null;
  const text = String(ref);
  return page.assemblyTree.find((e) => e.name === text) || page.assemblyTree.find((e) => (e.name || '').toLowerCase() === text.toLowerCase()) || null;
}

export function removeOverlay(group) {
  const rec = overlayState.groups[group];
  if (!rec) return { ok: false, error: `no group named ${group}` };
  for (const m of rec.meshes) {
    try {
      m.dispose(false, true); // materials and textures too: overlays are redrawn often
    } catch {
      /* already gone */
    }
  }
  const ids = new Set([rec.entryId, ...rec.childIds].filter((id) => id != null));
  if (ids.size) {
    page.assemblyTree = page.assemblyTree.filter((e) => !ids.has(e.id));
    for (const id of ids) {
      const e = page.nodeById.get(id);
      page.nodeById.delete(id);
      const parent = e && e.parentId != null ? page.nodeById.get(e.parentId) : null;
      if (parent) parent.children = parent.children.filter((c) => c !== e);
    }
  }
  delete overlayState.groups[group];
  renderTree();
  return { ok: true };
}

export function setOverlayVisible(group, visible) {
  const rec = overlayState.groups[group];
  if (!rec) return { ok: false, error: `no group named ${group}` };
  for (const m of rec.meshes) {
    try {
      m.setEnabled(!!visible);
    } catch {
      /* disposed meshes are skipped */
    }
  }
  for (const id of [rec.entryId, ...rec.childIds]) {
    const e = id != null && page.nodeById.get(id);
    if (e) e.visible = !!visible;
  }
  renderTree();
  return { ok: true, count: rec.meshes.length };
}

// A model load discards every row; the group records (and the id counter) live on so the
// overlay script can re-add its groups.
export function forgetOverlayRows() {
  for (const rec of Object.values(overlayState.groups)) {
    rec.entryId = null;
    rec.childIds = [];
  }
}
