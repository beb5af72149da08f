// Pin-1 tab: the chip-side indicator, the footprints' silkscreen markers, and the placement
// controls. Agreement between the two sides is judged by eye, so the tab never shows "●".
import { state, FOOTPRINT_ORDER } from '../state.js';
import { esc, escAttr, row, section } from '../util.js';
import { CORNERS } from '../pin1/corners.js';
import { latestChecks, refreshWhenStale } from '../checks.js';
import {
  SHAPES, armPin1Click, disarmPin1Click, fpMarker, modelMarkerCorner, placePin1,
} from '../pin1/place.js';


export function pin1Summary(st) {
  const chip = !!st.userPin1Corner;
  const fp = !!fpMarker(st.footprintSources);
  if (chip && fp) return `Chip-side indicator (user-placed at ${st.userPin1Corner}) + footprint silkscreen marker both present. For visual corner-agreement, hover the chip top to spot the dimple and compare to the silk dot on the footprint overlay.`;
  if (chip) return `Chip-side indicator placed at ${st.userPin1Corner}, but no silkscreen marker on any of the ${FOOTPRINT_ORDER.length} footprint sources. Footprint may be missing its pin-1 dot — fix in upstream library.`;
  if (fp) return 'Footprint silkscreen marker present. Place a chip-side indicator using one of the corner buttons below.';
  return 'Neither the chip nor any footprint has a pin-1 indicator. Place a chip-side indicator with one of the corner buttons below.';
}

function placeControls(shape) {
  const marker = fpMarker(state.footprintSources);
  const modelCorner = modelMarkerCorner();
  const shapeButtons = Object.entries(SHAPES).map(([id, s]) =>
    `<button type="button" role="radio" name="cs-pin1-shape" aria-checked="${id === shape}" class="cs-btn ${id === shape ? 'cs-btn-primary' : 'cs-btn-secondary'}" data-shape="${id}" data-tooltip="${escAttr(s.tip)}">${esc(s.label)}</button>`).join('');
  const cornerButtons = CORNERS.map((c) => `<button type="button" class="cs-btn cs-btn-secondary" data-corner="${c}">${c}</button>`).join('');
  const modelButton = modelCorner
    ? `<button type="button" class="cs-btn cs-btn-primary" data-model-marker data-tooltip="${escAttr(`The model carries its own pin-1 marker; its nearest body corner is ${modelCorner}.`)}">Place at model marker (${modelCorner})</button>`
    : '';
  const fpButton = marker
    ? '<button type="button" class="cs-btn cs-btn-primary" data-fp-marker>Use footprint marker</button>'
    : '<button type="button" class="cs-btn cs-btn-secondary" disabled>Use footprint marker — unavailable</button>';
  const armed = !!state.pin1ClickArmed;
  return section('Place a synthetic indicator', `
    ${row('', 'The manufacturer\'s STEP carries no pin-1 product here; the indicator you place is tagged <code>pin1_indicator_user_placed</code> in the sign-off record.', 'value dim')}
    ${row('Shape', `<span class="cs-actions" role="radiogroup" id="cs-pin1-shape">${shapeButtons}</span>`)}
    ${row('Mode', fpButton)}
    ${row('Or pick a corner', `<span class="cs-actions">${cornerButtons}${modelButton}</span>`)}
    ${row('Or click on the body', `<button type="button" class="cs-btn ${armed ? 'cs-btn-primary' : 'cs-btn-secondary'}" data-arm>${armed ? 'Cancel click-to-place' : 'Click-to-place mode'}</button>`)}
    <div class="dim" style="font-size:11px">JS API: <code>window.narvoPinforge.placePin1({mode:'click', xyMm:[x,y], shape:'${esc(shape)}'})</code></div>`);
}

