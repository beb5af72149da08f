// Model loading: clear the previous model, load the GLB, find its roots, rebuild the Outline.
import { page } from './state.js';
import { splash, toast } from './ui.js';
import { rebuildAssemblyTree } from './outline/tree.js';
import { renderTree } from './outline/render.js';
import { postComponentsToServer } from './outline/visibility.js';
import { forgetOverlayRows } from './overlays.js';
import { setHoverHighlight } from './highlight.js';
import { detectionOf, glbStepMeta, uprightTurn } from './contacts/detection.js';

const FIRST_FRAME_WAIT_MS = 10000;

// The viewer's merged draw meshes are its own, not the model's: never a root, never turned.
function sceneNodes(scene) {
  return [...scene.transformNodes, ...scene.meshes.filter((m) => !m.metadata?.narvoBatch)];
}

// Roots are found by what the load added, never by names: a model may legitimately call
// its parts "arrow" or "cylinder" like the viewer's own helpers.
export function findModelRoots(scene, before) {
  const fresh = sceneNodes(scene).filter((n) => !before.has(n.uniqueId));
  const freshIds = new Set(fresh.map((n) => n.uniqueId));
  const roots = [];
  for (const r of fresh.filter((n) => n.name === '__root__')) {
    for (const n of fresh) if (n.parent === r) roots.push(n);
  }
  if (roots.length) return roots;
  return fresh.filter((n) => {
    for (let p = n.parent; p; p = p.parent) if (freshIds.has(p.uniqueId)) return false;
    return true;
  });
}

// The first completed frame with the model, or a while without one: a scene that never
// renders must not keep the Outline away for good.
function firstFrame(viewer, scene) {
  const shown = viewer.whenModelShown?.() || new Promise((ok) => scene.onAfterRenderObservable.addOnce(() => ok()));
  return Promise.race([shown, new Promise((ok) => setTimeout(ok, FIRST_FRAME_WAIT_MS))]);
}

// A model drawn with another axis up (a Y-up CAD export) is turned once, as loaded, so it stands
// on the board like the detection describes it: its top nodes take the turn after their own
// transform. Footprints, measurements and pin rows are all built after this.
function standUpright(scene, before, turn) {
  const B = page.BABYLON;
  if (!turn || !B) return null;
  const fresh = sceneNodes(scene).filter((n) => !before.has(n.uniqueId));
  const freshIds = new Set(fresh.map((n) => n.uniqueId));
  const tops = fresh.filter((n) => !n.parent || !freshIds.has(n.parent.uniqueId));
  const [a, b, c] = turn.rows;
  const T = B.Matrix.FromValues(a[0], a[1], a[2], 0, b[0], b[1], b[2], 0, c[0], c[1], c[2], 0, 0, 0, 0, 1);
  for (const n of tops) {
    const m = n.computeWorldMatrix(true).multiply(T);
    const scaling = new B.Vector3();
    const rotation = new B.Quaternion();
    const position = new B.Vector3();
    m.decompose(scaling, rotation, position);
    n.scaling.copyFrom(scaling);
    n.rotationQuaternion = rotation;
    n.position.copyFrom(position);
  }
  for (const n of fresh) n.computeWorldMatrix(true);
  page.viewer.frameModel?.();
  return turn;
}

/** Loads the model at `url`; `bytes`, when given, are that file's contents, fetched already. */
export async function loadModelUrl(url, bytes) {
  const viewer = page.viewer;
  const scene = page.scene;
  splash('Loading model…');
  setHoverHighlight(null);
  if (page.modelLoaded) {
    viewer.clearScene();
    page.modelRoots = [];
    page.assemblyTree = [];
    page.nodeById = new Map();
    page.modelLoaded = false;
    forgetOverlayRows();
  }
  const before = new Set(sceneNodes(scene).map((n) => n.uniqueId));
  page.stepMeta = null;
  page.detection = null;
  page.modelTurned = false;
  page.modelTurn = null;
  try {
    // The bytes are read here once: the detection rides in the GLB's JSON chunk.
    let data = bytes;
    if (!data) {
      const res = await fetch(url);
      if (!res.ok) throw new Error(`${url}: HTTP ${res.status}`);
      data = await res.arrayBuffer();
    }
    page.stepMeta = glbStepMeta(data);
    page.detection = detectionOf(page.stepMeta);
    await viewer.loadModel(url, data);
  } catch (err) {
    console.error('loadModel failed:', err);
    splash('Failed to load model — see console');
    toast('Load failed: ' + (err && err.message ? err.message : String(err)), 'err');
    renderTree();
    return false;
  }
  const roots = findModelRoots(scene, before);
  page.modelTurn = standUpright(scene, before, uprightTurn(page.detection && page.detection.up_axis));
  page.modelTurned = !!page.modelTurn;
  // The Outline, contact discovery and the overlay's redraw come after the model is on screen.
  splash(null);
  await firstFrame(viewer, scene);
  page.modelRoots = roots;
  page.modelLoaded = true;
  page.visibilityHistory.length = 0;
  page.visibilityRedo.length = 0;
  rebuildAssemblyTree();
  renderTree();
  postComponentsToServer();
  // The validator overlay redraws what it derived from the previous model.
  window.dispatchEvent(new CustomEvent('narvo:model-loaded', { detail: { url } }));
  return true;
}
