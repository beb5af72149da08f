// The inspect tool, on whenever the measure tool is off: hover tint, selection reporting,
// the canvas context menu and the pinned card with a part's size, material and counts.
import { page, hooks } from './state.js';
import { $, el, toast } from './ui.js';
import { postJson } from './net.js';
import { pathOf } from './outline/tree.js';
import { combinedBoundingBox } from './outline/visibility.js';
import { openContextMenu } from './outline/ctxmenu.js';
import { setHoverHighlight, hoveredEntry } from './highlight.js';
import { canvasOf, pickAtClient, v3 } from './measure/picking.js';
import { rgbCss, sizeText } from './measure/format.js';
import { watchCanvas } from './measure/pointer.js';
import { makeDraggable } from './measure/drag.js';

const CARD_FROM_RIGHT = 280;
const CARD_FROM_TOP = 12;

let pinned = false;

// The deepest Outline entry that holds the mesh, so a click names the part, not its assembly.
export function entryForMesh(mesh) {
  let best = null;
  for (const e of page.assemblyTree) {
    if (best && e.depth <= best.depth) continue;
    if ((e.allMeshes && e.allMeshes.includes(mesh)) || (e.directMeshes && e.directMeshes.includes(mesh))) best = e;
  }
  return best;
}

function onMove(ev) {
  if (hooks.isMeasureActive() || pinned) return;
  const hit = pickAtClient(ev.clientX, ev.clientY);
  const entry = hit ? entryForMesh(hit.pickedMesh) : null;
  if (entry !== hoveredEntry()) setHoverHighlight(entry);
}

function onLeave() {
  if (hooks.isMeasureActive() || pinned) return;
  setHoverHighlight(null);
}

function onTap(ev) {
  if (hooks.isMeasureActive()) return;
  if (ev.button === 0) {
    const hit = pickAtClient(ev.clientX, ev.clientY);
    const entry = hit ? entryForMesh(hit.pickedMesh) : null;
    if (entry) postJson('api/selection', { id: entry.id, name: entry.name, depth: entry.depth });
  } else if (ev.button === 2) {
    const hit = pickAtClient(ev.clientX, ev.clientY);
    if (!hit) {
      toast('Nothing under the cursor', 'err');
      return;
    }
    const entry = entryForMesh(hit.pickedMesh);
    if (!entry) {
      toast('Picked mesh has no outline entry', 'err');
      return;
    }
    openContextMenu(ev.clientX, ev.clientY, entry);
  }
}

function materialColour(mat) {
  const cached = page.materialsCache.find((m) => m && m.name === mat.name && Array.isArray(m.baseColor));
  if (cached) return cached.baseColor;
  const c = mat.albedoColor || mat.baseColor || mat.diffuseColor;
  return c ? [c.r, c.g, c.b] : null;
}

function cardRows(entry) {
  const rows = [];
  const box = combinedBoundingBox(entry.allMeshes);
  if (box) {
    const size = v3(box.max).map((v, i) => v - v3(box.min)[i]);
    const t = sizeText(size);
    rows.push(['Size', el('span', {}, t.mm + ' ', el('span', { class: 'mh-sec', text: t.mils }), t.rest)]);
  }
  const mat = entry.allMeshes[0]?.material;
  if (mat) {
    const colour = materialColour(mat);
    rows.push(['Material', el('span', { class: 'ic-mat' },
      colour ? el('span', { class: 'ic-swatch', style: `background: ${rgbCss(colour)}` }) : null,
      el('span', { text: mat.name || '?' }))]);
  }
  let verts = 0;
  let faces = 0;
  for (const m of entry.allMeshes) {
    verts += typeof m.getTotalVertices === 'function' ? m.getTotalVertices() : 0;
    const idx = typeof m.getIndices === 'function' ? m.getIndices() : null;
    faces += idx ? Math.floor(idx.length / 3) : 0;
  }
  rows.push(['Geometry', `${verts} verts · ${faces} faces`]);
  rows.push(['Children', String(entry.children.length)]);
  return rows;
}

export function pinInspectCard(entry) {
  const card = $('inspectCard');
  if (!card || !entry) return;
  $('inspectName').textContent = entry.name || '<unnamed>';
  $('inspectPath').textContent = pathOf(entry);
  $('inspectRows').replaceChildren(...cardRows(entry).flatMap(([label, value]) => [
    el('dt', { text: label }),
    typeof value === 'string' ? el('dd', { text: value }) : el('dd', {}, value),
  ]));
  const r = canvasOf()?.getBoundingClientRect() || $('canvasArea')?.getBoundingClientRect();
  if (r) {
    card.style.left = r.right - CARD_FROM_RIGHT + 'px';
    card.style.top = r.top + CARD_FROM_TOP + 'px';
  }
  card.hidden = false;
  card.classList.add('pinned');
  pinned = true;
  setHoverHighlight(entry);
}

export function unpinInspectCard() {
  const card = $('inspectCard');
  if (card) {
    card.hidden = true;
    card.classList.remove('pinned');
  }
  pinned = false;
  setHoverHighlight(null);
}

export function wireInspect() {
  hooks.isInspectPinned = () => pinned;
  hooks.pinInspectCard = pinInspectCard;
  hooks.unpinInspectCard = unpinInspectCard;
  const card = $('inspectCard');
  makeDraggable(card, card?.querySelector('.ic-head'));
  watchCanvas({ onMove, onLeave, onTap });
}
