// The hover card: names whatever is under the pointer, with its key data. Every row comes
// from files or the datasheet extraction, so every value is escaped.
import { state } from '../state.js';
import { esc, escAttr, isTypingTarget } from '../util.js';
import { SOURCES } from '../footprint/draw.js';
import { classifyMesh } from './classify.js';
import { getScene } from '../host.js';

const THROTTLE_MS = 16;
const OFFSET_PX = 14;
const SKIP = new Set(['skyBox', 'shadowGround', 'ground', 'ViewerRoot']);

const hud = { el: null, enabled: true, suspended: false, last: null, lastAt: 0 };

const f2 = (v) => Number(v).toFixed(2);
const f3 = (v) => Number(v).toFixed(3);
const present = (v) => v !== undefined && v !== null && v !== '';
const pair = (a) => Array.isArray(a) && a.length >= 2;

// Looks up a pad of a footprint source by its number, compared as text.
export function lookupPadData(source, padNum) {
  const src = state.footprintSources && state.footprintSources[source];
  const pads = src && Array.isArray(src.pads) ? src.pads : source === 'stock' && state.stockOverlay?.parsed?.pads;
  if (!Array.isArray(pads)) return null;
  return pads.find((p) => String(p.number) === String(padNum)) || null;
}

function meshSize(mesh) {
  try {
    mesh.computeWorldMatrix(true);
    const b = mesh.getBoundingInfo().boundingBox;
    const d = b.maximumWorld.subtract(b.minimumWorld).scale(1000);
    return `${f2(d.x)} × ${f2(d.z)} × ${f2(d.y)} mm`;
  } catch {
    return '—';
  }
}

const row = (label, value, cls = 'v mono') => `<div class="cs-hh-row"><span class="k">${esc(label)}</span><span class="${cls}">${esc(value)}</span></div>`;

function generatedRows(d) {
  const r = [];
  if (d.source === 'OCCT') r.push(row('source', 'STEP file (OCCT-generated)', 'v'));
  if (present(d.pin_number)) r.push(row('pad', d.pin_number));
  if (present(d.signal)) r.push(row('signal', d.signal));
  if (present(d.function)) r.push(row('function', d.function, 'v fn'));
  if (present(d.lead_shape)) r.push(row('lead shape', d.lead_shape));
  if (present(d.side)) r.push(row('side', d.side));
  if (present(d.shape)) r.push(row('shape', d.shape + (Number(d.corner_radius_mm) > 0 ? ` r=${d.corner_radius_mm} mm` : '')));
  if (pair(d.size_mm)) r.push(row('pad size', `${f2(d.size_mm[0])} × ${f2(d.size_mm[1])} mm`));
  if (pair(d.center_mm)) r.push(row('center', `(${f3(d.center_mm[0])}, ${f3(d.center_mm[1])}) mm`));
  if (Array.isArray(d.layers) && d.layers.length) r.push(row('layers', d.layers.join(' + ')));
  if (present(d.body_width_mm)) r.push(row('body', `${d.body_width_mm} × ${d.body_depth_mm ?? '?'} × ${d.body_height_mm ?? '?'} mm`));
  if (present(d.standoff_mm)) r.push(row('standoff', `${d.standoff_mm} mm`));
  if (present(d.ep_width_mm)) r.push(row('EP size', `${d.ep_width_mm} × ${d.ep_depth_mm ?? '?'} mm`));
  return r;
}

function footprintRows(d) {
  const r = [row('source', SOURCES[d.source]?.label || d.source, 'v'), row('pad', d.pad)];
  const p = lookupPadData(d.source, d.pad);
  if (!p) return r;
  if (present(p.name)) r.push(row('signal', p.name));
  if (present(p.function)) r.push(row('function', p.function, 'v fn'));
  const cr = Number(p.corner_radius) || 0;
  r.push(row('shape', (p.shape && p.shape !== '?' ? p.shape : 'rect') + (cr > 0 ? ` r=${f2(cr)} mm` : '')));
  if (pair(p.size)) r.push(row('pad size', `${f2(p.size[0])} × ${f2(p.size[1])} mm`));
  if (pair(p.at)) r.push(row('center', `(${f3(p.at[0])}, ${f3(p.at[1])}) mm`));
  if (Array.isArray(p.layers) && p.layers.length) r.push(row('layers', p.layers.join(' + ')));
  const dr = p.drill;
  r.push(row('drill', dr && Number(dr.diameter) > 0 ? `${f2(dr.diameter)} mm ${dr.shape || ''}`.trim()
    : dr && pair(dr.size) ? `${f2(dr.size[0])}×${f2(dr.size[1])} mm ${dr.shape || ''}`.trim() : 'none'));
  return r;
}

// Fills the card for {mesh, cls}.
export function renderCard(c) {
  const el = hud.el;
  if (!el) return;
  const { mesh, cls } = c;
  const d = cls.detail || {};
  let rows;
  if (d.source === 'OCCT' || present(d.pin_number) || present(d.signal) || present(d.body_width_mm)) rows = generatedRows(d);
  else if (cls.kind === 'overlay-footprint' && d.source) rows = footprintRows(d);
  else if (['pad', 'ball', 'lead'].includes(cls.kind)) rows = [row('name', d.name || mesh.name), row('size', meshSize(mesh))];
  else if (cls.kind === 'overlay-vias') rows = [row('via', d.via), row('size', meshSize(mesh))];
  else rows = [row('size', meshSize(mesh))];
  el.style.borderLeftColor = cls.tint;
  el.innerHTML = `<div class="cs-hh-title" style="color:${escAttr(cls.tint)}">${esc(cls.label)}</div>${rows.join('')}`;
}

