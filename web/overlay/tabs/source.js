// Source tab: the manifest, the three structured fields and their editor, the chip's files,
// the datasheet, and the cosmetic etch and debug toggles.
import { state, isDeclared } from '../state.js';
import { renderActiveTab, recomputeAllStatuses } from '../pane.js';
import { forgetChecks, syncGates } from '../checks.js';
import { deriveSpec } from '../measure/enrich.js';
import { esc, escAttr, basename, postJson, ICONS, log, row } from '../util.js';
import { renderLaserEtch, setLaserEtchVisible } from '../pin1/etch.js';
import { setDebugAnchorsVisible } from '../pin1/anchors.js';

const STRUCTURAL_TYPES = [
  ['smd_pad', 'smd_pad (QFN/LGA/DFN)'],
  ['smd_leg', 'smd_leg (SOIC/QFP/SOT)'],
  ['ball', 'ball (BGA)'],
  ['thru_hole_pin', 'thru_hole_pin (DIP)'],
  ['ep_thermal', 'ep_thermal (EP only)'],
  ['lead_with_ep', 'lead_with_ep (QFN with center EP)'],
  ['hybrid_smd_thru', 'hybrid_smd_thru (USB-C)'],
];

const REVEAL_TIP = 'Reveal in the VS Code Explorer sidebar (delegates to narvo-vscode reveal).';
let saveError = null; // the last failed save, shown under the editor until the next try


export function revealPath(path) {
  postJson('api/reveal', { path }).then((r) => {
    if (!r.ok) log('reveal failed', r.error || '');
  });
}

// The datasheet is served by this server; the browser shows the PDF itself.
export function datasheetUrl() {
  return 'api/datasheet';
}

function guessNote(field) {
  return field in state.specDerived ? '<span class="cs-derived" data-tooltip="Guessed from the package text; not declared in info.json until you save it.">guessed</span>' : '';
}

function specViewRows(spec) {
  const declared = (f) => isDeclared(spec, f);
  const pins = declared('pin_count') ? esc(spec.pin_count) + guessNote('pin_count') : '<span class="cs-amber">declare pin_count</span>';
  const structure = declared('structural_type') ? esc(spec.structural_type) + guessNote('structural_type') : '<span class="cs-amber">declare structural_type</span>';
  const body = declared('body_dims_mm') ? spec.body_dims_mm.map((v) => esc(v)).join(' × ') + ' mm' + guessNote('body_dims_mm') : '<span class="cs-amber">declare body_dims_mm</span>';
  return row('Pin count', pins, 'value mono') + row('Structure', structure, 'value mono') + row('Body (mm)', body, 'value mono');
}

function specEditRows(spec) {
  const body = Array.isArray(spec.body_dims_mm) ? spec.body_dims_mm : [];
  const options = [['', '— pick —'], ...STRUCTURAL_TYPES]
    .map(([v, t]) => `<option value="${escAttr(v)}"${v && v === spec.structural_type ? ' selected' : ''}>${esc(t)}</option>`).join('');
  const dim = (i, ph) => `<input type="number" step="0.1" class="cs-spec-input cs-body-dim" data-dim="${i}" placeholder="${ph}" value="${escAttr(body[i] ?? '')}">`;
  return row('Pin count', `<input type="number" min="0" class="cs-spec-input" id="csSpecPins" placeholder="e.g. 16" value="${escAttr(isDeclared(spec, 'pin_count') ? spec.pin_count : '')}">`)
    + row('Structure', `<select class="cs-spec-input" id="csSpecType">${options}</select>`)
    + row('Body (mm)', `${dim(0, 'W')} ${dim(1, 'H')} ${dim(2, 'D')}`)
    + `<div class="cs-actions"><button type="button" class="cs-btn cs-btn-primary" id="csSpecSave">Save</button></div>`
    + (saveError ? `<div class="cs-error" id="csSpecError">${esc(saveError)}</div>` : '');
}

