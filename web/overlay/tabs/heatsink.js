// Heatsink tab: the exposed pad, its via grid against the board process's limits, the copper
// pour on the bottom layer, and the 3D overlay.
import { state } from '../state.js';
import { refreshStatusPills } from '../pane.js';
import { esc, monoRow as row, section } from '../util.js';
import { waitForSources } from '../footprint/layers.js';
import { epCoverage, ringClass, ringWidth } from '../board/layout.js';
import { computeHeatsink, showHeatsink } from '../board/heatsink.js';

const f2 = (v) => Number(v).toFixed(2);
const f3 = (v) => Number(v).toFixed(3);

const TIPS = {
  drill: 'Finished hole size after plating. The Quillfab laser process drills down to 0.20 mm (8 mil).',
  outer: 'Outer diameter of the copper land around each via, on the top and bottom layers.',
  ring: 'Annular ring = (outer − drill) / 2. Quillfab needs ≥ 0.10 mm; IPC-2221 Class 2 asks 0.05 mm, Class 3 0.13 mm.',
  plating: 'Copper plated on the hole wall: 17.5 µm (0.5 oz), the Quillfab standard.',
  coverage: 'Via copper area over the exposed-pad area; 3 to 8 % is typical for a thermal pad.',
};

export function renderHeatsinkTab(body) {
  if (waitForSources(body, 'heatsink', renderHeatsinkTab)) return;
  const hs = computeHeatsink();
  if (!hs) {
    state.status.heatsink = '─';
    refreshStatusPills();
    body.innerHTML = '<div class="cs-meas-status pill-partial">No exposed pad / thermal pad detected on any footprint source. Heatsink-via grid is N/A for this chip.</div>';
    return;
  }
  const { ep, grid } = hs;
  state.status.heatsink = grid.count ? '●' : '─';
  refreshStatusPills();
  // The first visit shows the heatsink; later visits keep what the user chose.
  if (state.heatsinkOn === undefined && grid.count) {
    state.heatsinkOn = true;
    showHeatsink(true).then(() => {
      if (state.activeTab === 'heatsink') renderHeatsinkTab(body);
    });
  }
  const ring = ringWidth(grid);
  const [w, h] = ep.size_mm;
  let html = section('Exposed pad', row('Source', esc(ep.source)) + row('Pad number', esc(ep.pad_number)) + row('Size', `${esc(w)} × ${esc(h)} mm`));
  if (!grid.count) {
    html += '<div class="cs-meas-status pill-partial">The exposed pad is too small for a via grid at this edge margin.</div>';
    body.innerHTML = html;
    return;
  }
  html += section('Via grid',
    row('Drill (finished hole)', `Ø ${f2(grid.drill)} mm`, TIPS.drill)
    + row('Outer Cu pad', `Ø ${f2(grid.outerCu)} mm`, TIPS.outer)
    + row('Annular ring', `${f3(ring)} mm <span class="dim">(${esc(ringClass(ring))})</span>`, TIPS.ring)
    + row('Plating thickness', '17.5 µm <span class="dim">(0.5 oz Cu, Quillfab)</span>', TIPS.plating)
    + row('Pitch (center-to-center)', `${f2(grid.pitch)} mm`)
    + row('Edge margin (from EP edge)', `${f2(grid.margin)} mm`)
    + row('Grid', `${grid.nx} × ${grid.ny} = ${grid.count} vias`)
    + row('EP coverage', `${epCoverage(grid, ep.size_mm).toFixed(1)}% <span class="dim">(via Cu / EP area)</span>`, TIPS.coverage)
    + `<div class="cs-meas-status pill-ok">${grid.count} plated through-hole vias auto-generated under the EP. Sign-off records the grid in the sidecar.</div>`);
  html += section('EP copper pour (B.Cu, bottom side)',
    '<div class="dim">The exposed pad solders to F.Cu on top; the vias carry its heat through the board into this pour on B.Cu, which spreads it. On by default; its outline goes into the sidecar.</div>'
    + row('Pour size', `${f2(w)} × ${f2(h)} mm <span class="dim">(matches EP)</span>`)
    + row('Layer', 'B.Cu (bottom)'));
  const on = !!state.heatsinkOn;
  html += section('3D overlay',
    '<div class="dim">The pour and each via are children of the Heatsink row in the outline and can be toggled there one by one.</div>'
    + `<div class="cs-actions"><button type="button" class="cs-btn ${on ? 'cs-btn-primary' : 'cs-btn-secondary'}" data-heatsink-toggle>${on ? 'Hide' : 'Show'} heatsink (${grid.count} vias + EP pour)</button></div>`);
  const n = Math.min(16, grid.count);
  html += section(`Positions (first ${n} of ${grid.count})`, grid.vias.slice(0, n).map((v) => row(`via ${v.index}`,
    `(${f3(v.x_mm)}, ${f3(v.y_mm)}) mm <span class="dim">drill Ø${esc(v.drill_mm)} / outer Ø${esc(v.outer_cu_mm)} / ring ${f3(ring)} mm</span>`)).join(''));
  body.innerHTML = html;
  body.querySelector('[data-heatsink-toggle]')?.addEventListener('click', async () => {
    await showHeatsink(!state.heatsinkOn);
    if (state.activeTab === 'heatsink') renderHeatsinkTab(body);
  });
}

