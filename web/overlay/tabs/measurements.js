// Measurements tab: the declared body against the model's box, and the unit rescale. The
// server negotiates it (the rule `detect` runs); this draws its answer.
import { state } from '../state.js';
import { refreshStatusPills, recomputeAllStatuses, renderActiveTab } from '../pane.js';
import { latestChecks, fetchChecks, findCheck, forgetChecks, waitForChecks } from '../checks.js';
import { esc, monoRow as row } from '../util.js';
import { isModelLoaded, modelInfo } from '../host.js';

const fmt3 = (v) => Number(v).toFixed(3);
const mils = (v) => (Number(v) / 0.0254).toFixed(1);
const sizes = (a) => `${a.map(fmt3).join(' × ')} mm <span class="dim">(${a.map(mils).join(' × ')} mils)</span>`;
const pct = (v) => (Number.isFinite(v) ? (v * 100).toFixed(2) + '%' : '∞');

function banner(n, mpn) {
  if (!n.passes) {
    return `<div class="cs-meas-status pill-fail">No rescale lands within ±5% on every axis (best: ${esc(n.label)}, max Δ ${pct(n.max_pct)}). Either the declared <code>body_dims_mm</code> is wrong or the STEP is geometrically broken. Sign-off blocked.</div>`;
  }
  if (n.factor === 1) return '<div class="cs-meas-status pill-ok">Match within ±5% — declared mm honored, no rescale needed.</div>';
  return `<div class="cs-meas-status pill-partial">Auto-rescaled by ${esc(n.label)} — ${esc(n.reason)} Sign-off will record the applied scale in <code>${esc(mpn || 'chip')}.pinforge.json</code>.</div>`;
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

function emptyBody(body, html) {
  state.status.measurements = '○';
  refreshStatusPills();
  body.innerHTML = html;
}

export function renderMeasurementsTab(body) {
  if (waitForChecks(body, 'measurements', renderMeasurementsTab)) return;
  const answer = latestChecks();
  const m = answer.measurement;
  const n = answer.negotiation;
  if (!m || !n) {
    const undetected = !isModelLoaded() || findCheck(answer, 'detection') || findCheck(answer, 'step');
    if (undetected) {
      const why = isModelLoaded() ? 'This model carries no contact detection — convert it with narvo-meshcast to measure its body.' : 'Waiting for the model to load — body bbox not available yet.';
      emptyBody(body, `<div class="cs-section"><div class="cs-empty">${why}</div>
        <div class="cs-actions"><button type="button" class="cs-btn cs-btn-secondary" id="csMeasRetry">Retry</button></div></div>`);
      body.querySelector('#csMeasRetry').addEventListener('click', () => {
        forgetChecks();
        renderMeasurementsTab(body);
      });
      return;
    }
    emptyBody(body, `<div class="cs-section"><div class="cs-section-title">Body</div><div class="cs-empty">No <code>body_dims_mm</code> is declared in
      <code>info.json</code>, and the <code>package</code> field carries no parseable W×H×D mm tuple. Add <code>"body_dims_mm": [w, h, d]</code> to <code>info.json</code>.</div></div>`);
    return;
  }
  // The record carries the measurement as the server made it.
  state.measurements = m;
  state.status.measurements = m.status;
  refreshStatusPills();
  const rows = (n.candidates || []).map((c) => {
    const cls = [c.label === n.label ? 'is-winner' : '', Number.isFinite(c.max_pct) && c.max_pct <= n.tolerance ? 'is-ok' : ''].filter(Boolean).join(' ');
    return `<tr class="${cls}"><td class="mono">${esc(c.label)}</td><td class="num">${pct(c.max_pct)}</td><td class="dim">${esc(c.reason)}</td></tr>`;
  }).join('');
  body.innerHTML = `
    <div class="cs-section"><div class="cs-section-title">Declared vs detected</div>
      ${row('Declared', sizes(m.declared_mm))}${row('Detected', sizes(m.detected_mm))}${row('Source node', esc(m.detected_source))}${upAxisRow()}</div>
    <div class="cs-section"><div class="cs-section-title">Rescale negotiation</div>
      ${row('Best scale', esc(n.label))}${row('Scaled', sizes(n.scaled_mm))}${row('Max Δ', pct(n.max_pct))}${row('Tolerance', '±5%')}</div>
    <div class="cs-section"><div class="cs-section-title">Status</div>${banner(n, state.spec && state.spec.mpn)}</div>
    <div class="cs-section"><div class="cs-section-title">Candidates</div>
      <table class="cs-tbl"><thead><tr><th>Scale</th><th class="num">Max Δ</th><th>Reason</th></tr></thead><tbody>${rows}</tbody></table></div>`;
}

// Measures; the pane shows the result only when the Measurements tab is the one open (the
// command line must not paint another tab's body with it).
export async function runMeasurements() {
  await fetchChecks();
  const body = state.activeTab === 'measurements' ? document.getElementById('cs-body') : null;
  renderMeasurementsTab(body || document.createElement('div'));
  recomputeAllStatuses();
  return state.measurements ?? null;
}

// What was measured on the previous model no longer applies.
export function forgetMeasurements() {
  forgetChecks();
  state.measurements = undefined;
  state.status.measurements = '○';
  refreshStatusPills();
  if (state.activeTab === 'measurements') renderActiveTab();
}

