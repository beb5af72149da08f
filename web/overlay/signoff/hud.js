// The floating sign-off HUD: every finer check from every tab, a tally, and the button. The
// button follows the same gate evaluation as the Sign-off tab.
import { state, GLYPH_CLASS } from '../state.js';
import { setActiveTab, statusListeners } from '../pane.js';
import { esc, escAttr, isTypingTarget, readStore, writeStore } from '../util.js';
import { hudSummary } from './gates.js';
import { signOff } from './post.js';

const POS_KEY = 'pinforge.signoff-hud.pos';
const COLLAPSED_KEY = 'pinforge.signoff-hud.collapsed';
const HEADER_PX = 44;
const KEEP_PX = 60;

const hud = () => document.getElementById('cs-signoff-hud');

function setCollapsed(el, on) {
  el.classList.toggle('collapsed', on);
  writeStore(COLLAPSED_KEY, on ? '1' : '0');
}

function wireDrag(el, head) {
  head.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || ev.target.closest('.cs-so-collapse')) return;
    ev.preventDefault();
    const r = el.getBoundingClientRect();
    const parent = el.offsetParent ? el.offsetParent.getBoundingClientRect() : { left: 0, top: 0 };
    const start = { x: ev.clientX, y: ev.clientY, left: r.left - parent.left, top: r.top - parent.top };
    let moved = false;
    el.classList.add('dragging');
    const move = (e) => {
      moved = moved || Math.abs(e.clientX - start.x) + Math.abs(e.clientY - start.y) > 2;
      const w = el.offsetWidth;
      el.style.left = Math.min(Math.max(start.left + e.clientX - start.x, KEEP_PX - w), window.innerWidth - KEEP_PX) + 'px';
      el.style.top = Math.min(Math.max(start.top + e.clientY - start.y, HEADER_PX), window.innerHeight - KEEP_PX) + 'px';
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      el.classList.remove('dragging');
      if (moved) writeStore(POS_KEY, JSON.stringify({ x: parseInt(el.style.left, 10), y: parseInt(el.style.top, 10) }));
      else if (el.classList.contains('collapsed')) setCollapsed(el, false);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  });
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
  try {
    const pos = JSON.parse(readStore(POS_KEY) || 'null');
    if (pos && Number.isFinite(pos.x) && Number.isFinite(pos.y)) {
      el.style.left = pos.x + 'px';
      el.style.top = pos.y + 'px';
    }
  } catch {
    /* a broken stored position is ignored */
  }
  if (readStore(COLLAPSED_KEY) === '1') el.classList.add('collapsed');
  el.querySelector('.cs-so-collapse').addEventListener('click', (ev) => {
    ev.stopPropagation();
    setCollapsed(el, true);
  });
  wireDrag(el, el.querySelector('.cs-so-head'));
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
