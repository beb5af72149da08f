// Outline panel rendering: chips, rows with tri-state eyes and badges, search, reveal.
import { page } from '../state.js';
import { $, el } from '../ui.js';
import { setSubjectMeta } from '../header.js';
import { setHoverHighlight } from '../highlight.js';
import { ancestorsOf, descendantsOf, rootEntries, TYPE_LABELS } from './tree.js';
import { triState, toggleEntryVisibility, pushVisibilityHistory, isolateEntry, frameOnEntry, onVisibilityChanged } from './visibility.js';
import { BADGE_ICONS } from './icons.js';
import { NO_DETECTION_TEXT } from '../contacts/detection.js';

const CHIP_ORDER = ['all', 'body', 'pin', 'contact', 'marker', 'other'];
const CHIP_TOOLTIPS = {
  all: 'Show every part type (default).',
  body: 'Body / case / plastic — dark molded compound.',
  pin: 'Leads / legs — silver or tin metallic surfaces.',
  contact: 'Gold / copper pads — solderable contact metal.',
  marker: 'Pin-1 dots, marking text, silkscreen ID.',
  other: "Materials that didn't match a known category.",
};
const EYE = {
  visible: ['●', 'Visible — click to hide this node and its descendants.'],
  hidden: ['○', 'Hidden — click to show this node and its descendants.'],
  mixed: ['◐', 'Mixed visibility — some descendants hidden. Click to show all.'],
};
const ISOLATE_TIP =
  'Isolate — hide every other top-level subtree, leave only this node visible. Camera stays where it is — double-click the row or use right-click → Zoom To if you want to re-frame.';
const BADGES = {
  pin1: 'Pin-1 indicator. Marks the chip-side polarity reference — every downstream Narvo tool reads this entry to align footprints, silkscreen, and BOM rows. Survives sign-off bake.',
  synth: 'Pinforge-synthesized overlay (not part of the manufacturer STEP). Toggleable, removable, and baked into the .pinforge.step at sign-off so the synthesized geometry survives every future load.',
  locked: 'Locked — loaded from a baked .pinforge.step. Re-open the chip for editing to clear locks.',
  redet: 'Re-detected after Y-up auto-rotate. The original orientation was wrong; pinforge rotated 90° about X and re-classified this feature.',
};

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

export function colorCss(rgb) {
  const c = (v) => Math.round(255 * v);
  return `rgb(${c(rgb[0])}, ${c(rgb[1])}, ${c(rgb[2])})`;
}

function typeCounts() {
  const counts = { all: 0, body: 0, pin: 0, contact: 0, marker: 0, other: 0 };
  for (const e of page.assemblyTree) {
    if (!e.isMaterialGroup) continue;
    const n = e.primitiveCount || 1;
    counts.all += n;
    if (e.type in counts) counts[e.type] += n;
  }
  return counts;
}

function renderChips() {
  const host = $('outlineChips');
  if (!host) return;
  host.replaceChildren();
  const counts = typeCounts();
  for (const key of CHIP_ORDER) {
    if (key !== 'all' && counts[key] === 0) continue;
    const chip = el(
      'button',
      { type: 'button', class: 'chip' + (page.activeTypeFilter === key ? ' active' : ''), 'data-filter': key, 'data-tooltip': CHIP_TOOLTIPS[key] },
      el('span', { text: key === 'all' ? 'All' : TYPE_LABELS[key] }),
      el('span', { class: 'chip-count', text: String(counts[key]) }),
    );
    chip.addEventListener('click', () => {
      page.activeTypeFilter = key;
      renderTree();
    });
    host.append(chip);
  }
}

// A row passes when it is a group of the chosen type, sits inside one, or has one below it.
function makeFilter() {
  const f = page.activeTypeFilter;
  if (f === 'all') return () => true;
  const memo = new Map();
  const below = (e) => {
    if (memo.has(e.id)) return memo.get(e.id);
    const v = e.children.some((c) => (c.isMaterialGroup && c.type === f) || below(c));
    memo.set(e.id, v);
    return v;
  };
  return (e) => {
    if (e.isMaterialGroup) return e.type === f;
    if (ancestorsOf(e).some((a) => a.isMaterialGroup && a.type === f)) return true;
    return below(e);
  };
}

function badge(kind) {
  const b = el('span', { class: `badge badge-${kind}`, 'data-tooltip': BADGES[kind], 'data-badge': kind });
  b.innerHTML = BADGE_ICONS[kind];
  return b;
}

