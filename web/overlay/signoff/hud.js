// The floating sign-off HUD: every finer check from every tab, a tally, and the button. The
// button follows the same gate evaluation as the Sign-off tab.
import { state, GLYPH_CLASS } from '../state.js';
import { applyStoredPosition, setActiveTab, statusListeners, wireDrag } from '../pane.js';
import { esc, escAttr, isTypingTarget, readStore, writeStore } from '../util.js';
import { hudSummary } from './gates.js';
import { signOff } from './post.js';

const POS_KEY = 'pinforge.signoff-hud.pos';
const COLLAPSED_KEY = 'pinforge.signoff-hud.collapsed';

const hud = () => document.getElementById('cs-signoff-hud');

function setCollapsed(el, on) {
  el.classList.toggle('collapsed', on);
  writeStore(COLLAPSED_KEY, on ? '1' : '0');
}

function onKey(ev) {
  if (ev.ctrlKey || ev.metaKey || ev.altKey || isTypingTarget(ev.target)) return;
  if (ev.key !== 'g' && ev.key !== 'G') return;
  const el = hud();
  if (el) setCollapsed(el, !el.classList.contains('collapsed'));
}

export function setupSignoffHud() {
  const existing = hud();
  if (existing) return existing;
  const el = document.createElement('div');
  el.id = 'cs-signoff-hud';
  el.innerHTML = `<div class="cs-so-head"><span class="cs-so-title">Sign-off</span><span class="cs-so-tally"></span>
      <button type="button" class="cs-so-collapse" aria-label="Collapse" data-tooltip="Collapse to a compact badge that stays pinned. Click the badge to re-expand.">❮</button></div>
    <div class="cs-so-body"></div>
    <div class="cs-so-foot"><button type="button" class="cs-btn cs-btn-primary" id="cs-so-signoff-btn" disabled>Sign off</button></div>`;
  document.body.append(el);
  applyStoredPosition(el, POS_KEY);
  // Docked in the pane's column, below the pane, and a badge until opened: the chip and the
  // Outline stay clear at first sight.
  if (readStore(COLLAPSED_KEY) !== '0') el.classList.add('collapsed');
  el.querySelector('.cs-so-collapse').addEventListener('click', (ev) => {
    ev.stopPropagation();
    setCollapsed(el, true);
  });
  // A click on the head of the collapsed badge expands it.
  wireDrag(el, el.querySelector('.cs-so-head'), {
    ignore: '.cs-so-collapse',
    posKey: POS_KEY,
    onClick: () => el.classList.contains('collapsed') && setCollapsed(el, false),
  });
  el.querySelector('#cs-so-signoff-btn').addEventListener('click', () => doSignoff());
  document.addEventListener('keydown', onKey);
  if (!statusListeners.includes(renderSignoffHud)) statusListeners.push(renderSignoffHud);
  renderSignoffHud();
  return el;
}

export function renderSignoffHud() {
  const el = hud();
  if (!el) return;
  const s = hudSummary(state);
  const tally = el.querySelector('.cs-so-tally');
  tally.textContent = `${s.passed} / ${s.total} ✓`;
  tally.className = 'cs-so-tally ' + (s.ok ? 'pass' : 'block');
  const btn = el.querySelector('#cs-so-signoff-btn');
  if (!btn.dataset.busy) {
    btn.disabled = !s.ok;
    btn.className = 'cs-btn ' + (s.ok ? 'cs-btn-primary' : 'cs-btn-secondary');
    const n = s.blockers.length;
    btn.title = s.ok ? '' : `${n} hard gate${n > 1 ? 's' : ''} blocking: ${s.blockers.map((b) => b.label).join(', ')}`;
  }
  const sections = [];
  for (const r of s.rows) {
    let sec = sections.find((x) => x.name === r.section);
    if (!sec) sections.push((sec = { name: r.section, rows: [] }));
    sec.rows.push(r);
  }
  el.querySelector('.cs-so-body').innerHTML = sections.map((sec) => `<div class="cs-so-sec">${esc(sec.name)}</div>` + sec.rows.map((r) =>
    `<div class="cs-so-row${r.hard ? '' : ' soft'}" data-id="${escAttr(r.id)}" data-tab="${escAttr(r.tab)}" title="${escAttr(`${r.reason} — click to jump to ${r.tab} tab`)}">
      <span class="cs-so-glyph ${GLYPH_CLASS[r.glyph] || 'pending'}">${esc(r.glyph)}</span><span class="cs-so-label">${esc(r.label)}</span></div>`).join('')).join('');
  for (const row of el.querySelectorAll('.cs-so-row')) row.addEventListener('click', () => setActiveTab(row.dataset.tab));
}

export async function doSignoff() {
  const el = hud();
  const btn = el && el.querySelector('#cs-so-signoff-btn');
  if (!btn) return null;
  btn.disabled = true;
  btn.dataset.busy = '1';
  btn.textContent = 'Signing off…';
  let reply = null;
  try {
    reply = await signOff();
    btn.textContent = reply && reply.ok ? 'Signed ✓' : 'Failed';
    if (!(reply && reply.ok)) console.error('[pinforge] sign-off failed', reply);
  } catch (err) {
    console.error('[pinforge] sign-off failed', err);
    btn.textContent = 'Failed — see console';
  }
  delete btn.dataset.busy;
  renderSignoffHud();
  return reply;
}