function hide() {
  if (hud.el) hud.el.style.display = 'none';
}

function accept(m) {
  if (!m || !m.isEnabled() || !m.isVisible || !(m.getTotalVertices?.() > 0)) return false;
  if (SKIP.has(m.name) || String(m.name).startsWith('viewCube') || m.metadata?.narvoBatch) return false;
  const a = m.material && typeof m.material.alpha === 'number' ? m.material.alpha : 1;
  return a >= 0.15 && (m.visibility ?? 1) >= 0.15;
}

// The hover logic at client coordinates; returns the last hover.
function update(clientX, clientY, now = performance.now()) {
  if (now - hud.lastAt < THROTTLE_MS) return hud.last;
  hud.lastAt = now;
  const scene = getScene();
  const canvas = scene?.getEngine?.().getRenderingCanvas?.();
  if (!scene || !canvas || !hud.el) return hud.last;
  if (!hud.enabled || hud.suspended) {
    hide();
    return hud.last;
  }
  const rect = canvas.getBoundingClientRect();
  const x = Number.isFinite(clientX) ? clientX - rect.left : scene.pointerX;
  const y = Number.isFinite(clientY) ? clientY - rect.top : scene.pointerY;
  const pick = scene.pick(x, y, accept);
  const mesh = pick && pick.hit ? pick.pickedMesh : null;
  const cls = mesh ? classifyMesh(mesh) : null;
  if (!cls) {
    hide();
    return hud.last;
  }
  renderCard({ mesh, cls });
  hud.last = { name: mesh.name, kind: cls.kind, label: cls.label };
  const el = hud.el;
  el.style.display = 'block';
  const px = Number.isFinite(clientX) ? clientX : rect.left + x;
  const py = Number.isFinite(clientY) ? clientY : rect.top + y;
  let left = px + OFFSET_PX;
  let top = py + OFFSET_PX;
  if (left + el.offsetWidth > window.innerWidth) left = px - OFFSET_PX - el.offsetWidth;
  if (top + el.offsetHeight > window.innerHeight) top = py - OFFSET_PX - el.offsetHeight;
  el.style.left = left + 'px';
  el.style.top = top + 'px';
  return hud.last;
}

export function setHoverEnabled(on) {
  hud.enabled = !!on;
  if (!on) hide();
  return { ok: true, on: hud.enabled };
}

const CARD_CSS = `#cs-hover-hud{position:fixed;pointer-events:none;z-index:55;display:none;background:rgba(20,24,30,0.94);
border:1px solid rgba(255,255,255,0.14);border-left:3px solid #00b8b1;border-radius:6px;padding:10px 12px;min-width:200px;max-width:320px;
font:11.5px Satoshi,system-ui,sans-serif;color:#e6edf3;backdrop-filter:blur(4px)}
#cs-hover-hud .cs-hh-title{font-family:'Familjen Grotesk',system-ui,sans-serif;font-weight:600;margin-bottom:4px}
#cs-hover-hud .cs-hh-row{display:flex;gap:8px;justify-content:space-between}
#cs-hover-hud .k{color:rgba(200,210,225,0.5);font-size:10.5px;min-width:56px}
#cs-hover-hud .v{font-weight:600;text-align:right}
#cs-hover-hud .v.mono{font-family:'JetBrains Mono',monospace;font-size:10.5px}
#cs-hover-hud .v.fn{font-weight:400;font-size:10.5px}`;

function wire(canvas) {
  let pending = false;
  canvas.addEventListener('pointermove', (ev) => {
    if (ev.buttons) {
      hide();
      return;
    }
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      update(ev.clientX, ev.clientY);
    });
  });
  canvas.addEventListener('pointerleave', hide);
  canvas.addEventListener('pointerdown', () => {
    hud.suspended = true;
    hide();
  });
  window.addEventListener('pointerup', () => {
    hud.suspended = false;
  });
  document.addEventListener('keydown', (ev) => {
    if (ev.ctrlKey || ev.metaKey || ev.altKey || isTypingTarget(ev.target)) return;
    if (ev.key === 'i' || ev.key === 'I') setHoverEnabled(!hud.enabled);
    else if (ev.key === 'Escape') setHoverEnabled(false);
  });
}

// Creates the card once the scene exists, and publishes hoverAt, lastHover, setHoverEnabled.
export function setupHoverHud(api) {
  Object.assign(api, {
    hoverAt: ({ x, y } = {}) => {
      const before = hud.last;
      const r = update(Number(x), Number(y));
      return r === before ? before : r;
    },
    lastHover: () => hud.last,
    setHoverEnabled,
  });
  const attempt = () => {
    const scene = getScene();
    const canvas = scene?.getEngine?.().getRenderingCanvas?.();
    if (!canvas) {
      setTimeout(attempt, 500);
      return;
    }
    if (hud.el) return;
    const style = document.createElement('style');
    style.textContent = CARD_CSS;
    document.head.append(style);
    hud.el = document.createElement('div');
    hud.el.id = 'cs-hover-hud';
    document.body.append(hud.el);
    wire(canvas);
  };
  attempt();
}
