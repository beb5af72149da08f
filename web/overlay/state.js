// The validator's shared state and the status rules the tabs follow. Every field the overlay
// uses is declared here; one that starts undefined means "not yet", which some readers test for.

export const GLYPH_CLASS = { '●': 'ok', '◐': 'partial', '○': 'pending', '✗': 'fail', '─': 'na' };

export const FOOTPRINT_ORDER = ['kicad', 'fusion', 'altium', 'datasheet', 'docmine'];

export const state = {
  // What the server says about the chip.
  paths: null,
  spec: null,
  specDerived: {}, // fields enrichment guessed; shown as guesses, never saved as declared
  specError: null, // why info.json could not be read, when it is there but broken
  footprintSources: null,
  docmineResult: null,
  chip3d: null,

  // The pane.
  activeTab: 'source',
  status: { source: '○', measurements: '○', footprint: '○', pin1: '○', signoff: '○', heatsink: '─', solderjet: '─' },
  editingSpec: false,

  // Measurements: the scale negotiation's result, undefined until it has run.
  measurements: undefined,

  // Footprint layers.
  fpOverlaysOn: {}, // source key → its pad layer is shown
  fpOverlaysAutoShown: false,
  stockOverlay: null, // the stock library footprint: {loading, loaded, parsed, error}
  docmineOverlayOn: false,
  docmineAutoShown: false,
  docmineSkipped: undefined, // the datasheet drawing's shapes left out, by tag
  fauxPcbOn: undefined,
  fauxPcbDims: undefined, // {w_mm, h_mm, drilled} of the plate shown
  fauxPcbSuppressedEpHoles: undefined,

  // Pin 1.
  userPin1Corner: undefined,
  userPin1Shape: undefined,
  userPin1Mode: undefined,
  pin1ClickArmed: undefined,
  pin1LastClick: undefined,
  pin1Error: undefined,
  laserEtchText: '',
  laserEtch: null,
  debugAnchorsOn: false,

  // Board overlays.
  heatsinkGrid: undefined,
  heatsinkOn: undefined, // undefined until the tab first shows a grid, which then turns it on
  viasOn: undefined,
  epPourOn: undefined,
  epCopperPour: undefined,
  solderjet: undefined,
  solderjetOn: undefined,
  solderjetPick: undefined,

  // Generated geometry and its hover annotations.
  generation: undefined, // kind → {status, error}
  generatedChipLoaded: undefined,
  generatedFpLoaded: undefined,
  chipAnnotations: undefined,
  fpAnnotations: undefined,

  // Sign-off.
  decorativeProductNames: [],
  signoffResult: undefined,
  signoffNote: undefined,
};

// Present, and neither null, "" nor "?"; a body counts only as an array.
export function isDeclared(spec, field) {
  if (!spec || typeof spec !== 'object') return false;
  const v = spec[field];
  if (field === 'body_dims_mm') return Array.isArray(v);
  return v !== undefined && v !== null && v !== '' && v !== '?';
}

export function isPresentSource(src) {
  return !!src && typeof src === 'object' && !src._stub && Number(src.pad_count) > 0;
}

// Keys of the present sources, in the order the validator walks them.
export function presentSourceKeys(sources) {
  return FOOTPRINT_ORDER.filter((k) => isPresentSource(sources && sources[k]));
}

