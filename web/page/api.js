// window.narvoStep: the page's script API, used by command-line snippets and the overlay script.
import { page, hooks } from './state.js';
import { findEntry, componentList, pathOf } from './outline/tree.js';
import {
  combinedBoundingBox, frameOnEntry, isolateEntry, pushVisibilityHistory, setSubtreeVisibility, showAllEntries,
} from './outline/visibility.js';
import { addOverlay, removeOverlay, setOverlayVisible, overlayState } from './overlays.js';
import { setView, setBottomLight, getBottomLightState } from './toolbar.js';
import { demoApi } from './demo.js';
import { contactInfoJson, pinsList } from './contacts/discover.js';
import { pinRecord } from './contacts/detection.js';

const notFound = (name) => ({ error: `no node named ${name}` });
const VIEWS_KEY = 'narvo-step:views';
// Viewer furniture is never part of the model's box; the environment's 5000-unit skybox
// and helpers the viewer flags would otherwise swamp a millimetre part.
const BBOX_SKIP = new Set(['skyBox', 'shadowGround', 'ground', 'laserEtch', 'ViewerRoot', 'axisHelperWorld', 'axisHelperLocal',
  'BackgroundSkybox', 'BackgroundHelper', 'BackgroundPlane']);

const arr = (p) => [p.x, p.y, p.z];

