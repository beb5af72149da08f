// Footprint tab: the sources, the body fit, the stock footprint, the 3D layer toggles, the
// model's pins over the pads, and the cross-source agreement.
import { state, FOOTPRINT_ORDER } from '../state.js';
import { esc, escAttr, row } from '../util.js';
import { SOURCES } from '../footprint/draw.js';
import { latestChecks, waitForChecks } from '../checks.js';
import {
  autoShowOnce, loadStockLibraryOverlay, pinsOverPadsFrom, presentSources, setAllFootprintOverlays,
  setFootprintOverlay, setStockOverlayVisible, stockName, waitForSources,
} from '../footprint/layers.js';
import { placementText } from '../footprint/placement.js';
import { setFauxPcbVisible } from '../board/fauxpcb.js';
import { BUCKETS, bucketOf } from '../board/layout.js';
import { autoShowDocmineOnce, docmineAvailable, setDocmineVisible, svgSource, STDLIB } from '../footprint/docmine.js';

const STDLIB_TIP = 'service-footlib-stdlib — canonical KiCad render. Pixel-trustworthy: pad positions, pad sizes, body outline, pin-1 marker are all authoritative ground truth. Diff your 3D rendering against this.';
const SYNTH_TIP = 'docmine-synthesized — best-effort 2D layout from extracted body + lead dimensions. Layout-only reference: pad shapes + absolute positions are best-effort, NOT pixel-accurate. Use as visual sanity-check, not as a measurement.';

function svgSection() {
  const source = svgSource();
  if (!docmineAvailable() || !source) return '';
  const stdlib = source === STDLIB;
  const note = stdlib
    ? 'Pixel-trustworthy ground truth — pad positions, body outline, and pin-1 marker (red dot) match the canonical KiCad library exactly. Use for diffing your 3D rendering.'
    : 'Layout-only reference — body + leads from datasheet extraction. Stamped as such in the SVG itself. Treat as visual sanity-check, not as a pad-position oracle.';
  const skipped = Object.entries(state.docmineSkipped || {}).map(([t, n]) => `${n} ${t}`).join(', ');
  return `<div class="cs-section"><div class="cs-section-title"><span>docmine svg <span class="dim">(pcbnew render)</span></span></div>
    ${row('Source', `${esc(source)} <span class="pill ${stdlib ? 'ok' : 'partial'}" data-tooltip="${escAttr(stdlib ? STDLIB_TIP : SYNTH_TIP)}">${stdlib ? '●' : '◐'}</span>`)}
    <div class="dim" style="font-size:11px">${esc(note)}</div>
    ${skipped ? row('Not drawn', esc(skipped), 'value dim') : ''}
    <div style="text-align:center;border:1px solid rgba(255,255,255,0.12);border-radius:4px;margin-top:6px;padding:4px">
      <img src="api/docmine-svg" alt="${escAttr(source + ' authoritative footprint')}" style="max-width:100%;max-height:280px"></div></div>`;
}

function svgLayerRow() {
  const source = svgSource();
  if (!docmineAvailable() || !source) return '';
  const stdlib = source === STDLIB;
  const on = !!state.docmineOverlayOn;
  const tip = stdlib ? 'KiCad pcbnew SVG render — rounded copper pads, silk outline, pin-1 dot, solder mask. The prettiest ground truth.' : 'docmine-synthesized SVG — simpler rects, layout-only reference.';
  return `<div class="cs-row"><span class="label"><span class="cs-src-swatch" style="background:${stdlib ? 'rgba(120,200,140,0.55)' : 'rgba(220,170,90,0.55)'}"></span>docmine svg</span>
    <span class="value"><button type="button" class="cs-btn ${on ? 'cs-btn-primary' : 'cs-btn-secondary'}" data-docmine-toggle data-tooltip="${escAttr(tip)}">${on ? 'Hide' : 'Show'} docmine svg</button></span></div>`;
}

