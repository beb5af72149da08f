// Boot: wait for the viewer component, set up the scene, load the served model, wire the UI.
import { page } from './state.js';
import { $, splash, toast, setupTooltips, setupPopovers } from './ui.js';
import { getJson } from './net.js';
import { setSourceLabel } from './header.js';
import { loadModelUrl } from './model.js';
import { wireOutline } from './outline/render.js';
import { wireContextMenu } from './outline/ctxmenu.js';
import { wireToolbar } from './toolbar.js';
import { wireDropZone } from './dropzone.js';
import { wireMeasure } from './measure/tool.js';
import { wireInspect } from './inspect.js';
import { wireKeyboard } from './keyboard.js';
import { startPollers } from './pollers.js';
import { createScriptApi } from './api.js';
import { completeBabylonNamespace } from './namespace.js';
import { installContactDiscovery } from './contacts/discover.js';
import { installFreeArea } from './panels.js';

const VIEWER_WAIT_MS = 15000;
const VIEWER_POLL_MS = 50;
const HIDDEN_HELPERS = new Set(['BackgroundHelper', 'BackgroundSkybox']);

async function waitForViewerModule() {
  const start = Date.now();
  while (!(window.Narvo3DViewerBabylon9 && window.BABYLON)) {
    if (Date.now() - start >= VIEWER_WAIT_MS) throw new Error('Narvo3DViewerBabylon9 module never loaded after 15s');
    await new Promise((r) => setTimeout(r, VIEWER_POLL_MS));
  }
  return window.Narvo3DViewerBabylon9;
}

// A soft vertical gradient reads better behind a small part than the environment skybox.
// It is the canvas's own CSS background, seen where the scene clears to transparent: the
// compositor draws it anyway, where a full-screen layer cost software WebGL more per frame
// than the model itself.
const BACKDROP = 'linear-gradient(#5a6b7e, #2a3340)';

function installBackground(scene, B) {
  const canvas = scene.getEngine().getRenderingCanvas();
  if (canvas) canvas.style.background = BACKDROP;
  scene.clearColor = new B.Color4(0, 0, 0, 0);
  // The environment helpers stay off, whenever they are made; checked as meshes are added
  // rather than over every mesh on every frame.
  const hide = (m) => {
    if (HIDDEN_HELPERS.has(m.name) && m.isEnabled()) m.setEnabled(false);
  };
  for (const m of scene.meshes) hide(m);
  scene.onNewMeshAddedObservable.add(hide);
}

function installSizing(container, engine) {
  const fit = () => {
    const canvas = engine.getRenderingCanvas();
    if (canvas) {
      canvas.width = container.clientWidth;
      canvas.height = container.clientHeight;
    }
    engine.resize();
  };
  window.addEventListener('resize', fit);
  fit();
}

// What the page's first script started fetching, taken once; later loads fetch afresh.
function takeBootFetches() {
  const early = window.narvoBootFetches || null;
  delete window.narvoBootFetches;
  return early;
}

// The canvas whose WebGL context the page's last inline script made, taken once.
function takeEarlyCanvas() {
  const canvas = window.narvoEarlyCanvas || null;
  delete window.narvoEarlyCanvas;
  return canvas;
}

async function earlyJson(early, key, path) {
  try {
    const res = await early?.[key];
    if (res?.ok) return await res.json();
  } catch {
    // fetched again below
  }
  return getJson(path);
}

async function earlyModel(early) {
  try {
    const res = await early?.model;
    if (res.ok) return { url: early.modelUrl, bytes: await res.arrayBuffer() };
  } catch {
    // loaded from its URL below
  }
  return { url: 'model.glb?cb=' + Date.now(), bytes: null };
}

async function loadInitialModel(early) {
  splash('Loading model…');
  // The footprints number a model without a pin-1 marker; read them beside the state.
  const footprints = earlyJson(early, 'footprints', 'api/footprint-sources').catch(() => null);
  let state;
  try {
    state = await earlyJson(early, 'state', 'state');
    page.footprintSources = await footprints;
  } catch {
    splash('Failed to fetch /state — is the server up?');
    return;
  }
  setSourceLabel(state.source, state.source_type);
  page.materialsCache = Array.isArray(state.materials) ? state.materials : [];
  if (state.has_model === true) {
    const model = await earlyModel(early);
    await loadModelUrl(model.url, model.bytes);
  } else splash('Drop a .step / .stp file onto the canvas');
}

export async function boot() {
  const early = takeBootFetches();
  setupTooltips();
  setupPopovers();
  window.narvoStep = createScriptApi();
  installContactDiscovery();
  try {
    splash('Loading 3D viewer…');
    const mod = await waitForViewerModule();
    performance.mark('narvo-viewer-module'); // boot milestones, read by the page benchmark
    const container = $('renderContainer');
    const viewer = await mod.init(container, {
      zUp: true, showViewCube: true, showGround: false, initialViewMode: 'perspective', canvas: takeEarlyCanvas(),
    });
    page.viewer = viewer;
    performance.mark('narvo-viewer-init');
    page.scene = viewer.getScene();
    page.BABYLON = mod.BABYLON || window.BABYLON;
    window.narvoViewer = viewer;
    try {
      installBackground(page.scene, page.BABYLON);
    } catch (err) {
      console.warn('background gradient unavailable:', err);
    }
    installSizing(container, viewer.getEngine());
    installFreeArea(viewer);
    await loadInitialModel(early);
    document.body.classList.remove('booting');
    wireOutline();
    wireContextMenu();
    wireToolbar();
    wireDropZone();
    wireMeasure();
    wireInspect();
    wireKeyboard();
    startPollers();
    // Messages such as "no model" or a failed /state stay up; only a loaded model clears it.
    if (page.modelLoaded) splash(null);
    toast('Ready', 'ok');
    // The rest of the Babylon namespace is fetched only after the first frame is drawn.
    page.scene.onAfterRenderObservable.addOnce(() => setTimeout(completeBabylonNamespace, 0));
  } catch (err) {
    console.error('boot failed:', err);
    document.body.classList.remove('booting');
    splash('Boot failed — see console: ' + (err && err.message ? err.message : String(err)));
  }
}