function fileRow(label, path) {
  if (!path) return row(label, '?', 'value dim');
  const button = `<button type="button" class="cs-reveal-icon" data-reveal="${escAttr(path)}" aria-label="Reveal in Explorer" data-tooltip="${escAttr(REVEAL_TIP)}">${ICONS.folder}</button>`;
  return `<div class="cs-row"><span class="label">${esc(label)}</span><span class="value mono" title="${escAttr(path)}">${esc(basename(path))}</span>${button}</div>`;
}

// Only what the manifest declares, plus the edits: a guess is never written as if declared.
function editedSpec(body) {
  const out = {};
  for (const [k, v] of Object.entries(state.spec || {})) if (!(k in state.specDerived)) out[k] = v;
  const pins = Number.parseInt(body.querySelector('#csSpecPins')?.value ?? '', 10);
  if (Number.isFinite(pins) && pins > 0) out.pin_count = pins;
  const type = body.querySelector('#csSpecType')?.value || '';
  if (type) out.structural_type = type;
  const dims = [...body.querySelectorAll('[data-dim]')].map((i) => (i.value.trim() === '' ? NaN : Number(i.value)));
  if (dims.length === 3 && dims.every(Number.isFinite)) out.body_dims_mm = dims;
  return out;
}

async function saveSpec(body, button) {
  const next = editedSpec(body);
  button.disabled = true;
  button.textContent = 'Saving…';
  const r = await postJson('api/spec', next);
  if (r.ok && r.body && r.body.ok === true && r.body.persisted === true) {
    saveError = null;
    const derived = deriveSpec(next);
    state.spec = derived.spec;
    state.specDerived = derived.derived;
    state.editingSpec = false;
    // A measurement judged against the old body no longer applies.
    state.measurements = undefined;
    state.status.measurements = '○';
    // The server judges the saved manifest: the pills follow its answer.
    forgetChecks();
    await syncGates();
    recomputeAllStatuses();
    if (['source', 'signoff', 'measurements'].includes(state.activeTab)) renderActiveTab();
    return { ok: true };
  }
  log('spec save failed', r.error || JSON.stringify(r.body));
  saveError = r.ok && r.body && r.body.persisted === false
    ? 'Not saved: this server has no chip library to write info.json into (it was started on a single STEP file).'
    : 'Not saved: ' + (r.error || (r.body && r.body.error) || 'the server did not confirm the save');
  button.disabled = false;
  button.textContent = 'Save (failed — retry)';
  let note = body.querySelector('#csSpecError');
  if (!note) {
    note = document.createElement('div');
    note.className = 'cs-error';
    note.id = 'csSpecError';
    button.closest('.cs-actions')?.after(note);
  }
  note.textContent = saveError;
  return { error: saveError };
}

