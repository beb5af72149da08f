// The chip's manifest details in the page's subject popover.
import { state } from '../state.js';
import { esc } from '../util.js';

const MAX = 120;

export const clip = (v) => {
  const s = String(v);
  return s.length > MAX ? s.slice(0, 117) + '...' : s;
};

// Rows for manufacturer, package, family and description, each only when it has a value.
export function popoverRows(spec) {
  if (!spec || typeof spec !== 'object') return [];
  const rows = [];
  for (const [k, v] of [['manufacturer', spec.manufacturer], ['package', spec.package || spec.package_family], ['family', spec.family], ['description', spec.description]]) {
    if (v === undefined || v === null || v === '' || typeof v === 'object') continue;
    rows.push([k, clip(v)]);
  }
  return rows;
}

// The popover lists its rows as a definition list; ours join it, marked cs-chip-meta.
export function enrichSubjectPopover() {
  try {
    const pop = document.getElementById('subject-info');
    if (!pop || pop.querySelector('.cs-chip-meta')) return;
    const list = pop.querySelector('dl.popover-rows') || pop;
    const html = popoverRows(state.spec).map(([k, v]) => `<dt class="popover-row cs-chip-meta k">${esc(k)}</dt><dd class="popover-row cs-chip-meta v">${esc(v)}</dd>`).join('');
    list.insertAdjacentHTML('beforeend', html);
  } catch {
    /* the popover is a convenience */
  }
}
