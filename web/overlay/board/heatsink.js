// Heatsink: plated vias under the exposed pad and the copper pour on the bottom layer they
// carry the heat into. The grid is worked out by the Heatsink tab; this draws it.
import { state, isDeclared } from '../state.js';
import { renderActiveTab, refreshStatusPills } from '../pane.js';
import { ensureOverlayDisposed } from '../footprint/draw.js';
import { ensureSources } from '../footprint/layers.js';
import { flatBoxDims, fpPlace } from '../coords.js';
import { epRecord, findExposedPad, generateViaGrid, ringWidth } from './layout.js';
import { mergedCutter, subtractTool } from './csg.js';
import { COPPER, cylinder, fmtH, material, placeAt, ring } from './meshes.js';
import { addOverlay, sceneKit } from '../host.js';

export const GROUP = 'heatsink';
const BOARD_T = 1.6;
const RING_T = 0.05;
const POUR_T = 0.04;
const f2 = (v) => Number(v).toFixed(2);
const f1 = (v) => Number(v).toFixed(1);

// The manifest's own has_ep, when it declares one (a guess of enrichment does not count).
function declaredHasEp() {
  const spec = state.spec;
  if (!isDeclared(spec, 'has_ep') || 'has_ep' in (state.specDerived || {})) return undefined;
  return spec.has_ep === true || spec.has_ep === 'true' ? true : spec.has_ep === false || spec.has_ep === 'false' ? false : undefined;
}

// Finds the exposed pad and makes its grid; stores state.heatsinkGrid (null without a pad).
export function computeHeatsink() {
  const ep = epRecord(findExposedPad(state.footprintSources, declaredHasEp()));
  if (!ep) {
    state.heatsinkGrid = null;
    return null;
  }
  const grid = generateViaGrid({ width: ep.size_mm[0], height: ep.size_mm[1] });
  state.heatsinkGrid = { ep, grid };
  return state.heatsinkGrid;
}

const sceneParts = () => {
  return sceneKit();
};

