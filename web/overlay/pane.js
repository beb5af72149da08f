// The floating validator pane: tab strip with status pills, body, collapse, drag, hotkeys.
// It knows no tab by name: the tab records (tabs/index.js) are handed to it once at start.
import { state, GLYPH_CLASS } from './state.js';
import { readStore, writeStore, isTypingTarget } from './util.js';

const COLLAPSED_KEY = 'pinforge.pane.collapsed';
const POS_KEY = 'pinforge.pane.pos';
const HEADER_PX = 44;
const KEEP_PX = 60;

// The tab records, in strip order: {id, label, key, render(body), status(state)}.
let tabs = [];
export function mountTabs(list) {
  tabs = list;
}
// Called after statuses move, e.g. by the sign-off HUD.
export const statusListeners = [];

export const paneBody = () => document.getElementById('cs-body');

export function setCollapsed(on) {
  document.getElementById('cs-pane')?.classList.toggle('collapsed', on);
  document.body.classList.toggle('cs-collapsed', on);
  writeStore(COLLAPSED_KEY, on ? '1' : '0');
}

export function isCollapsed() {
  return document.body.classList.contains('cs-collapsed');
}

export function refreshStatusPills() {
  for (const tab of tabs) {
    const pill = document.querySelector(`#cs-pane .cs-tab[data-tab="${tab.id}"] .pill`);
    if (!pill) continue;
    const glyph = state.status[tab.id] || '○';
    pill.textContent = glyph;
    pill.className = 'pill ' + (GLYPH_CLASS[glyph] || 'pending');
  }
  for (const fn of statusListeners) {
    try {
      fn();
    } catch (err) {
      console.error('[pinforge] status listener failed:', err);
    }
  }
}

// Each tab's status rule in strip order, so a rule that reads other tabs' glyphs sees them new.
export function recomputeAllStatuses() {
  for (const tab of tabs) {
    const glyph = tab.status ? tab.status(state) : undefined;
    if (glyph) state.status[tab.id] = glyph;
  }
  refreshStatusPills();
}

export function renderActiveTab() {
  const body = paneBody();
  const render = tabs.find((t) => t.id === state.activeTab)?.render;
  if (!body || !render) return;
  try {
    render(body);
  } catch (err) {
    console.error('[pinforge] tab render failed:', err);
    body.textContent = 'This tab failed to render: ' + (err && err.message ? err.message : String(err));
  }
}

export function setActiveTab(id) {
  if (!tabs.some((t) => t.id === id)) return { error: `no tab ${id}` };
  state.activeTab = id;
  for (const b of document.querySelectorAll('#cs-pane .cs-tab')) b.classList.toggle('active', b.dataset.tab === id);
  renderActiveTab();
  return { ok: true, tab: id };
}

// Dragging a floating panel by its handle: kept reachable (its left edge within the window
// less KEEP_PX, below the page header), the position stored on release. A press without a
// move is a click, passed to onClick.
export function wireDrag(el, handle, { ignore, posKey, onClick } = {}) {
  handle.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || (ignore && ev.target.closest(ignore))) return;
    ev.preventDefault();
    const r = el.getBoundingClientRect();
    const start = { x: ev.clientX, y: ev.clientY, left: r.left, top: r.top };
    let moved = false;
    el.classList.add('dragging');
    const move = (e) => {
      moved = moved || Math.abs(e.clientX - start.x) + Math.abs(e.clientY - start.y) > 2;
      const w = el.offsetWidth;
      const left = Math.min(Math.max(start.left + e.clientX - start.x, KEEP_PX - w), window.innerWidth - KEEP_PX);
      const top = Math.min(Math.max(start.top + e.clientY - start.y, HEADER_PX), window.innerHeight - KEEP_PX);
      el.style.left = left + 'px';
      el.style.top = top + 'px';
      el.style.right = 'auto';
      el.style.bottom = 'auto';
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      el.classList.remove('dragging');
      if (moved) {
        const rr = el.getBoundingClientRect();
        writeStore(posKey, JSON.stringify({ x: Math.round(rr.left), y: Math.round(rr.top) }));
      } else if (onClick) onClick();
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  });
}

export function applyStoredPosition(el, posKey) {
  try {
    const pos = JSON.parse(readStore(posKey) || 'null');
    if (pos && Number.isFinite(pos.x) && Number.isFinite(pos.y)) {
      el.style.left = pos.x + 'px';
      el.style.top = pos.y + 'px';
      el.style.right = 'auto';
      el.style.bottom = 'auto';
    }
  } catch {
    /* a broken stored position is ignored */
  }
}

function iconButton({ id, className, text, label, tip }, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.id = id;
  if (className) b.className = className;
  b.textContent = text;
  b.setAttribute('aria-label', label);
  b.setAttribute('data-tooltip', tip);
  b.addEventListener('click', onClick);
  return b;
}

export function buildPane() {
  if (document.getElementById('cs-pane')) return;
  const pane = document.createElement('aside');
  pane.id = 'cs-pane';
  const strip = document.createElement('div');
  strip.className = 'cs-tabs';
  strip.setAttribute('role', 'tablist');
  for (const tab of tabs) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'cs-tab' + (tab.id === state.activeTab ? ' active' : '');
    b.dataset.tab = tab.id;
    b.setAttribute('role', 'tab');
    b.setAttribute('data-tooltip', `${tab.label} — ${tab.key} or click. Status pill: ● pass · ◐ partial · ○ pending · ✗ fail · ─ n/a.`);
    const label = document.createElement('span');
    label.textContent = tab.label;
    const pill = document.createElement('span');
    pill.className = 'pill pending';
    pill.textContent = '○';
    b.append(label, pill);
    b.addEventListener('click', () => setActiveTab(tab.id));
    strip.append(b);
  }
  strip.append(iconButton({ id: 'csCollapse', className: 'cs-collapse', text: '❯', label: 'Collapse pane',
    tip: 'Collapse the pane (P) — slides out, leaves the canvas full-width. Click the tab at the right edge to expand.' }, () => setCollapsed(true)));
  const body = document.createElement('div');
  body.id = 'cs-body';
  body.className = 'cs-body';
  pane.append(strip, body);
  document.body.append(pane);
  document.body.append(iconButton({ id: 'cs-expander', text: '❮', label: 'Expand pane', tip: 'Expand the pinforge pane (P).' }, () => setCollapsed(false)));
  if (readStore(COLLAPSED_KEY) === '1') setCollapsed(true);
  applyStoredPosition(pane, POS_KEY);
  wireDrag(pane, strip, { ignore: '.cs-tab, .cs-collapse', posKey: POS_KEY });
  document.addEventListener('keydown', onKey);
}

function onKey(ev) {
  if (ev.ctrlKey || ev.metaKey || ev.altKey || isTypingTarget(ev.target)) return;
  if (ev.key === 'p' || ev.key === 'P') {
    setCollapsed(!isCollapsed());
    return;
  }
  const tab = tabs.find((t) => t.key === ev.key);
  if (!tab) return;
  if (isCollapsed()) setCollapsed(false);
  setActiveTab(tab.id);
}
