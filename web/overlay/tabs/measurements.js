// Measurements tab: the declared body against the model's box, and the unit rescale.
import { state } from '../state.js';
import { refreshStatusPills, recomputeAllStatuses, renderActiveTab } from '../pane.js';
import { TOLERANCE, negotiateScale, parseBodyDims, scaleStatus } from '../measure/scale.js';
import { esc, monoRow as row } from '../util.js';
import { detectedBodyMm, detection, isModelLoaded, modelInfo } from '../host.js';

const fmt3 = (v) => Number(v).toFixed(3);
const mils = (v) => (Number(v) / 0.0254).toFixed(1);
const sizes = (a) => `${a.map(fmt3).join(' × ')} mm <span class="dim">(${a.map(mils).join(' × ')} mils)</span>`;
const pct = (v) => (Number.isFinite(v) ? (v * 100).toFixed(2) + '%' : '∞');

// The body's size from the conversion service's detection (its body box, its height taken
// from the seating plane: a datasheet's body thickness is the seated height, while the
// body-coloured faces start above the leads' standoff), in the detection's Z-up frame.
export function detectBodyBbox() {
  const det = detection();
  return detectedBodyMm(det);
}

function banner(result, mpn) {
  if (!result.passes) {
    return `<div class="cs-meas-status pill-fail">No rescale lands within ±5% on every axis (best: ${esc(result.label)}, max Δ ${pct(result.maxPct)}). Either the declared <code>body_dims_mm</code> is wrong or the STEP is geometrically broken. Sign-off blocked.</div>`;
  }
  if (result.isUnit) return '<div class="cs-meas-status pill-ok">Match within ±5% — declared mm honored, no rescale needed.</div>';
  return `<div class="cs-meas-status pill-partial">Auto-rescaled by ${esc(result.label)} — ${esc(result.reason)} Sign-off will record the applied scale in <code>${esc(mpn || 'chip')}.pinforge.json</code>.</div>`;
}

// The up axis the detection found; a model not drawn Z up is shown turned upright.
function upAxisRow() {
  const info = modelInfo();
  const up = info && info.up_axis;
  if (!up) return '';
  if (up === '+Z') return row('Up axis', '+Z ●');
  const how = info.turned ? 'shown turned upright, so the checks ran on it Z up' : 'shown as drawn';
  return row('Up axis', `${esc(up)} ✗ <span class="dim">— the model is drawn ${esc(up)} up, not Z up; ${how}</span>`);
}

export function renderMeasurementsTab(body) {
  const declared = parseBodyDims(state.spec);
  if (!declared) {
    state.status.measurements = '○';
    refreshStatusPills();
    body.innerHTML = `<div class="cs-section"><div class="cs-section-title">Body</div><div class="cs-empty">No <code>body_dims_mm</code> is declared in
      <code>info.json</code>, and the <code>package</code> field carries no parseable W×H×D mm tuple. Add <code>"body_dims_mm": [w, h, d]</code> to <code>info.json</code>.</div></div>`;
    return;
  }
  const detected = detectBodyBbox();
  if (!detected) {
    state.status.measurements = '○';
    refreshStatusPills();
    const loaded = isModelLoaded();
    const why = loaded ? 'This model carries no contact detection — convert it with narvo-meshcast to measure its body.' : 'Waiting for the model to load — body bbox not available yet.';
    body.innerHTML = `<div class="cs-section"><div class="cs-empty">${why}</div>
      <div class="cs-actions"><button type="button" class="cs-btn cs-btn-secondary" id="csMeasRetry">Retry</button></div></div>`;
    body.querySelector('#csMeasRetry').addEventListener('click', () => renderMeasurementsTab(body));
    return;
  }
  const result = negotiateScale(declared, detected.mm);
  const status = scaleStatus(result);
  state.measurements = {
    declared_mm: declared,
    detected_mm: detected.mm,
    detected_source: detected.source,
    up_axis: modelInfo()?.up_axis ?? null,
    applied_scale: result.passes ? result.factor : 1,
    applied_label: result.passes ? result.label : '×1',
    max_axis_pct: result.maxPct,
    passes: result.passes,
    status,
  };
  state.status.measurements = status;
  refreshStatusPills();
  const rows = result.candidates.map((c) => {
    const cls = [c.label === result.label ? 'is-winner' : '', c.maxPct <= TOLERANCE ? 'is-ok' : ''].filter(Boolean).join(' ');
    return `<tr class="${cls}"><td class="mono">${esc(c.label)}</td><td class="num">${pct(c.maxPct)}</td><td class="dim">${esc(c.reason)}</td></tr>`;
  }).join('');
  body.innerHTML = `
    <div class="cs-section"><div class="cs-section-title">Declared vs detected</div>
      ${row('Declared', sizes(declared))}${row('Detected', sizes(detected.mm))}${row('Source node', esc(detected.source))}${upAxisRow()}</div>
    <div class="cs-section"><div class="cs-section-title">Rescale negotiation</div>
      ${row('Best scale', esc(result.label))}${row('Scaled', sizes(result.scaledMm))}${row('Max Δ', pct(result.maxPct))}${row('Tolerance', '±5%')}</div>
    <div class="cs-section"><div class="cs-section-title">Status</div>${banner(result, state.spec && state.spec.mpn)}</div>
    <div class="cs-section"><div class="cs-section-title">Candidates</div>
      <table class="cs-tbl"><thead><tr><th>Scale</th><th class="num">Max Δ</th><th>Reason</th></tr></thead><tbody>${rows}</tbody></table></div>`;
}

// Measures; the pane shows the result only when the Measurements tab is the one open (the
// command line must not paint another tab's body with it).
export function runMeasurements() {
  const body = state.activeTab === 'measurements' ? document.getElementById('cs-body') : null;
  renderMeasurementsTab(body || document.createElement('div'));
  recomputeAllStatuses();
  return state.measurements ?? null;
}

// What was measured on the previous model no longer applies.
export function forgetMeasurements() {
  state.measurements = undefined;
  state.status.measurements = '○';
  refreshStatusPills();
  if (state.activeTab === 'measurements') renderActiveTab();
}