// Draws the pour and the vias as group `heatsink`: {group, vias, pour}, or null without vias
// or scene. The pour is drilled with one subtraction of all via holes.
export async function renderHeatsink(epOriginMm, epSize, grid, opts = {}) {
  const parts = sceneParts();
  if (!parts || !grid || !grid.count) return null;
  const { scene, B, camera } = parts;
  ensureOverlayDisposed(GROUP);
  const ox = Number(epOriginMm.x) || 0;
  const oy = Number(epOriginMm.y) || 0;
  const expansion = Math.max(0, Number(opts.expansion_mm) || 0);
  const pw = epSize.width + 2 * expansion;
  const ph = epSize.height + 2 * expansion;
  const cu = material(B, scene, GROUP + '-cu', { ...COPPER, emissive: [0.1, 0.07, 0.03] });

  const solid = B.MeshBuilder.CreateBox(GROUP + '-pour-solid', flatBoxDims(camera, pw, ph, POUR_T), scene);
  placeAt(camera, solid, ox, oy, -BOARD_T - POUR_T / 2);
  // The vias never touch (the pitch exceeds the drill), so their cutters go in as one mesh.
  const tool = mergedCutter(B, grid.vias.map((v) => ({
    key: String(v.drill_mm),
    make: () => cylinder(B, scene, camera, `${GROUP}-pour-cut-${v.index}`, { diameter: v.drill_mm, height: 0.44, tessellation: 18, x: 0, y: 0, h: 0 }),
    at: fpPlace(camera, ox + v.x_mm, oy + v.y_mm, -BOARD_T - POUR_T / 2),
  })));
  const cut = await subtractTool(B, scene, solid, tool, GROUP + '-pour');
  let pour;
  if (cut.mesh) {
    solid.dispose();
    pour = cut.mesh;
  } else {
    console.warn('[pinforge] EP pour CSG drill failed; rendering solid pour', cut.error);
    pour = solid;
    pour.name = GROUP + '-pour';
  }
  pour.material = cu;
  pour.isPickable = true;
  const pourLabel = `EP copper pour (B.Cu, bottom, ${grid.count} via clearances)  ${f2(pw)} × ${f2(ph)} mm  `
    + (expansion > 0 ? `(+${f2(expansion)} mm expansion)` : '(matches EP)');
  state.epCopperPour = {
    enabled: true, layer: 'B.Cu', origin_mm: { x: ox, y: oy }, size_mm: { width: pw, height: ph }, expansion_mm: expansion, world_height_mm: -BOARD_T,
  };

  const ringW = ringWidth(grid);
  const children = [{ label: pourLabel, kind: 'overlay-heatsink-pour', meshes: [pour] }];
  for (const v of grid.vias) {
    const x = ox + v.x_mm;
    const y = oy + v.y_mm;
    const barrel = cylinder(B, scene, camera, `${GROUP}-barrel-${v.index}`, { diameter: v.drill_mm, height: BOARD_T, tessellation: 18, x, y, h: -BOARD_T / 2, cap: false });
    const meshes = [barrel];
    for (const h of [0.001, -BOARD_T - RING_T - 0.001]) {
      meshes.push(ring(B, scene, camera, `${GROUP}-ring-${v.index}-${fmtH(h)}`, v.drill_mm / 2, v.outer_cu_mm / 2, RING_T, 18, x, y, h));
    }
    for (const m of meshes) {
      m.material = cu;
      m.isPickable = true;
    }
    children.push({
      label: `via ${v.index}  (${f2(v.x_mm)}, ${f2(v.y_mm)}) mm  plated PTH (hollow)  Ø${v.drill_mm} drill / Ø${v.outer_cu_mm} outer Cu / ${ringW.toFixed(3)} mm ring`,
      kind: 'overlay-via',
      meshes,
    });
  }
  addOverlay({
    group: GROUP,
    label: `Heatsink  (${grid.count} vias  +  EP pour ${f1(pw)}×${f1(ph)} mm on B.Cu)`,
    kind: 'overlay-heatsink',
    meshes: [],
    children,
  });
  return { group: GROUP, vias: grid.count, pour: pour.name };
}

function setFlags(on) {
  state.heatsinkOn = !!on;
  state.viasOn = !!on;
  state.epPourOn = !!on;
}

export async function showHeatsink(on, opts) {
  const hs = state.heatsinkGrid;
  if (on) {
    const [w, h] = hs.ep.size_mm;
    await renderHeatsink(hs.ep.origin_mm, { width: w, height: h }, hs.grid, opts);
  } else {
    ensureOverlayDisposed(GROUP);
    state.epCopperPour = null;
  }
  setFlags(on);
}

// A command can come before the tab was ever opened: the grid is then worked out here,
// as the tab would, and only a chip without an exposed pad is refused.
async function ensureHeatsinkGrid() {
  if (state.heatsinkGrid) return state.heatsinkGrid;
  if (!(await ensureSources())) return null;
  const hs = computeHeatsink();
  state.status.heatsink = hs?.grid.count ? '●' : '─';
  refreshStatusPills();
  return hs;
}

export async function setHeatsinkVisible(on, opts) {
  if (!(await ensureHeatsinkGrid())) return { error: 'no heatsink grid — run Tab 6 first' };
  await showHeatsink(!!on, opts || {});
  if (state.activeTab === 'heatsink') renderActiveTab();
  return { ok: true, on: !!on, pour: state.epCopperPour };
}

// For the sign-off record: the exposed pad with its via grid, or null without one.
export function heatsinkRecord() {
  const hs = state.heatsinkGrid;
  return hs ? JSON.parse(JSON.stringify(hs)) : null;
}

// For the sign-off record: the pour while it is shown, else null.
export function epCopperPourRecord() {
  return state.epCopperPour ? { ...state.epCopperPour } : null;
}
