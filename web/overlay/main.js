// Validator overlay: turns the STEP viewer page into the chip validator. Bundled as one
// immediately invoked function; only window.narvoPinforge becomes global.
import { state } from './state.js';
import { applyBranding } from './branding.js';
import { injectStyles } from './styles.js';
import { buildPane, mountTabs, setActiveTab, renderActiveTab, recomputeAllStatuses, refreshStatusPills, statusListeners } from './pane.js';
import { TABS } from './tabs/index.js';
import { bottomLightOn, getJson, onModelLoaded, onTreeRebuilt } from './host.js';
import { deriveSpec } from './measure/enrich.js';
import { fetchJsonOrNull } from './util.js';
import { runMeasurements, forgetMeasurements } from './tabs/measurements.js';
import { forgetChecks, syncGates } from './checks.js';
import { armPin1Click, disarmPin1Click, placePin1, removePin1Indicator } from './pin1/place.js';
import { renderLaserEtch, setLaserEtchVisible } from './pin1/etch.js';
import { renderDebugAnchors, setDebugAnchorsVisible } from './pin1/anchors.js';
import { canSignOff, gateState } from './signoff/gates.js';
import { signoffRecordPreview } from './signoff/choices.js';
import { beginSignOff, signOff, signOffOutcome } from './signoff/post.js';
import { setupSignoffHud } from './signoff/hud.js';
import { autoFlagDecorativeFromTree, isDecorative, registerCtxExtras, setDecorative } from './signoff/decorative.js';
import { setHeatsinkVisible } from './board/heatsink.js';
import { setSolderJetVisible } from './board/solderjet.js';
import { setFauxPcbVisible } from './board/fauxpcb.js';
import { warmCsg } from './board/csg.js';
import { setupHoverHud } from './hover/card.js';
import { classifyMesh } from './hover/classify.js';
import { loadGeneratedGlb, showPlaceholder } from './hover/generated.js';
import { enrichSubjectPopover } from './hover/popover.js';
import { setDocmineVisible } from './footprint/docmine.js';
import {
  loadStockLibraryOverlay, pinsOverPads, redrawShownLayers, setAllFootprintOverlays, setFootprintOverlay, setStockOverlayVisible,
} from './footprint/layers.js';

// The datasheet's own pads join the footprint sources as a fifth one.
function addDocmineSource(sources, pads) {
  if (!sources || !pads || !Array.isArray(pads.pads) || !pads.pads.length) return;
  sources.docmine = {
    pads: pads.pads,
    pad_count: Number.isFinite(pads.pad_count) ? pads.pad_count : pads.pads.length,
    source: pads.source || 'docmine',
  };
}

// Generated geometry loads in the background, chip first; a placeholder row stands for each
// until it arrives or fails.
function startGeneratedGeometry(chip3d, docminePads) {
  const kinds = [];
  if (chip3d && chip3d.chip_3d) kinds.push('chip');
  if (docminePads && Array.isArray(docminePads.pads) && docminePads.pads.length) kinds.push('footprint');
  for (const k of kinds) showPlaceholder(k);
  for (const k of kinds) loadGeneratedGlb(k);
}

// A manifest that is there but broken comes back as an error with its reason, shown in the Source tab.
function fetchSpec() {
  state.specError = null;
  return getJson('api/spec').catch((err) => {
    state.specError = String(err && err.message ? err.message : err).replace(/^GET [^:]*: /, '');
    return null;
  });
}

async function init() {
  injectStyles();
  buildPane();
  refreshStatusPills();
  try {
    const [paths, spec, sources, docmine, docminePads, chip3d] = await Promise.all(
      ['api/paths', 'api/spec', 'api/footprint-sources', 'api/docmine', 'api/docmine-pads', 'api/docmine-chip3d'].map((p) =>
        p === 'api/spec' ? fetchSpec() : fetchJsonOrNull(p),
      ),
    );
    state.paths = paths;
    if (spec && typeof spec === 'object' && !Array.isArray(spec)) {
      const d = deriveSpec(spec);
      state.spec = d.spec;
      state.specDerived = d.derived;
    } else {
      state.spec = null;
      state.specDerived = {};
    }
    state.footprintSources = sources && typeof sources === 'object' ? sources : null;
    forgetChecks();
    state.docmineResult = docmine;
    state.chip3d = chip3d;
    addDocmineSource(state.footprintSources, docminePads);
    enrichSubjectPopover();
    startGeneratedGeometry(chip3d, docminePads);
  } catch (err) {
    console.error('[pinforge] initial fetch failed', err);
  }
  recomputeAllStatuses();
  renderActiveTab();
  return { ok: true };
}

function bootPinforge() {
  init().then(() => setTimeout(warmCsg, 1500));
  bottomLightOn();
  setupSignoffHud();
  statusListeners.push(() => syncGates(refreshStatusPills));
  registerCtxExtras();
  autoFlagDecorativeFromTree();
  onModelLoaded(() => {
    forgetMeasurements();
    redrawShownLayers();
    recomputeAllStatuses();
  });
  // Products that arrive with a later tree (the model loads after boot) are judged too.
  onTreeRebuilt(() => autoFlagDecorativeFromTree());
}

mountTabs(TABS);

const api = window.narvoPinforge || {};
Object.assign(api, {
  overlayLoaded: true,
  version: 'overlay-v0.3',
  state: () => state,
  setActiveTab,
  refreshStatus: () => {
    refreshStatusPills();
    return { ok: true };
  },
  reload: () => init(),
  runMeasurements,
  recomputeStatuses: () => {
    recomputeAllStatuses();
    return { ok: true, status: { ...state.status } };
  },
  placePin1,
  armPin1Click,
  disarmPin1Click,
  renderLaserEtch,
  setLaserEtchVisible,
  renderDebugAnchors,
  setDebugAnchorsVisible,
  removePin1User: removePin1Indicator,
  removePin1Indicator,
  setFootprintOverlay,
  setAllFootprintOverlays,
  loadStockLibraryOverlay,
  setStockOverlayVisible,
  pinsOverPads,
  setFauxPcbVisible,
  setDocmineVisible,
  setHeatsinkVisible,
  setSolderJetVisible,
  signoff: {
    gates: () => gateState(state),
    canSignOff: () => canSignOff(state),
    // The record the server would write now, without signing off.
    record: signoffRecordPreview,
    signOff,
    begin: beginSignOff,
    outcome: signOffOutcome,
  },
  setDecorative,
  isDecorative,
  loadGeneratedGlb,
  classifyMesh,
});
setupHoverHud(api);
window.narvoPinforge = api;

// The shell's header may finish rendering late: brand now and twice more.
const whenReady = (fn, delay) => {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => setTimeout(fn, delay));
  else setTimeout(fn, delay);
};
whenReady(applyBranding, 0);
setTimeout(applyBranding, 200);
setTimeout(applyBranding, 1000);
whenReady(bootPinforge, 250);
console.log('[pinforge-overlay] loaded — branding + Phase 1 right-pane + Tab 1 Source live');
