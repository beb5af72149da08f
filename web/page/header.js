// Header subject block: source label, provenance pill and statistics.
import { page } from './state.js';
import { $, el } from './ui.js';

const PROVENANCE = { 'kicad-library': 'KiCad library', 'local-file': 'Local file', upload: 'Drop', unknown: 'unknown' };

export function setSourceLabel(source, sourceType) {
  const text = source || 'No model loaded';
  const base = text.slice(text.lastIndexOf('/') + 1);
  page.sourceLabel = text;
  const set = (id, v) => {
    const n = $(id);
    if (n) n.textContent = v;
  };
  set('outlineSource', text);
  set('topSource', base);
  set('siFile', base);
  set('siSource', text);
  const type = sourceType || 'unknown';
  const pill = $('topProvenance');
  if (pill) {
    pill.setAttribute('data-source-type', type);
    pill.textContent = PROVENANCE[type] ?? type;
  }
}

export function setSubjectMeta() {
  const n = page.assemblyTree.length;
  const meta = $('topMeta');
  if (meta) meta.replaceChildren(el('span', { class: 'sep', text: '·' }), `${n} nodes`);
  const nodes = $('siNodes');
  if (nodes) nodes.textContent = String(n);
  const size = $('siSize');
  if (size) size.textContent = '—';
}
