// Small helpers shared by the validator pane: escaping, server calls, storage, icons.
import { getJson } from './host.js';

export { isTypingTarget } from './host.js';

// Every manifest, path or footprint value that goes into markup passes through these.
export function esc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function escAttr(s) {
  return esc(s).replace(/"/g, '&quot;');
}

// One label/value row and one titled section of a tab; html is already escaped markup. A row
// may carry a tooltip; a figures row sets its value in the mono face.
export const row = (label, html, cls = 'value', tip) =>
  `<div class="cs-row"${tip ? ` data-tooltip="${escAttr(tip)}"` : ''}><span class="label">${esc(label)}</span><span class="${cls}">${html}</span></div>`;
export const monoRow = (label, html, tip) => row(label, html, 'value mono', tip);
export const section = (title, html) => `<div class="cs-section"><div class="cs-section-title">${esc(title)}</div>${html}</div>`;

export function basename(p) {
  const s = p === undefined || p === null ? '' : String(p);
  if (!s) return '—';
  return s.slice(s.lastIndexOf('/') + 1);
}

export function log(...args) {
  console.log('[pinforge]', ...args);
}

// JSON of a 2xx answer, else null (a failed read leaves its field empty).
export function fetchJsonOrNull(path) {
  return getJson(path).catch(() => null);
}

// {ok, status, body} or {ok: false, error}; never throws.
export async function postJson(path, value) {
  try {
    const res = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) });
    let body = null;
    try {
      body = await res.json();
    } catch {
      return { ok: false, status: res.status, error: `${res.status}: the answer is not JSON` };
    }
    if (!res.ok) return { ok: false, status: res.status, body, error: (body && body.error) || `${res.status} ${res.statusText}` };
    return { ok: true, status: res.status, body };
  } catch (err) {
    return { ok: false, status: 0, error: err && err.message ? err.message : String(err) };
  }
}

export function readStore(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStore(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage unavailable or full: only the remembered layout is lost */
  }
}

const icon = (body) => `<svg class="cs-ic" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

export const ICONS = {
  folder: icon('<path d="M3 7.5A1.5 1.5 0 0 1 4.5 6H9l2 2h8.5A1.5 1.5 0 0 1 21 9.5v8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z"/>'),
  bookOpen: icon('<path d="M12 6.5C10 5 7 4.5 3.5 5v13c3.5-.5 6.5 0 8.5 1.5 2-1.5 5-2 8.5-1.5V5C17 4.5 14 5 12 6.5z"/><path d="M12 6.5v13"/>'),
};