const label = (k) => (SOURCES[k] ? SOURCES[k].label : k);
const swatch = (rgb) => `<span class="cs-src-swatch" style="background:rgba(${rgb.map((v) => Math.round(v * 255)).join(',')},0.55)"></span>`;
const pillHtml = (glyph, cls) => `<span class="pill ${cls}">${glyph}</span>`;
const f2 = (v) => Number(v).toFixed(2);
const f3 = (v) => Number(v).toFixed(3);

// The server's comparison of the sources (GET /api/checks): envelopes, pins over pads,
// agreement, body fit.
const comparison = () => (latestChecks() || {}).footprints || {};

function sourcesSection(sources) {
  const keys = FOOTPRINT_ORDER.filter((k) => sources[k]);
  if (!keys.length) return '<div class="cs-section"><div class="cs-section-title">Sources</div><div class="cs-empty">No footprint sources available.</div></div>';
  const rows = keys.map((k) => {
    const s = sources[k];
    let text;
    let pill;
    if (s._stub) {
      text = '— stub';
      pill = pillHtml('○', 'pending');
    } else {
      const n = Number(s.pad_count) || 0;
      const ext = comparison().sources?.[k]?.extent;
      text = `${n} pads${ext ? ` · ${f2(ext.width)}×${f2(ext.height)} mm` : ''}`;
      pill = n > 0 ? pillHtml('●', 'ok') : pillHtml('✗', 'fail');
    }
    const placed = s._stub ? null : placementText(s);
    return row(label(k), `${swatch((SOURCES[k] || SOURCES.stock).color)}${esc(text)} ${pill}`) + (placed ? placementRow(placed) : '');
  });
  return `<div class="cs-section"><div class="cs-section-title">Sources</div>${rows.join('')}</div>`;
}

// A footprint that places its model turned or moved: its layer is drawn in the model's frame.
const PLACEMENT_TIP = 'The footprint places its 3D model with this transform (its model entry). The chip’s STEP is shown as it is, so this footprint’s 3D layer and its pins-over-pads check are drawn with the transform undone, in the model’s own frame.';
const placementRow = (text) => `<div class="cs-row cs-placement"><span class="label"></span><span class="value dim" data-tooltip="${escAttr(PLACEMENT_TIP)}">model placed by the footprint: ${esc(text)}</span></div>`;

function fitSection(present) {
  const fit = comparison().body_fit;
  if (!fit || !present.length) return '';
  const banner = fit.fits
    ? '<div class="cs-meas-status pill-ok">Chip body fits within the footprint envelope.</div>'
    : `<div class="cs-meas-status pill-fail">Chip body exceeds the footprint envelope by &gt;${comparison().body_fit_tol_mm}mm — likely Y-up vs Z-up mismatch or wrong footprint.</div>`;
  return `<div class="cs-section"><div class="cs-section-title">Bbox fit (chip ⊂ footprint)</div>
    ${row('Chip XY', `${f2(fit.chip[0])} × ${f2(fit.chip[1])} mm`, 'value mono')}
    ${row('Footprint XY', `${f2(fit.footprint[0])} × ${f2(fit.footprint[1])} mm`, 'value mono')}
    ${row('Δ', `${f3(fit.dx)} × ${f3(fit.dy)} mm`, 'value mono')}${banner}</div>`;
}

