// One context menu for Outline rows and the canvas, with an extension point for other scripts.
import { hooks } from '../state.js';
import { $, el, toast } from '../ui.js';
import { findInOutline, setRowMenu } from './render.js';
import { combinedBoundingBox, frameOnEntry, hideOthers, isolateEntry, pushVisibilityHistory, setSubtreeVisibility } from './visibility.js';

if (!Array.isArray(window.narvoStepCtxMenuExtras)) window.narvoStepCtxMenuExtras = [];

const v3 = (p) => [p.x, p.y, p.z];
const mm = (p) => v3(p).map((v) => v * 1000);

export function entryJson(entry) {
  const out = {
    id: entry.id,
    name: entry.name,
    depth: entry.depth,
    parentId: entry.parentId,
    kind: entry.kind ?? null,
    visible: entry.visible,
    isOverlay: !!entry.isOverlay,
    overlayGroup: entry.overlayGroup ?? null,
    meshCount: entry.allMeshes.length,
    childCount: entry.children.length,
  };
  const box = combinedBoundingBox(entry.allMeshes);
  if (box) {
    out.bbox_mm = { min: mm(box.min), max: mm(box.max), size: mm(box.max).map((v, i) => v - mm(box.min)[i]) };
  }
  return out;
}

function copyText(text) {
  try {
    const p = navigator.clipboard && navigator.clipboard.writeText(text);
    if (p && p.catch) p.catch(() => {});
  } catch {
    /* clipboard failures are ignored */
  }
}

const ITEMS = [
  {
    label: 'Reveal in Outline',
    tip: "Find this item in the Outline panel and flash it. Useful when you've hidden something and need to find its row to restore visibility.",
    run: (e) => findInOutline(e),
  },
  { sep: true },
  {
    label: 'Isolate',
    tip: 'Hide everything except this item. Click again to un-isolate. Ctrl+Z to undo.',
    run: (e) => pushVisibilityHistory(() => isolateEntry(e, { frame: true })),
  },
  { label: 'Hide Others', tip: 'Hide every other top-level item. Ctrl+Z to undo.', run: (e) => hideOthers(e) },
  { label: 'Show', tip: 'Show this subtree. Ctrl+Z to undo.', run: (e) => pushVisibilityHistory(() => setSubtreeVisibility(e, true)) },
  {
    label: 'Hide',
    tip: 'Hide this subtree. The row will flash in the outline so you can find it again to restore. Ctrl+Z also undoes.',
    run: (e) => {
      pushVisibilityHistory(() => setSubtreeVisibility(e, false));
      findInOutline(e);
      toast(`Hid ${e.name} — flashed in outline (Ctrl+Z undoes)`);
    },
  },
  { sep: true },
  { label: 'Zoom To', tip: 'Frame the camera tight on this item.', run: (e) => frameOnEntry(e) },
  {
    label: 'Copy Name',
    tip: "Copy the item's name to clipboard.",
    run: (e) => {
      copyText(e.name);
      toast(`Copied: ${e.name}`);
    },
  },
  {
    label: 'Copy as JSON',
    tip: "Copy the item's full metadata as a JSON blob — id, kind, depth, mesh count, bbox, role tags, overlay group (if any). Paste-able into bug reports.",
    run: (e) => {
      copyText(JSON.stringify(entryJson(e), null, 2));
      toast(`Copied JSON for ${e.name}`);
    },
  },
  { sep: true },
  {
    label: 'Properties',
    tip: "Pin the inspect card showing this item's bbox, material, and geometry stats.",
    run: (e) => hooks.pinInspectCard && hooks.pinInspectCard(e),
  },
];

const evalMaybe = (v, entry) => (typeof v === 'function' ? v(entry) : v);

export function closeContextMenu() {
  const menu = $('ctxMenu');
  if (menu) menu.classList.remove('open');
}

export function openContextMenu(x, y, entry) {
  const menu = $('ctxMenu');
  if (!menu || !entry) return;
  menu.replaceChildren(el('div', { class: 'ctx-title', text: entry.name || '<unnamed>' }));
  const addItem = (label, tip, run, id) => {
    const b = el('button', { type: 'button', class: 'ctx-item', role: 'menuitem', 'data-tooltip': tip || null, 'data-action': id || label, text: label });
    b.addEventListener('click', (ev) => {
      ev.stopPropagation();
      closeContextMenu();
      try {
        run(entry);
      } catch (err) {
        console.error('context menu action failed:', err);
      }
    });
    menu.append(b);
  };
  for (const item of ITEMS) {
    if (item.sep) menu.append(el('div', { class: 'ctx-sep' }));
    else addItem(item.label, item.tip, item.run);
  }
  // Extras are re-evaluated on every opening: their labels and visibility may depend on state.
  const extras = Array.isArray(window.narvoStepCtxMenuExtras) ? window.narvoStepCtxMenuExtras : [];
  const shown = extras.filter((x) => {
    try {
      return !x.visibleFor || x.visibleFor(entry);
    } catch {
      return false;
    }
  });
  if (shown.length) {
    menu.append(el('div', { class: 'ctx-sep' }));
    for (const x of shown) {
      addItem(String(evalMaybe(x.label, entry) ?? x.id), evalMaybe(x.tooltip, entry), (e) => x.onClick && x.onClick(e), x.id);
    }
  }
  menu.classList.add('open');
  // Keep the menu inside the window.
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  menu.style.left = Math.max(4, Math.min(x, window.innerWidth - w - 4)) + 'px';
  menu.style.top = Math.max(4, Math.min(y, window.innerHeight - h - 4)) + 'px';
}

export function clickContextMenuItem(action) {
  const menu = $('ctxMenu');
  if (!menu) return false;
  const items = [...menu.querySelectorAll('.ctx-item')];
  const hit = items.find((b) => b.dataset.action === action || b.textContent === action);
  if (!hit) return false;
  hit.click();
  return true;
}

setRowMenu(openContextMenu);

export function wireContextMenu() {
  document.addEventListener('pointerdown', (ev) => {
    const menu = $('ctxMenu');
    if (menu && menu.classList.contains('open') && !menu.contains(ev.target)) closeContextMenu();
  }, true);
  window.addEventListener('blur', closeContextMenu);
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') closeContextMenu();
  });
}