export function renderSourceTab(body) {
  const paths = state.paths;
  // A server started on a single STEP file has paths but no manifest: show an empty one, so
  // the editor can say why a save cannot be kept.
  const spec = state.spec || (paths ? {} : null);
  if (!spec || !paths) {
    body.innerHTML = '<div class="cs-empty">Loading source…</div>';
    return;
  }
  const q = (v) => (v === undefined || v === null || v === '' ? '?' : esc(v));
  const editTip = 'Edit pin count, structure and body size inline; Save writes them into info.json and every other tab follows.';
  const etchShown = !!state.laserEtch;
  body.innerHTML = `
    <div class="cs-section"><div class="cs-section-title">Manifest</div>
      ${state.specError ? `<div class="cs-error" id="csSpecLoadError">${esc(state.specError)}</div>` : ''}
      ${row('MPN', q(spec.mpn), 'value mono')}${row('Manufacturer', q(spec.manufacturer))}${row('Package', q(spec.package))}
      ${row('Family', q(spec.family))}${row('Description', spec.description ? esc(spec.description) : '—', 'value dim')}</div>
    <div class="cs-section"><div class="cs-section-title">Spec <button type="button" class="cs-edit-spec" data-tooltip="${escAttr(editTip)}">${state.editingSpec ? '✕ cancel' : 'edit ✎'}</button></div>
      ${state.editingSpec ? specEditRows(spec) : specViewRows(spec)}</div>
    <div class="cs-section"><div class="cs-section-title">Files</div>
      ${fileRow('STEP', paths.step)}${fileRow('Footprint', paths.kicad_mod)}${fileRow('Datasheet', paths.datasheet)}${fileRow('info.json', paths.info_json)}
      ${row('Folder', paths.dir ? esc(paths.dir) : '?', 'value mono dim')}</div>
    <div class="cs-section"><div class="cs-section-title">Datasheet</div>
      ${paths.datasheet ? `${row('File', esc(basename(paths.datasheet)), 'value mono')}<div class="cs-actions">
        <a class="cs-btn cs-btn-primary" href="${escAttr(datasheetUrl())}" target="_blank" rel="noopener noreferrer">${ICONS.bookOpen}Open in viewer</a>
        <button type="button" class="cs-btn cs-btn-secondary" data-reveal="${escAttr(paths.datasheet)}">${ICONS.folder}Reveal</button></div>`
        : '<div class="cs-empty">No datasheet attached.</div>'}</div>
    <div class="cs-section"><div class="cs-section-title">Cosmetic — laser etch</div>
      ${row('', 'Engraves the part number on the body top, as the real part carries it.', 'value dim')}
      <div class="cs-actions"><input type="text" class="cs-spec-input" id="csEtchText" placeholder="MPN" value="${escAttr(state.laserEtchText || spec.mpn || '')}">
        <button type="button" class="cs-btn ${etchShown ? 'cs-btn-primary' : 'cs-btn-secondary'}" id="csEtchToggle">${etchShown ? 'Hide etch' : 'Show etch'}</button></div>
      <div class="cs-empty" id="csEtchNote"></div></div>
    <div class="cs-section"><div class="cs-section-title">Debug — anchor bboxes</div>
      ${row('', 'Four slabs: chip-top cyan, chip-bottom magenta, footprint-area yellow, pcb-top green.', 'value dim')}
      <div class="cs-actions"><button type="button" class="cs-btn cs-btn-secondary" id="csAnchorsToggle">${state.debugAnchorsOn ? 'Hide anchors' : 'Show anchors'}</button></div>
      <div class="cs-empty" id="csAnchorsNote"></div></div>`;
  body.querySelector('.cs-edit-spec').addEventListener('click', () => {
    state.editingSpec = !state.editingSpec;
    saveError = null;
    renderSourceTab(body);
  });
  body.querySelector('#csSpecSave')?.addEventListener('click', (ev) => saveSpec(body, ev.currentTarget));
  for (const b of body.querySelectorAll('[data-reveal]')) b.addEventListener('click', () => revealPath(b.getAttribute('data-reveal')));
  body.querySelector('#csEtchText').addEventListener('input', (ev) => {
    state.laserEtchText = ev.target.value;
  });
  // While the etch is shown, every keystroke redraws it.
  body.querySelector('#csEtchText').addEventListener('input', () => {
    if (state.laserEtch) renderLaserEtch({ text: state.laserEtchText });
  });
  const note = (id, r) => {
    body.querySelector(id).textContent = r && r.error ? r.error : '';
  };
  body.querySelector('#csEtchToggle').addEventListener('click', () => {
    const r = setLaserEtchVisible(!state.laserEtch, { text: state.laserEtchText || undefined });
    if (r && r.error) note('#csEtchNote', r);
    else renderSourceTab(body);
  });
  body.querySelector('#csAnchorsToggle').addEventListener('click', () => {
    const r = setDebugAnchorsVisible(!state.debugAnchorsOn);
    if (r && r.error) note('#csAnchorsNote', r);
    else renderSourceTab(body);
  });
}

