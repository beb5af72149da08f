// Sign-off tab: the gates, the button, and the files a sign-off wrote.
import { state, GLYPH_CLASS } from '../state.js';
import { refreshStatusPills, setActiveTab } from '../pane.js';
import { esc, escAttr, basename, fetchJsonOrNull, postJson, ICONS } from '../util.js';
import { blocks, canSignOff, gateState } from '../signoff/gates.js';
import { signOff } from '../signoff/post.js';

let rehydrating = false;

function artifactRow(label, path) {
  if (!path) return '';
  return `<div class="cs-row"><span class="label">${esc(label)}</span><span class="value mono" title="${escAttr(path)}">${esc(basename(path))}</span>
    <button type="button" class="cs-reveal-icon" data-reveal="${escAttr(path)}" data-tooltip="Reveal in the file manager">${ICONS.folder}</button></div>`;
}

function artifacts(result) {
  if (!result || !result.ok) return '';
  const dir = result.sidecar_path ? result.sidecar_path.slice(0, Math.max(0, result.sidecar_path.lastIndexOf('/'))) : '';
  return `<div class="cs-section" id="cs-signoff-artifacts"><div class="cs-section-title">Sign-off artifacts</div>
    ${artifactRow('.pinforge.json', result.sidecar_path)}${artifactRow('.pinforge.step', result.step_path)}${artifactRow('Enclosing folder', dir)}
    ${result.bake_status ? `<div class="dim" style="font-size:11px">${esc(result.bake_status)}</div>` : ''}</div>`;
}

// After a page reload the server still knows the run's sign-off.
async function rehydrate() {
  if (rehydrating || state.signoffResult) return;
  rehydrating = true;
  const r = await fetchJsonOrNull('api/signoff');
  rehydrating = false;
  if (r && r.signed && !state.signoffResult) {
    state.signoffResult = { ok: true, sidecar_path: r.sidecar_path, step_path: r.step_path, bake_status: r.bake_status };
    if (state.activeTab === 'signoff') renderSignoffTab();
  }
}

export function renderSignoffTab(body) {
  const target = body || document.getElementById('cs-body');
  const gates = gateState(state);
  const verdict = canSignOff(state);
  state.status.signoff = verdict.ok ? '●' : '◐';
  refreshStatusPills();
  if (!target) return;
  const gateRows = gates.map((g) => `<div class="cs-row cs-clickable" data-gate-tab="${escAttr(g.tab)}" data-gate="${escAttr(g.id)}">
      <span class="value">${esc(g.label)}${g.hard ? '' : ' <span class="dim">(soft)</span>'}</span><span class="pill ${blocks(g) ? 'fail' : pillClass(g.pill)}">${esc(g.pill)}</span></div>`).join('');
  const n = verdict.blockers.length;
  const banner = verdict.ok
    ? '<div class="cs-banner ok">All hard gates pass. Sign off writes the <code>.pinforge.json</code> sidecar next to the chip and bakes the canonical <code>.pinforge.step</code>.</div>'
    : `<div class="cs-banner partial">${n} hard gate(s) blocking: <b>${verdict.blockers.map((b) => esc(b.label)).join(', ')}</b>. Click each red row above to jump to its tab.</div>`;
  const note = state.signoffNote ? `<div class="cs-error" id="cs-signoff-note">${esc(state.signoffNote)}</div>` : '';
  target.innerHTML = `<div class="cs-section"><div class="cs-section-title">Gates</div>${gateRows}</div>
    <div class="cs-section"><div class="cs-section-title">Sign-off</div>${banner}
      <div class="cs-actions"><button type="button" class="cs-btn ${verdict.ok ? 'cs-btn-primary' : 'cs-btn-secondary cs-blocked'}" id="cs-signoff-btn" ${verdict.ok ? '' : 'disabled'}>Sign off this chip</button></div>${note}</div>
    ${artifacts(state.signoffResult)}`;
  for (const r of target.querySelectorAll('[data-gate-tab]')) r.addEventListener('click', () => setActiveTab(r.dataset.gateTab));
  for (const b of target.querySelectorAll('[data-reveal]')) {
    b.addEventListener('click', async (ev) => {
      ev.stopPropagation();
      const r = await postJson('api/reveal', { path: b.dataset.reveal });
      if (!r.ok) console.error('[pinforge] reveal failed', r.error || '');
      b.classList.add('cs-reveal-ok');
      setTimeout(() => b.classList.remove('cs-reveal-ok'), 500);
    });
  }
  const btn = target.querySelector('#cs-signoff-btn');
  if (verdict.ok) btn.addEventListener('click', () => pressSignOff(btn));
  if (!state.signoffResult) rehydrate();
}

const pillClass = (g) => GLYPH_CLASS[g] || 'pending';

async function pressSignOff(btn) {
  btn.disabled = true;
  btn.textContent = 'Signing off…';
  state.signoffNote = null;
  try {
    const reply = await signOff();
    if (reply && reply.ok) {
      btn.textContent = 'Signed off ✓';
      renderSignoffTab();
      return;
    }
    console.error('[pinforge] signoff failed', reply);
    state.signoffNote = 'Sign-off failed: ' + ((reply && reply.error) || 'no answer');
  } catch (err) {
    console.error('[pinforge] signoff error', err);
    state.signoffNote = 'Sign-off failed: ' + (err && err.message ? err.message : String(err));
  }
  btn.textContent = 'Failed — see console';
  btn.disabled = false;
  const note = document.getElementById('cs-signoff-note');
  if (!note) btn.insertAdjacentHTML('afterend', `<div class="cs-error" id="cs-signoff-note">${esc(state.signoffNote)}</div>`);
}

