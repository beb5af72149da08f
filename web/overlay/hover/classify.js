// What a mesh under the pointer is, in plain words, from the names the overlays and the
// generated geometry give their meshes. Pure apart from the state it reads.
import { state } from '../state.js';

export const KINDS = {
  body: { label: 'chip body', tint: '#888' },
  pin1: { label: 'pin-1 indicator', tint: '#ffb74d' },
  pad: { label: 'SMD pad', tint: '#00b8b1' },
  lead: { label: 'SMD leg', tint: '#9d6cff' },
  ball: { label: 'BGA ball', tint: '#cfd8dc' },
  ep: { label: 'exposed pad / thermal', tint: '#ff7043' },
  tab: { label: 'reinforcement tab', tint: '#90a4ae' },
  marker: { label: 'silkscreen marker', tint: '#fff' },
  'overlay-footprint': { label: 'footprint pad (overlay)', tint: '#1de9b6' },
  'overlay-pcb': { label: 'FR4 board (faux)', tint: '#66bb6a' },
  'overlay-vias': { label: 'heatsink via', tint: '#c79a4f' },
  'overlay-solderjet': { label: 'solder-jet dome', tint: '#cfd8dc' },
  'overlay-pin1-user': { label: 'pin-1 indicator (user)', tint: '#ffb74d' },
};

const FP_SOURCES = ['kicad', 'fusion', 'altium', 'datasheet', 'docmine', 'stock'];
const of = (kind, detail = {}, over = {}) => ({ kind, label: KINDS[kind].label, tint: KINDS[kind].tint, detail, ...over });

function footprintPad(name) {
  for (const src of FP_SOURCES) {
    const head = `fp-${src}-pad-`;
    if (name.startsWith(head)) return { source: src, pad: name.slice(head.length) };
  }
  return null;
}

// The generated product a mesh belongs to: the nearest node, the mesh itself first, named as
// a product (meshes below one carry its name with a suffix, pinforge_lead_1_primitive0). The
// assembly nodes above the products (pinforge_chip) are not products.
const PRODUCT = /^pinforge_(?:body|pin1|ep|metadata|(?:lead|fp_pad)_[^_]+)/;
export function productOf(mesh) {
  for (let n = mesh; n; n = n.parent) {
    const m = typeof n.name === 'string' && PRODUCT.exec(n.name);
    if (m) return m[0];
  }
  return null;
}

// A card for a generated product; null for the metadata product, which is no part at all.
function generated(product) {
  if (product.startsWith('pinforge_metadata')) return null;
  const chip = state.chipAnnotations && state.chipAnnotations.products;
  const fp = state.fpAnnotations && state.fpAnnotations.products;
  const rec = (chip && chip[product]) || (fp && fp[product]) || {};
  const named = (word) => (rec.signal ? `${word} ${rec.pin_number ?? rec.number ?? '?'} (${rec.signal})` : product);
  if (product === 'pinforge_body') return of('body', { ...rec, source: 'OCCT' }, { label: 'chip body (generated)', tint: '#888' });
  if (product === 'pinforge_pin1') return of('pin1', rec, { label: 'pin-1 indicator (generated)' });
  if (product === 'pinforge_ep') return of('ep', rec, { label: 'exposed pad (generated)' });
  if (product.startsWith('pinforge_lead_')) return of('lead', { ...rec, source: 'OCCT' }, { label: named('lead'), tint: '#d4a84b' });
  if (product.startsWith('pinforge_fp_pad_')) return of('overlay-footprint', { ...rec, source: 'OCCT' }, { label: named('pad'), tint: '#c79a4f' });
  return undefined;
}

// {kind, label, tint, detail} or null.
export function classifyMesh(mesh) {
  if (!mesh) return null;
  const name = String(mesh.name || '');
  if (name.startsWith('fp-')) {
    const fp = footprintPad(name);
    return fp ? of('overlay-footprint', fp) : null;
  }
  if (name.startsWith('faux-pcb-plate')) return of('overlay-pcb', state.fauxPcbDims || {});
  const via = /^heatsink.*-barrel-(\d+)$/.exec(name);
  if (via) return of('overlay-vias', { via: Number(via[1]) });
  if (name.startsWith('solder-jet-')) return of('overlay-solderjet');
  if (name.startsWith('user-pin1-')) return of('overlay-pin1-user');
  const product = productOf(mesh);
  if (product) {
    const g = generated(product);
    if (g !== undefined) return g;
  }
  let node = mesh.parent;
  while (node && (String(node.name || '').startsWith('__') || String(node.name || '') === 'rootnode' || !node.name)) node = node.parent;
  if (!node) return null;
  const pname = String(node.name);
  const lower = pname.toLowerCase();
  if (lower === 'body') return of('body', { name: pname });
  if (/contact|lead|pin/.test(lower)) return of('lead', { name: pname });
  if (lower.includes('marker')) return of('marker', { name: pname });
  return of('body', { name: pname }, { label: 'chip part — ' + pname, tint: '#90a4ae' });
}
