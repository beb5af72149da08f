// The validator's shared state, the tab table and the status rules every tab follows.

export const TABS = [
  { id: 'source', label: 'Source', key: '1' },
  { id: 'measurements', label: 'Measurements', key: '2' },
  { id: 'footprint', label: 'Footprint', key: '3' },
  { id: 'pin1', label: 'Pin-1', key: '4' },
  { id: 'signoff', label: 'Sign-off', key: '5' },
  { id: 'heatsink', label: 'Heatsink', key: '6' },
  { id: 'solderjet', label: 'Solder-jet', key: '7' },
];

export const GLYPH_CLASS = { '●': 'ok', '◐': 'partial', '○': 'pending', '✗': 'fail', '─': 'na' };

export const FOOTPRINT_ORDER = ['kicad', 'fusion', 'altium', 'datasheet', 'docmine'];

export const state = {
  paths: null,
  spec: null,
  specDerived: {}, // fields enrichment guessed; shown as guesses, never saved as declared
  specError: null, // why info.json could not be read, when it is there but broken
  footprintSources: null,
  activeTab: 'source',
  status: { source: '○', measurements: '○', footprint: '○', pin1: '○', signoff: '○', heatsink: '─', solderjet: '─' },
  decorativeProductNames: [],
  docmineResult: null,
  chip3d: null,
  editingSpec: false,
  laserEtchText: '',
  laserEtch: null,
  debugAnchorsOn: false,
  measurements: undefined,
  userPin1Corner: undefined,
};

// Present, and neither null, "" nor "?"; a body counts only as an array.
export function isDeclared(spec, field) {
  if (!spec || typeof spec !== 'object') return false;
  const v = spec[field];
  if (field === 'body_dims_mm') return Array.isArray(v);
  return v !== undefined && v !== null && v !== '' && v !== '?';
}

// Judged on what the manifest declares: a value enrichment guessed does not count.
export function sourceStatus(spec, derived = {}) {
  const declared = (f) => isDeclared(spec, f) && !(f in derived);
  const n = ['pin_count', 'structural_type', 'body_dims_mm'].filter(declared).length;
  return n === 3 ? '●' : n > 0 ? '◐' : '○';
}

export function isPresentSource(src) {
  return !!src && typeof src === 'object' && !src._stub && Number(src.pad_count) > 0;
}

// Keys of the present sources, in the order the validator walks them.
export function presentSourceKeys(sources) {
  return FOOTPRINT_ORDER.filter((k) => isPresentSource(sources && sources[k]));
}

export function footprintStatus(sources) {
  const n = presentSourceKeys(sources).length;
  return n === 0 ? '✗' : n === 1 ? '○' : '◐';
}

export function pin1Status(st) {
  if (st.userPin1Corner) return '◐';
  const sources = st.footprintSources || {};
  return FOOTPRINT_ORDER.some((k) => sources[k] && sources[k].pin1_silk && sources[k].pin1_silk.found === true) ? '◐' : '✗';
}
