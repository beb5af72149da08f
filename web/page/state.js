// Page-wide state shared by boot, the Outline, the tools and the script API.
// One mutable record instead of loose globals, so every module sees the same values.
export const page = {
  viewer: null, // ViewerInstance of the 3D viewer component
  scene: null,
  BABYLON: null,
  modelRoots: [],
  assemblyTree: [], // flat list of Outline entries in tree order
  nodeById: new Map(),
  materialsCache: [], // `materials` from /state or /api/load (name + baseColor)
  visibilityHistory: [],
  visibilityRedo: [],
  isolatedEntryId: null,
  activeTypeFilter: 'all',
  searchQuery: '',
  pinClusters: [], // contact clusters, filled by contact discovery
  contactInfo: null, // what the detection says beside the contacts: host, layout, pin1Source, exposed pad, marker
  contactHostId: null, // the Outline row the contact rows hang under
  stepMeta: null, // the step metadata the GLB carries (extras.narvo_step_meta), or null
  detection: null, // its B-rep chip detection: the page's only source of contacts
  modelTurned: false, // the model stood upright on the detection's up axis
  modelTurn: null, // that turn: {up_axis, axis, angle_deg, rows}
  footprintSources: null, // /api/footprint-sources, read at boot; numbers a model that has no pin-1 marker
  synthIdCounter: -1, // ids of material groups and contact rows; never reset
  modelLoaded: false,
  sourceLabel: 'No model loaded',
};

// Hooks that later tools fill in (measure, inspect, contact discovery).
// Defaults keep every caller working before they are registered.
export const hooks = {
  toggleMeasure: null,
  isMeasureActive: () => false,
  measureBackOut: null, // Escape in the measure tool: drop last pick or close; returns true when handled
  isInspectPinned: () => false,
  pinInspectCard: null,
  unpinInspectCard: null,
  measure: null, // (entryA, entryB) => result
  measurePick: null,
  measureClear: null,
  treePostProcessors: [], // run after the tree walk, e.g. grouping leaf primitives into material groups
};

export function nextSynthId() {
  return page.synthIdCounter--;
}
