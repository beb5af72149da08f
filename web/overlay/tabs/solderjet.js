// Solder-jet tab: which source's pads to trust, the droplet rules, the dome totals, the 3D
// overlay and the first pads' dome counts.
import { state } from '../state.js';
import { refreshStatusPills } from '../pane.js';
import { esc, monoRow as row, section } from '../util.js';
import { waitForSources } from '../footprint/layers.js';
import { computeSolderJets, showSolderJets } from '../board/solderjet.js';

const um = (mm) => Math.round(mm * 1000);

function candidateRow(c, pick) {
  const stats = `${c.padCount} pads · min side ${um(c.minSide)} µm · med area ${c.medArea.toFixed(3)} mm²`;
  let reason;
  if (c.key === pick) reason = 'picked';
  else if (c.trusted) reason = 'eligible';
  if (!c.trusted) {
    reason = (c.key === pick ? 'picked · ' : '') + (c.reason === 'side'
      ? `rejected — smallest pad side ${um(c.minSide)} µm <span class="dim">(&lt; 150 µm)</span>`
      : `rejected — median pad area ${c.medArea.toFixed(3)} mm² <span class="dim">(&lt; 0.04 mm²)</span>`);
  }
  const pill = c.key === pick && c.trusted ? '<span class="pill ok">●</span>' : c.trusted ? '<span class="pill pending">○</span>' : '<span class="pill fail">✗</span>';
  return row(c.key, `${esc(stats)}<br>${reason} ${pill}`);
}

export function renderSolderjetTab(body) {
  if (waitForSources(body, 'solderjet', renderSolderjetTab)) return;
  const pick = computeSolderJets();
  if (!pick.pick) {
    state.status.solderjet = '─';
    refreshStatusPills();
    body.innerHTML = '<div class="cs-empty">No footprint pads — load a footprint source first.</div>';
    return;
  }
  const sj = state.solderjet;
  state.status.solderjet = sj.total ? '●' : '─';
  refreshStatusPills();
  let html = section('Source pick', pick.candidates.map((c) => candidateRow(c, pick.pick)).join('')
    + (pick.trusted ? '' : '<div class="cs-meas-status pill-fail">Every available source has untrustworthy pad sizes (smaller than the 300 µm droplet) — falling back to raw pad count. The dome layout below may not reflect the real datasheet pad geometry; fix the upstream part-harvester data or load a better source.</div>'));
  html += section('Spec', row('Droplet Ø', `${um(sj.droplet_mm)} µm`) + row('Intra-pad gap', `≥ ${um(sj.intra_mm)} µm`) + row('Inter-pad gap', `≥ ${um(sj.inter_mm)} µm`));
  const pads = state.footprintSources[sj.source].pads;
  const padsWithDomes = Object.values(sj.per_pad).filter((n) => n > 0).length;
  html += section('Result', row('Total domes', String(sj.total)) + row('Pruned', `${sj.pruned} <span class="dim">(no-bridging override)</span>`)
    + `<div class="cs-meas-status ${sj.total ? 'pill-ok' : 'pill-fail'}">${sj.total} half-sphere domes laid out across ${padsWithDomes} of ${esc(sj.source)}'s ${pads.length} pads.</div>`);
  const on = !!state.solderjetOn;
  html += section('3D overlay', `<div class="cs-actions"><button type="button" class="cs-btn ${on ? 'cs-btn-primary' : 'cs-btn-secondary'}" data-solderjet-toggle>${on ? 'Hide' : 'Show'} ${sj.total} domes in 3D</button></div>`);
  html += section('Per-pad (first 12)', pads.slice(0, 12).map((p) => {
    const size = Array.isArray(p.size) ? `${p.size[0]} × ${p.size[1]} mm` : '?';
    const n = sj.per_pad[p.number ?? '?'] ?? 0;
    return row(String(p.number ?? '?'), `${esc(size)} · ${n} ${n === 1 ? 'dot' : 'dots'}`);
  }).join(''));
  body.innerHTML = html;
  body.querySelector('[data-solderjet-toggle]')?.addEventListener('click', () => {
    showSolderJets(!state.solderjetOn);
    renderSolderjetTab(body);
  });
}

