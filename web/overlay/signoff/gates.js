// The gates as this page shows them, on the tab and the HUD. The server decides a sign-off
// and builds its record (POST /api/signoff/run); this only draws. Pure: touches no page.
import { FOOTPRINT_ORDER, isDeclared, presentSourceKeys } from '../state.js';

export const TAB_GATES = [
  { id: 'source', label: 'Manifest + spec complete', hard: true, tab: 'source' },
  { id: 'measurements', label: 'Measurements within ±5%', hard: true, tab: 'measurements' },
  { id: 'footprint', label: 'Footprint source(s) loaded', hard: true, tab: 'footprint' },
  { id: 'pin1', label: 'Pin-1 indicator', hard: false, tab: 'pin1' },
  { id: 'heatsink', label: 'Heatsink vias generated (if EP)', hard: false, tab: 'heatsink' },
  { id: 'solderjet', label: 'Solder-jet layout', hard: false, tab: 'solderjet' },
];

const BLOCKING = new Set(['○', '✗']);
export const blocks = (g) => g.hard && BLOCKING.has(g.pill);

export function gateState(st) {
  return TAB_GATES.map((g) => ({ ...g, pill: (st.status && st.status[g.id]) || '○' }));
}

export function canSignOff(st) {
  const blockers = gateState(st).filter(blocks);
  return { ok: blockers.length === 0, blockers };
}

const hasSilk = (sources) => FOOTPRINT_ORDER.some((k) => sources && sources[k] && sources[k].pin1_silk && sources[k].pin1_silk.found === true);

export function viaCount(grid) {
  const g = grid && grid.grid;
  if (!g) return 0;
  if (Number.isFinite(g.count)) return g.count;
  if (Array.isArray(g.vias)) return g.vias.length;
  if (Array.isArray(g.positions)) return g.positions.length;
  return 0;
}

const dash = (v) => (v === undefined || v === null || v === '' ? '—' : Array.isArray(v) ? `[${v.join(',')}]` : String(v));

// The HUD's finer rows. The hard rows that matter to the button are the tab gates' own
// glyphs, so the HUD can never offer a sign-off the gates then refuse.
export function hudRows(st) {
  const paths = st.paths || {};
  const spec = st.spec || {};
  const present = presentSourceKeys(st.footprintSources);
  const declared = ['pin_count', 'structural_type', 'body_dims_mm'].filter((f) => isDeclared(spec, f) && !(f in (st.specDerived || {}))).length;
  const m = st.measurements;
  const grid = st.heatsinkGrid;
  const vias = viaCount(grid);
  const jet = st.solderjet;
  const gates = Object.fromEntries(gateState(st).map((g) => [g.id, g]));
  // max_axis_pct is a fraction, as the scale negotiation gives it.
  const pct = m && Number.isFinite(m.max_axis_pct) ? (m.max_axis_pct * 100).toFixed(2) : '?';
  return [
    { section: 'Inputs', id: 'input_step', label: 'STEP loaded', glyph: paths.step ? '●' : '○', hard: true, tab: 'source', reason: dash(paths.step) },
    { section: 'Inputs', id: 'input_fp', label: 'Footprint loaded', glyph: present.length ? '●' : '○', hard: true, tab: 'source', reason: present.length ? present.join(', ') : 'none' },
    { section: 'Inputs', id: 'input_datasheet', label: 'Datasheet loaded', glyph: paths.datasheet ? '●' : '─', hard: false, tab: 'source', reason: dash(paths.datasheet) },
    { section: 'Inputs', id: 'input_spec', label: 'Spec complete', glyph: gates.source.pill === '●' || declared === 3 ? '●' : declared > 0 ? '◐' : '○', hard: true, tab: 'source',
      reason: `pin_count=${dash(spec.pin_count)}, structural_type=${dash(spec.structural_type)}, body_dims_mm=${dash(spec.body_dims_mm)}` },
    { section: 'Integrity', id: 'measurements', label: 'Measurements within ±5%', glyph: m ? gates.measurements.pill : '○', hard: true, tab: 'measurements',
      reason: m ? `applied ${m.applied_label || '×1'}, max Δ ${pct}%` : 'not run' },
    { section: 'Footprint', id: 'fp_sources_loaded', label: 'Sources loaded', glyph: present.length === 0 ? '✗' : present.length === 1 ? '○' : '●', hard: true, tab: 'footprint',
      reason: present.length ? present.join(', ') : 'none' },
    { section: 'Footprint', id: 'fp_bbox_fit', label: 'Bbox fit (chip ⊂ fp)', glyph: m && present.length ? '◐' : '─', hard: false, tab: 'footprint', reason: 'visual check on Tab 3' },
    { section: 'Pin-1', id: 'pin1_chip', label: 'Chip-side indicator', glyph: st.userPin1Corner ? '●' : '○', hard: false, tab: 'pin1',
      reason: st.userPin1Corner ? `placed ${st.userPin1Corner}` : 'not placed' },
    { section: 'Pin-1', id: 'pin1_fp', label: 'Footprint silk marker', glyph: hasSilk(st.footprintSources) ? '●' : '○', hard: false, tab: 'pin1',
      reason: hasSilk(st.footprintSources) ? 'present in at least one source' : 'no marker on any source' },
    { section: 'Pin-1', id: 'pin1_agree', label: 'Cross-side agreement', glyph: st.userPin1Corner && hasSilk(st.footprintSources) ? '◐' : '─', hard: false, tab: 'pin1', reason: 'visual check' },
    { section: 'Manufacturing', id: 'mfg_heatsink', label: 'Heatsink vias generated (if EP)', glyph: vias > 0 ? '●' : '─', hard: false, tab: 'heatsink',
      reason: vias > 0 ? `${vias} vias under ${grid.ep && grid.ep.pad_number != null ? grid.ep.pad_number : 'EP'}` : 'no EP detected' },
    { section: 'Manufacturing', id: 'mfg_solderjet', label: 'Solder-jet layout', glyph: jet ? '●' : '─', hard: false, tab: 'solderjet',
      reason: jet ? `${jet.total} domes (Ø ${Math.round(Number(jet.droplet_mm) * 1000)} µm)` : 'not generated' },
    { section: 'Manufacturing', id: 'mfg_etch', label: 'Laser-etch', glyph: '─', hard: false, tab: 'source', reason: 'optional, opt-in' },
  ];
}

// Tally counts "●" and "─" (not applicable) as satisfied. The button follows the gates.
export function hudSummary(st) {
  const rows = hudRows(st);
  const passed = rows.filter((r) => r.glyph === '●' || r.glyph === '─').length;
  const verdict = canSignOff(st);
  return { rows, passed, total: rows.length, ok: verdict.ok, blockers: verdict.blockers };
}

// ── Decorative names ───────────────────────────────────────────────────
export const DECORATIVE_NAME_PATTERNS = [
  /\b(logo|brand|trademark|copyright)\b/i,
  /^[A-Z]{2,3}$/,
  /\b(silkscreen|laser|engrav)\w*/i,
];

export const isAutoDecorativeName = (name) => typeof name === 'string' && DECORATIVE_NAME_PATTERNS.some((re) => re.test(name));