function rowTooltip(e) {
  if (e.overlayTooltip) return e.overlayTooltip;
  const lines = [e.name || '<unnamed>'];
  const items = [`depth ${e.depth}`];
  if (e.kind && !e.isOverlay) items.push(e.kind);
  if (e.isOverlay) {
    items.push('overlay');
    if (e.overlayGroup) items.push(`group "${e.overlayGroup}"`);
  }
  items.push(plural(e.allMeshes.length, 'mesh', 'meshes'));
  if (e.children.length) items.push(plural(e.children.length, 'child', 'children'));
  if (e.isMaterialGroup) items.push('material group');
  lines.push(items.join('  ·  '));
  if (e.isPinEntry && e.pinCentroid) {
    const c = e.pinCentroid;
    const mm = (v) => (v * 1000).toFixed(3);
    lines.push(`pin ${e.pinId} · ${e.pinSide} side · centroid ${mm(c.x)}, ${mm(c.y)}, ${mm(c.z)} mm`);
  }
  if (e.isMaterialGroup) {
    lines.push(`${e.primitiveCount ?? e.children.length} mesh primitives — how the GLB exporter split this material's geometry by face.`);
  }
  return lines.join('\n');
}

function trailing(e) {
  if (e.isPinEntry) return el('span', { class: 'row-trail', text: e.pinSide || '' });
  if (e.isMaterialGroup) {
    const clusters = page.pinClusters.length;
    if (e.id === page.contactHostId && clusters > 0) {
      const word = page.detection?.contact_host === 'contact' ? 'contact' : 'pin';
      return el('span', {
        class: 'row-trail',
        text: plural(clusters, word, word + 's'),
        'data-tooltip': `${clusters} individual ${word}s found by the conversion service’s detection on the STEP’s B-rep; each row holds the mesh primitives its ${word} is made of. Each is selectable + isolatable in the outline below.`,
      });
    }
    const n = e.primitiveCount ?? e.children.length;
    return el('span', {
      class: 'row-trail',
      text: plural(n, 'part', 'parts'),
      'data-tooltip': `${n} mesh primitives in this material group. Primitives are how the GLB exporter splits geometry by material/face — they’re not semantic objects.`,
    });
  }
  if (e.children.length) {
    const n = e.children.length;
    return el('span', {
      class: 'row-trail',
      text: String(n),
      'data-tooltip': `${n} direct child ${n === 1 ? 'entry' : 'entries'} below this node. Expand the caret to see them.`,
    });
  }
  return null;
}

function buildRow(e) {
  const row = el('div', {
    class: 'row' + (e.visible ? '' : ' hidden-vis') + (e.isMaterialGroup ? ' material-group' : '') + (e.isOverlay ? ' overlay' : ''),
    role: 'treeitem',
    'data-id': String(e.id),
    style: `padding-left:${4 + 14 * e.depth}px`,
    'data-tooltip': rowTooltip(e),
  });

  if (e.children.length) {
    const n = e.children.length;
    const caret = el('button', {
      type: 'button',
      class: 'row-caret' + (e.expanded ? ' open' : ''),
      'data-tooltip': e.expanded
        ? `Collapse — hide this node's ${n} children in the tree.`
        : `Expand — show this node's ${n} children in the tree.`,
    }, el('span', { class: 'chev', text: '❯' }));
    caret.addEventListener('click', (ev) => {
      ev.stopPropagation();
      e.expanded = !e.expanded;
      renderTree();
    });
    row.append(caret);
  } else {
    row.append(el('span', { class: 'row-caret' }));
  }

  const state = triState(e);
  const eye = el('button', { type: 'button', class: `row-eye ${state}`, 'data-state': state, 'data-tooltip': EYE[state][1], text: EYE[state][0] });
  eye.addEventListener('click', (ev) => {
    ev.stopPropagation();
    toggleEntryVisibility(e);
  });
  const iso = el('button', { type: 'button', class: 'row-iso', 'data-tooltip': ISOLATE_TIP, text: '◇' });
  iso.addEventListener('click', (ev) => {
    ev.stopPropagation();
    pushVisibilityHistory(() => isolateEntry(e, { frame: false }));
  });
  row.append(eye, iso);

  if (e.isMaterialGroup && Array.isArray(e.baseColor)) {
    const css = colorCss(e.baseColor);
    const n = e.primitiveCount ?? e.children.length;
    row.append(el('span', {
      class: 'row-swatch',
      style: `background:${css}`,
      'data-tooltip': `Material color: ${css} (from the GLB material baseColor). All ${n} primitives in this ${e.type} group share this material.`,
    }));
  }
  row.append(el('span', { class: 'row-name', text: e.name || '<unnamed>' }));
  if (e.kind && /pin1/i.test(e.kind)) row.append(badge('pin1'));
  if (e.isOverlay && !e.isMaterialGroup) row.append(badge('synth'));
  if (e.locked) row.append(badge('locked'));
  if (e.reDetected) row.append(badge('redet'));
  const trail = trailing(e);
  if (trail) row.append(trail);

  row.addEventListener('pointerenter', () => setHoverHighlight(e));
  row.addEventListener('pointerleave', () => setHoverHighlight(null));
  row.addEventListener('dblclick', () => frameOnEntry(e));
  row.addEventListener('contextmenu', (ev) => {
    ev.preventDefault();
    openRowMenu(ev.clientX, ev.clientY, e);
  });
  return row;
}