function stockSection() {
  const name = stockName();
  if (!name) return '';
  const st = state.stockOverlay;
  let body;
  if (st && st.loaded) {
    const parsed = st.parsed || {};
    const on = !!state.fpOverlaysOn.stock;
    const placed = placementText(parsed);
    body = row('Pads', `${esc(parsed.pad_count ?? (parsed.pads || []).length)} ${pillHtml('●', 'ok')}`)
      + (placed ? placementRow(placed) : '')
      + (parsed.pin1_silk && parsed.pin1_silk.found ? row('Pin-1 silk', 'marker present') : '')
      + `<div class="cs-row"><span class="label">Ghost overlay</span><span class="value"><span class="cs-src-swatch" style="background:rgba(217,217,235,0.55)"></span>
        <button type="button" class="cs-btn ${on ? 'cs-btn-primary' : 'cs-btn-secondary'}" data-stock-toggle>${on ? 'Hide' : 'Show'} stock ghost</button></span></div>`;
  } else if (st && st.loading) {
    body = '<div class="cs-empty">Fetching stock library footprint…</div>';
  } else if (st && st.loaded === false) {
    body = row('Status', `unavailable ${pillHtml('✗', 'fail')}`) + `<div class="cs-amber">${esc(st.error)}</div>`
      + '<div class="cs-actions"><button type="button" class="cs-btn cs-btn-secondary" data-stock-retry>Retry</button></div>';
  } else {
    body = '<div class="cs-actions"><button type="button" class="cs-btn cs-btn-primary" data-stock-fetch>Fetch stock library</button></div>';
  }
  return `<div class="cs-section"><div class="cs-section-title">Stock library footprint</div>${row('Library identity', esc(name), 'value mono')}${body}</div>`;
}

function layersSection(present) {
  if (!present.length) return '';
  const allOn = present.every((k) => state.fpOverlaysOn[k]);
  const rows = present.map((k) => {
    const on = !!state.fpOverlaysOn[k];
    return `<div class="cs-row"><span class="label">${swatch(SOURCES[k].color)}${esc(label(k))}</span><span class="value">
      <button type="button" class="cs-btn ${on ? 'cs-btn-primary' : 'cs-btn-secondary'}" data-layer="${escAttr(k)}">${on ? 'Hide' : 'Show'} in 3D</button></span></div>`;
  });
  return `<div class="cs-section"><div class="cs-section-title">3D overlays</div>
    ${row('All sources', `<button type="button" class="cs-btn cs-btn-secondary" data-all-layers>${allOn ? 'Hide all' : `Show all (${present.length})`}</button>`)}
    ${rows.join('')}
    ${svgLayerRow()}
    ${row('Faux PCB plate', `<button type="button" class="cs-btn ${state.fauxPcbOn ? 'cs-btn-primary' : 'cs-btn-secondary'}" data-faux>${state.fauxPcbOn ? 'Hide' : 'Show'} 1.6mm faux PCB</button>`)}
    <div class="cs-empty" id="csFauxNote"></div></div>${holesSection()}`;
}

// The drilled plate's holes by kind, while the plate is shown.
function holesSection() {
  const dims = state.fauxPcbOn && state.fauxPcbDims;
  if (!dims) return '';
  const size = (h) => (h.isSlot ? `${f2(h.dw_mm)}×${f2(h.dh_mm)}` : `Ø${f2(h.dw_mm)}`);
  const rows = BUCKETS.map((name, i) => {
    const holes = dims.drilled.filter((h) => bucketOf(h) === i);
    const text = holes.length ? `${holes.length} · pads ${holes.map((h) => h.number).join(', ')} · ${holes.map(size).join(', ')} mm` : '0';
    return row(name, esc(text), 'value mono');
  });
  if (state.fauxPcbSuppressedEpHoles) rows.push(row('EP region', esc(`${state.fauxPcbSuppressedEpHoles} thru-hole(s) left to the Heatsink overlay`)));
  return `<div class="cs-section"><div class="cs-section-title">Faux PCB holes (${f2(dims.w_mm)} × ${f2(dims.h_mm)} mm plate)</div>${rows.join('')}</div>`;
}

