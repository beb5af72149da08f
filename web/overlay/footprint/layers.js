// Which footprint layers are shown, the stock footprint, and the pins-over-pads check: the
// members the command line drives.
import { state, FOOTPRINT_ORDER, presentSourceKeys } from '../state.js';
import { renderActiveTab } from '../pane.js';
import { fetchJsonOrNull } from '../util.js';
import { renderFootprintOverlay, ensureOverlayDisposed } from './draw.js';
import { fetchChecks } from '../checks.js';
import { padsInModelFrame, placementText } from './placement.js';
import { pins } from '../host.js';

const rerenderIfActive = () => {
  if (state.activeTab === 'footprint') renderActiveTab();
};

let sourcesRequest = null;
// The sources, read again when the start-up read failed; one request at a time.
export function ensureSources() {
  if (state.footprintSources) return Promise.resolve(state.footprintSources);
  if (!sourcesRequest) {
    sourcesRequest = fetchJsonOrNull('api/footprint-sources').then((s) => {
      sourcesRequest = null;
      if (s && typeof s === 'object') state.footprintSources = s;
      return state.footprintSources;
    });
  }
  return sourcesRequest;
}

// A tab that needs the sources before they arrived says so and renders again once they are
// here, if it is still the open one. True while waiting.
export function waitForSources(body, tabId, render) {
  if (state.footprintSources) return false;
  body.innerHTML = '<div class="cs-empty">Loading footprint sources…</div>';
  ensureSources().then((s) => {
    if (s && state.activeTab === tabId) render(body);
  });
  return true;
}

export const presentSources = () => presentSourceKeys(state.footprintSources);

// A source that places its 3D model (KiCad's model entry) is drawn where the model's own
// frame puts it: the placement undone, so the pads lie under the chip's STEP as it is.
function showLayer(key, on) {
  const src = state.footprintSources && state.footprintSources[key];
  if (on) renderFootprintOverlay(key, padsInModelFrame(src), { placement: placementText(src) });
  else ensureOverlayDisposed('fp-' + key);
  state.fpOverlaysOn[key] = !!on;
}

export function setFootprintOverlay(src, on) {
  const entry = state.footprintSources && state.footprintSources[src];
  if (!FOOTPRINT_ORDER.includes(src) || !entry || entry._stub) return { error: 'no source ' + src };
  showLayer(src, on);
  rerenderIfActive();
  return { ok: true, src, on: !!on };
}

export function setAllFootprintOverlays(on) {
  if (!state.footprintSources) return { error: 'no footprint sources loaded' };
  const keys = presentSources();
  for (const k of keys) if (!!state.fpOverlaysOn[k] !== !!on) showLayer(k, on);
  rerenderIfActive();
  return { ok: true, count: keys.length, on: !!on };
}

// First visit of the tab with sources: every present source is shown once.
export function autoShowOnce() {
  if (state.fpOverlaysAutoShown) return;
  const keys = presentSources();
  if (!keys.length) return;
  state.fpOverlaysAutoShown = true;
  for (const k of keys) if (!state.fpOverlaysOn[k]) showLayer(k, true);
}

export function stockName() {
  const spec = state.spec || {};
  return spec.footprint_name || spec.stock_footprint_id || null;
}

export async function loadStockLibraryOverlay(force) {
  const opts = force && typeof force === 'object' ? force : { force: !!force };
  const name = stockName();
  if (!name) return { error: 'no footprint_name in spec' };
  if (!opts.force && state.stockOverlay && state.stockOverlay.loaded) return { ok: true, cached: true };
  state.stockOverlay = { loading: true };
  rerenderIfActive();
  try {
    let q = 'footprint_name=' + encodeURIComponent(name);
    if (state.spec && state.spec.kicad_3d_name) q += '&kicad_3d_name=' + encodeURIComponent(state.spec.kicad_3d_name);
    const res = await fetch('api/kicad-stock?' + q, { cache: 'no-store' });
    const reply = await res.json();
    if (reply && reply.parsed) {
      state.stockOverlay = {
        loaded: true,
        parsed: reply.parsed,
        fetched_url: reply.kicad_mod_url || null,
        matched: reply.matched_footprint_name || name,
        kicad_3d_url: reply.kicad_3d_url || null,
      };
    } else {
      const error = (reply && reply.error_kicad_mod && reply.error_kicad_mod.error) || (reply && reply.error) || 'no parsed pads in response (service-footlib probably 404)';
      state.stockOverlay = { loaded: false, error };
    }
  } catch (err) {
    state.stockOverlay = { loaded: false, error: err && err.message ? err.message : String(err) };
  }
  rerenderIfActive();
  return state.stockOverlay;
}

export function setStockOverlayVisible(on) {
  if (!state.stockOverlay || !state.stockOverlay.loaded) return { error: 'stock library not loaded — call loadStockLibraryOverlay() first' };
  const parsed = state.stockOverlay.parsed;
  const pads = parsed && Array.isArray(parsed.pads) ? padsInModelFrame(parsed) : [];
  if (on && pads.length) renderFootprintOverlay('stock', pads, { placement: placementText(parsed) });
  else ensureOverlayDisposed('fp-stock');
  state.fpOverlaysOn.stock = !!on;
  rerenderIfActive();
  return { ok: true, on: !!on };
}

// One source's pins-over-pads check from the server's answer, as the page draws the
// footprint: laid as its file lays it. Where only a turn fits, the check's verdict and the
// turn come along.
export function pinsOverPadsFrom(answer, key) {
  const fp = answer && answer.footprints && answer.footprints.sources ? answer.footprints.sources[key] : null;
  const check = fp && fp.pins_over_pads;
  if (!check) return { error: fp && fp.footprint ? fp.footprint.detail : `the server has no pins-over-pads check for ${key}` };
  const found = check.found || {};
  const drawn = found.as_drawn || found;
  return {
    ok: true,
    source: key,
    status: check.status,
    detail: check.detail,
    turned_deg: found.turned_deg || 0,
    matched: drawn.matched,
    pads: check.expected ? check.expected.pads : null,
    padsWithoutContact: drawn.pads_without_contact || [],
    contactsWithoutPad: drawn.contacts_without_pad || [],
    pad1Contact: drawn.pad1_contact ?? null,
    pad1UnderPin1: !!drawn.pad1_under_pin1,
  };
}

// The model's contacts against one source's pads (the first present source by default).
export async function pinsOverPads(source) {
  const key = source || presentSources()[0];
  const entry = key && state.footprintSources && state.footprintSources[key];
  if (!entry || !Array.isArray(entry.pads)) return { error: 'no source ' + (source || '(none present)') };
  const contacts = pins();
  if (!contacts.length) return { error: 'no contacts found on the model' };
  const answer = await fetchChecks();
  if (!answer) return { error: 'the server did not answer with its checks' };
  return { ...pinsOverPadsFrom(answer, key), pin1_source: contacts[0].pin1_source };
}

// A new model: its layers go, and what is switched on is drawn again over it.
export function redrawShownLayers() {
  for (const [k, on] of Object.entries(state.fpOverlaysOn)) {
    if (!on) continue;
    if (k === 'stock') setStockOverlayVisible(true);
    else showLayer(k, true);
  }
}