// A row's right-click menu; the menu (ctxmenu.js) sits above the Outline and hands it in.
let openRowMenu = () => {};
export function setRowMenu(open) {
  openRowMenu = open;
}

export function renderTree() {
  const host = $('outlineTree');
  const n = page.assemblyTree.length;
  const count = $('outlineCount');
  if (count) count.textContent = `${n} nodes`;
  setSubjectMeta();
  renderChips();
  if (!host) return;
  const scroll = host.scrollTop;
  host.replaceChildren();
  const passes = makeFilter();
  const emit = (e) => {
    if (!passes(e)) return;
    host.append(buildRow(e));
    if (e.expanded) for (const c of e.children) emit(c);
  };
  // Contacts come only from the conversion service's detection; without one, say so.
  if (page.modelLoaded && !page.detection) host.append(el('div', { class: 'outline-note', id: 'outlineNoDetection', text: NO_DETECTION_TEXT }));
  for (const root of rootEntries()) emit(root);
  if (!host.querySelector('.row')) {
    host.append(el('div', { class: 'outline-empty', text: page.modelLoaded ? 'Nothing matches this filter.' : 'No model loaded.' }));
  }
  host.scrollTop = scroll;
  applySearch();
}

// ── Search ───────────────────────────────────────────────
function searchMatches(q) {
  const hits = new Set();
  for (const e of page.assemblyTree) {
    if (!(e.name || '').toLowerCase().includes(q)) continue;
    hits.add(e.id);
    for (const a of ancestorsOf(e)) hits.add(a.id);
  }
  return hits;
}

function applySearch() {
  const host = $('outlineTree');
  if (!host) return;
  const q = page.searchQuery;
  const hits = q ? searchMatches(q) : null;
  for (const row of host.querySelectorAll('.row')) {
    row.classList.toggle('dimmed', !!hits && !hits.has(Number(row.dataset.id)));
  }
}

export function setSearchQuery(text) {
  page.searchQuery = String(text || '').trim().toLowerCase();
  if (page.searchQuery) {
    for (const e of page.assemblyTree) {
      if ((e.name || '').toLowerCase().includes(page.searchQuery)) for (const a of ancestorsOf(e)) a.expanded = true;
    }
  }
  renderTree();
}

// ── Reveal ───────────────────────────────────────────────
export function findInOutline(entry) {
  if (!entry) return false;
  for (const a of ancestorsOf(entry)) a.expanded = true;
  renderTree();
  const host = $('outlineTree');
  const row = host && host.querySelector(`.row[data-id="${CSS.escape(String(entry.id))}"]`);
  if (!row) return false;
  row.scrollIntoView({ block: 'center', behavior: 'smooth' });
  row.classList.remove('flash');
  void row.offsetWidth; // restart the animation on a repeated reveal
  row.classList.add('flash');
  return true;
}

// ── Panel ────────────────────────────────────────────────
const COLLAPSED_KEY = 'narvo-step.outline.collapsed';

export function setOutlineCollapsed(on) {
  document.body.classList.toggle('outline-collapsed', on);
  try {
    localStorage.setItem(COLLAPSED_KEY, on ? '1' : '0');
  } catch {
    /* storage may be unavailable */
  }
}

export function toggleOutline() {
  setOutlineCollapsed(!document.body.classList.contains('outline-collapsed'));
}

export function wireOutline() {
  let collapsed = false;
  try {
    collapsed = localStorage.getItem(COLLAPSED_KEY) === '1';
  } catch {
    /* storage may be unavailable */
  }
  document.body.classList.toggle('outline-collapsed', collapsed);
  $('outlineCollapse')?.addEventListener('click', () => setOutlineCollapsed(true));
  $('outlineExpander')?.addEventListener('click', () => setOutlineCollapsed(false));
  const search = $('outlineSearch');
  let timer = null;
  search?.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => setSearchQuery(search.value), 80);
  });
  renderTree();
}

onVisibilityChanged(renderTree);

export { descendantsOf };