// Advisory: the model's contacts under each source's pads. It feeds no gate.
function pinsSection(present) {
  if (!present.length) return '';
  const rows = [];
  const answer = latestChecks();
  for (const k of present) {
    const r = pinsOverPadsFrom(answer, k);
    if (r.error) {
      rows.push(`<tr><td>${esc(label(k))}</td><td colspan="3" class="dim">${esc(r.error)}</td></tr>`);
      continue;
    }
    const loose = r.padsWithoutContact.length ? r.padsWithoutContact.join(', ') : '—';
    const turned = r.turned_deg ? `<div class="dim">${esc(r.detail)}</div>` : '';
    const ok = r.pad1UnderPin1 && r.contactsWithoutPad.length === 0;
    rows.push(`<tr class="${ok ? 'is-ok' : ''}"><td>${esc(label(k))}</td><td class="num">${r.matched}/${r.pads}</td>
      <td class="mono">${esc(loose)}</td><td>${r.pad1UnderPin1 ? 'yes' : `<span class="cs-amber">no${r.pad1Contact ? ` (Pin ${esc(r.pad1Contact)})` : ''}</span>`}${turned}</td></tr>`);
  }
  return `<div class="cs-section"><div class="cs-section-title">Pins over pads (model ↔ footprint)</div>
    <table class="cs-tbl"><thead><tr><th>Source</th><th class="num">Pads on a pin</th><th>Pads without a pin</th><th>Pad 1 under Pin 1</th></tr></thead>
    <tbody>${rows.join('')}</tbody></table>
    <div class="dim">Advisory: the model's contacts, numbered from its pin-1 mark, against each source's pads. An exposed pad has no pin.</div></div>`;
}

function agreementSection(present) {
  if (present.length < 2) return '';
  const shown = new Set(present);
  const rows = (comparison().agreement || []).filter((r) => shown.has(r.a) && shown.has(r.b)).map((r) =>
    `<tr class="${r.ok ? 'is-ok' : ''}"><td>${esc(label(r.a))} ↔ ${esc(label(r.b))}</td><td class="num">${r.matched}</td>
      <td class="num">${r.missing}</td><td class="num">${r.pos_off}</td><td class="num">${f3(r.max_delta)}</td></tr>`);
  return `<div class="cs-section"><div class="cs-section-title">Cross-source agreement</div>
    <table class="cs-tbl"><thead><tr><th>Pair</th><th class="num">Matched</th><th class="num">Missing</th><th class="num">Off</th><th class="num">Max Δ mm</th></tr></thead>
    <tbody>${rows.join('')}</tbody></table>
    <div class="dim">Tolerance: position ±${comparison().agreement_tol_mm ?? 0.05} mm. Per-source counts include only pads with matching pad numbers.</div></div>`;
}

export function renderFootprintTab(body) {
  if (waitForSources(body, 'footprint', renderFootprintTab)) return;
  const present = presentSources();
  autoShowOnce();
  autoShowDocmineOnce();
  if (waitForChecks(body, 'footprint', renderFootprintTab)) return;
  body.innerHTML = sourcesSection(state.footprintSources) + fitSection(present) + svgSection() + stockSection() + layersSection(present)
    + pinsSection(present) + agreementSection(present);
  for (const b of body.querySelectorAll('[data-layer]')) {
    b.addEventListener('click', () => setFootprintOverlay(b.dataset.layer, !state.fpOverlaysOn[b.dataset.layer]));
  }
  body.querySelector('[data-all-layers]')?.addEventListener('click', () => setAllFootprintOverlays(!present.every((k) => state.fpOverlaysOn[k])));
  body.querySelector('[data-faux]')?.addEventListener('click', async () => {
    const r = await setFauxPcbVisible(!state.fauxPcbOn);
    const note = body.querySelector('#csFauxNote');
    if (r.error && note) note.textContent = r.error;
  });
  body.querySelector('[data-docmine-toggle]')?.addEventListener('click', () => {
    // Drawing is not awaited; the tab shows the new state at its next render.
    setDocmineVisible(!state.docmineOverlayOn);
    renderFootprintTab(body);
  });
  body.querySelector('[data-stock-fetch]')?.addEventListener('click', () => loadStockLibraryOverlay({ force: false }));
  body.querySelector('[data-stock-retry]')?.addEventListener('click', () => loadStockLibraryOverlay({ force: true }));
  body.querySelector('[data-stock-toggle]')?.addEventListener('click', () => setStockOverlayVisible(!state.fpOverlaysOn.stock));
}