function readViews() {
  try {
    const v = JSON.parse(localStorage.getItem(VIEWS_KEY) || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function camera() {
  return page.viewer?.getCamera?.() || page.scene?.activeCamera || null;
}

export function bbox(name) {
  let meshes;
  let matchCount;
  const hasName = name != null && name !== '';
  if (!hasName) {
    // The model's own meshes only: overlay pads, plates and etch would widen the box the
    // validator compares with the declared body.
    const own = new Set();
    for (const e of page.assemblyTree) if (!e.isOverlay) for (const m of e.allMeshes) own.add(m);
    meshes = [...own].filter((m) => {
      const n = m.name || '';
      if (BBOX_SKIP.has(n) || n.startsWith('viewCube') || n.startsWith('__') || m.metadata?.narvoHelper) return false;
      return typeof m.getTotalVertices === 'function' && m.getTotalVertices() > 0;
    });
    matchCount = meshes.length;
  } else {
    const q = String(name).toLowerCase();
    const matches = page.assemblyTree.filter((e) => (e.name || '').toLowerCase() === q);
    if (!matches.length) return notFound(name);
    matchCount = matches.length;
    meshes = [...new Set(matches.flatMap((e) => e.allMeshes))];
  }
  const box = combinedBoundingBox(meshes);
  if (!box) return { error: 'no meshes' };
  const min = arr(box.min);
  const max = arr(box.max);
  const size = max.map((v, i) => v - min[i]);
  return { ok: true, name: hasName ? name : '__model__', matchCount, min, max, size, mm: size.map((v) => v * 1000), sceneToMm: 1000 };
}

export async function screenshot(opts = {}) {
  const width = Math.round(Number(opts?.width) || 1600);
  const height = Math.round(Number(opts?.height) || 1000);
  const B = page.BABYLON;
  const engine = page.viewer?.getEngine?.();
  const cam = camera();
  if (!B || !engine || !cam) throw new Error('viewer not ready');
  // The on-screen backdrop is CSS behind a transparent clear; a picture gets the flat backdrop.
  const scene = cam.getScene();
  const clear = scene.clearColor;
  scene.clearColor = new B.Color4(0.165, 0.2, 0.251, 1);
  try {
    return await B.Tools.CreateScreenshotUsingRenderTargetAsync(engine, cam, { width, height }, 'image/png', 4, true);
  } finally {
    scene.clearColor = clear;
  }
}

function inspectResult(entry) {
  const box = combinedBoundingBox(entry.allMeshes);
  const size = box ? { x: (box.max.x - box.min.x) * 1000, y: (box.max.y - box.min.y) * 1000, z: (box.max.z - box.min.z) * 1000 } : null;
  return {
    name: entry.name,
    depth: entry.depth,
    path: pathOf(entry),
    visible: entry.visible,
    childCount: entry.children.length,
    meshCount: entry.allMeshes.length,
    size_mm: size,
  };
}

export function pinEntry(id) {
  return page.assemblyTree.find((e) => e.isPinEntry && e.pinId === id) || null;
}

export function createScriptApi() {
  const api = {
    listComponents: () => componentList(),
    isolate(name, opts = {}) {
      const e = findEntry(name);
      if (!e) return notFound(name);
      const frame = opts?.frame !== false;
      pushVisibilityHistory(() => isolateEntry(e, { frame }));
      return { ok: true, name: e.name };
    },
    show(name) {
      const e = findEntry(name);
      if (!e) return notFound(name);
      pushVisibilityHistory(() => setSubtreeVisibility(e, true));
      return { ok: true };
    },
    hide(name) {
      const e = findEntry(name);
      if (!e) return notFound(name);
      pushVisibilityHistory(() => setSubtreeVisibility(e, false));
      return { ok: true };
    },
    showAll() {
      pushVisibilityHistory(() => showAllEntries());
      return { ok: true };
    },
    frame(name) {
      if (name == null || name === '') {
        page.viewer?.goHome?.();
        return { ok: true };
      }
      const e = findEntry(name);
      if (!e) return notFound(name);
      frameOnEntry(e);
      return { ok: true };
    },
    getScene: () => page.scene,
    getBabylon: () => (window.Narvo3DViewerBabylon9 && window.Narvo3DViewerBabylon9.BABYLON) || false,
    addOverlay,
    removeOverlay,
    setOverlayVisible,
    bbox,
    measure(nameA, nameB) {
      const a = findEntry(nameA);
      const b = findEntry(nameB);
      if (!a || !b) return { error: `no node(s) named ${nameA} / ${nameB}` };
      if (!hooks.measure) return { error: 'measure tool not available' };
      return hooks.measure(a, b);
    },
    measurePick(opts) {
      if (!hooks.measurePick) return { error: 'measure tool not available' };
      return hooks.measurePick(opts || {});
    },
    measureClear() {
      if (!hooks.measureClear) return { error: 'measure tool not available' };
      return hooks.measureClear();
    },
    inspect(name) {
      const e = findEntry(name);
      if (!e) return notFound(name);
      hooks.pinInspectCard?.(e);
      return inspectResult(e);
    },
    screenshot,
    setView,
    saveView(name) {
      const cam = camera();
      if (!cam) return { error: 'no camera' };
      const views = readViews();
      const t = cam.target || { x: 0, y: 0, z: 0 };
      views[name] = { alpha: cam.alpha, beta: cam.beta, radius: cam.radius, target: { x: t.x, y: t.y, z: t.z } };
      try {
        localStorage.setItem(VIEWS_KEY, JSON.stringify(views));
      } catch {
        /* storage may be unavailable */
      }
      return { ok: true };
    },
    recallView(name) {
      const v = readViews()[name];
      if (!v) return { error: `no saved view ${name}` };
      const cam = camera();
      if (!cam) return { error: 'no camera' };
      cam.alpha = v.alpha;
      cam.beta = v.beta;
      cam.radius = v.radius;
      const B = page.BABYLON;
      if (v.target && B) cam.setTarget(new B.Vector3(v.target.x, v.target.y, v.target.z));
      return { ok: true };
    },
    listViews: () => readViews(),
    setBottomLight: (on) => setBottomLight(on),
    getBottomLightState: () => getBottomLightState(),
    pinCount: () => page.pinClusters.length,
    pins: () => pinsList(),
    contactInfo: () => contactInfoJson(),
    // The conversion service's B-rep detection the GLB carries, or null.
    detection: () => page.detection,
    modelInfo: () => ({
      loaded: page.modelLoaded,
      detection: !!page.detection,
      up_axis: page.detection ? page.detection.up_axis || '+Z' : null,
      turned: page.modelTurned,
      // The turn that stood the model upright, as the bake applies it; null for a Z-up model.
      turn: page.modelTurn ? { axis: page.modelTurn.axis, angle_deg: page.modelTurn.angle_deg } : null,
    }),
    isolatePin(id) {
      const c = page.pinClusters.find((p) => p.id === id);
      if (!c) return { error: `no pin ${id} (have ${page.pinClusters.length})` };
      const row = pinEntry(id);
      if (!row) return { error: `no entry for pin ${id}` };
      pushVisibilityHistory(() => isolateEntry(row, { frame: false }));
      return { ok: true, id, side: c.side, centroid_mm: pinRecord(c).centroid_mm };
    },
    showAllPins() {
      pushVisibilityHistory(() => {
        for (const row of page.assemblyTree.filter((e) => e.isPinEntry)) setSubtreeVisibility(row, true);
        for (const c of page.pinClusters) for (const m of c.meshes) m.isVisible = true;
      });
      return { ok: true };
    },
    ...demoApi,
  };
  Object.defineProperty(api, '_overlayGroups', { get: () => overlayState.groups, enumerable: false });
  Object.defineProperty(api, '_overlayNextId', { get: () => overlayState.nextId, enumerable: false });
  return api;
}