// The server's pin-1 check per source: the model's marked corner against the footprint's
// silkscreen mark (or pad 1), the rule `detect` runs.
const PILL = { pass: ['●', 'ok'], warn: ['◐', 'partial'], fail: ['✗', 'fail'], skip: ['─', 'pending'] };
function serverVerdicts() {
  const answer = latestChecks();
  if (!answer) return '<div class="cs-empty">Asking the server for its checks…</div>';
  const rows = (answer.checks || []).filter((c) => c.id.startsWith('pin1:')).map((c) => {
    const [glyph, cls] = PILL[c.status] || ['○', 'pending'];
    return row(c.id.slice(5), `${esc(c.detail)} <span class="pill ${cls}">${glyph}</span>`);
  });
  return rows.length ? rows.join('') : '<div class="cs-empty">No footprint source to compare with.</div>';
}

function footprintMarkers() {
  const sources = state.footprintSources || {};
  const keys = FOOTPRINT_ORDER.filter((k) => sources[k]);
  if (!keys.length) return '<div class="cs-empty">No footprint sources loaded.</div>';
  return keys.map((k) => {
    const s = sources[k];
    if (s._stub) return row(k, 'stub — not parsed', 'value dim');
    const found = s.pin1_silk && s.pin1_silk.found === true;
    return row(k, found ? 'silkscreen marker present <span class="pill ok">●</span>' : 'no marker <span class="pill pending">○</span>');
  }).join('');
}

export function renderPin1Tab(body) {
  const target = body || document.getElementById('cs-body');
  if (!target) return;
  const shape = SHAPES[state.userPin1Shape] ? state.userPin1Shape : 'dimple';
  const placed = !!state.userPin1Corner;
  const summary = pin1Summary(state);
  const error = state.pin1Error ? `<div class="cs-banner fail" id="cs-pin1-error">${esc(state.pin1Error)}</div>` : '';
  target.innerHTML = `${error}
    ${section('Chip-side indicator', placed
      ? row('Detected', `${esc(state.userPin1Corner)} · ${esc(SHAPES[state.userPin1Shape]?.label || '')} <span class="pill ok">●</span> <button type="button" class="cs-btn cs-btn-secondary" data-remove>Remove</button>`)
      : row('Detected', '<span class="cs-amber">none — manufacturer STEP has no pin-1 product</span> <span class="pill pending">○</span>'))}
    ${placed ? '' : placeControls(shape)}
    ${section('Footprint silkscreen marker', footprintMarkers())}
    ${section('Model against footprints', serverVerdicts())}
    ${section('Agreement', `<div class="cs-banner ${state.status.pin1 === '✗' ? 'fail' : 'partial'}">${esc(summary)}</div>`)}`;
  wire(target);
  refreshWhenStale('pin1', () => renderPin1Tab());
}

// Errors stay in the tab and are logged; a dialog would freeze the page and its pollers.
function report(what, r) {
  if (r && r.error) {
    console.error(`[pinforge] placePin1 ${what}:`, r.error);
    state.pin1Error = r.error;
    renderPin1Tab();
  }
}

function wire(body) {
  const shape = () => state.userPin1Shape || 'dimple';
  for (const b of body.querySelectorAll('[data-shape]')) {
    b.addEventListener('click', () => {
      state.userPin1Shape = b.dataset.shape;
      renderPin1Tab();
    });
  }
  for (const b of body.querySelectorAll('[data-corner]')) {
    b.addEventListener('click', () => report('corner', placePin1({ mode: 'corner', corner: b.dataset.corner, shape: shape() })));
  }
  body.querySelector('[data-fp-marker]')?.addEventListener('click', () => report('fpMarker', placePin1({ mode: 'fpMarker', shape: shape() })));
  body.querySelector('[data-model-marker]')?.addEventListener('click', () => report('modelMarker', placePin1({ mode: 'modelMarker', shape: shape() })));
  body.querySelector('[data-arm]')?.addEventListener('click', () => {
    if (state.pin1ClickArmed) disarmPin1Click();
    else report('click', armPin1Click());
  });
  body.querySelector('[data-remove]')?.addEventListener('click', () => window.narvoPinforge.removePin1Indicator());
}

