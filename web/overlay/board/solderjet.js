// Solder-jet domes: half spheres of one droplet size on the pads, drawn from the layout the
// Solder-jet tab made.
import { state } from '../state.js';
import { renderActiveTab, refreshStatusPills } from '../pane.js';
import { ensureOverlayDisposed } from '../footprint/draw.js';
import { ensureSources } from '../footprint/layers.js';
import { MM, worldUpIdx } from '../coords.js';
import { domeVolumeNl, generateSolderJets, pickJetSource } from './layout.js';
import { material, placeAt } from './meshes.js';
import { addOverlay, sceneKit } from '../host.js';

export const GROUP = 'solder-jet';
const LIFT_MM = 0.05;

// Picks the source and lays out its domes; stores state.solderjet (null without pads).
export function computeSolderJets() {
  const pick = pickJetSource(state.footprintSources);
  state.solderjetPick = pick;
  if (!pick.pick) {
    state.solderjet = null;
    return pick;
  }
  state.solderjet = { ...generateSolderJets(state.footprintSources[pick.pick].pads), source: pick.pick };
  return pick;
}

// Draws group `solder-jet`: {group, count}, or null without domes or scene. The domes share
// one geometry: a 1,000-pad part carries thousands of them.
export function renderSolderJetOverlay(domes) {
  const kit = sceneKit();
  const scene = kit?.scene;
  const B = kit?.B;
  if (!scene || !B || !Array.isArray(domes) || !domes.length) return null;
  ensureOverlayDisposed(GROUP);
  const camera = scene.activeCamera;
  const mat = material(B, scene, GROUP + '-mat', { diffuse: [0.75, 0.78, 0.85], specular: [0.3, 0.32, 0.36], emissive: [0.08, 0.08, 0.1] });
  const droplet = domes[0].droplet;
  // Babylon's sphere slice keeps the top half, flat face down, bulging along +Y.
  const template = B.MeshBuilder.CreateSphere(`${GROUP}-0`, { diameter: droplet * MM, segments: 8, slice: 0.5, sideOrientation: B.Mesh.DOUBLESIDE ?? 2 }, scene);
  if (worldUpIdx(camera) === 2) template.rotation.x = Math.PI / 2;
  const byPad = new Map();
  domes.forEach((d, i) => {
    const m = i === 0 ? template : template.clone(`${GROUP}-${i}`);
    m.material = mat;
    m.isPickable = true;
    placeAt(camera, m, d.x, d.y, LIFT_MM);
    if (!byPad.has(d.padId)) byPad.set(d.padId, []);
    byPad.get(d.padId).push(m);
  });
  const um = Math.round(droplet * 1000);
  const children = [...byPad].map(([pad, meshes]) => ({
    label: `pad ${pad}  ${meshes.length} ${meshes.length === 1 ? 'dome' : 'domes'}  Ø ${um} µm  vol Σ ${domeVolumeNl(meshes.length, droplet).toFixed(2)} nL`,
    kind: 'overlay-solderjet-pad',
    meshes,
  }));
  addOverlay({ group: GROUP, label: `Solder-jet  (${domes.length} × Ø${um} µm  intra ≥0.10  inter ≥0.30)`, kind: 'overlay-solderjet', meshes: [], children });
  return { group: GROUP, count: domes.length };
}

export function showSolderJets(on) {
  if (on) renderSolderJetOverlay(state.solderjet.domes);
  else ensureOverlayDisposed(GROUP);
  state.solderjetOn = !!on;
}

// Laid out here, as the tab would, when a command comes before the tab was ever opened;
// only a chip without pads is refused.
async function ensureSolderJets() {
  if (state.solderjet) return state.solderjet;
  if (!(await ensureSources())) return null;
  computeSolderJets();
  state.status.solderjet = state.solderjet?.total ? '●' : '─';
  refreshStatusPills();
  return state.solderjet;
}

export async function setSolderJetVisible(on) {
  if (!(await ensureSolderJets())) return { error: 'no solder-jet layout — run Tab 7 first' };
  showSolderJets(!!on);
  if (state.activeTab === 'solderjet') renderActiveTab();
  return { ok: true, on: !!on };
}

// For the sign-off record: the layout's totals, or null before a layout exists.
export function solderJetRecord() {
  const sj = state.solderjet;
  return sj ? { droplet_mm: sj.droplet_mm, total: sj.total, pruned: sj.pruned } : null;
}
