// The overlay's one door into the page: the page's script API (window.narvoStep), its events,
// its context-menu extension point and the few page modules the overlay reuses. No other overlay module touches any of them, so what
// the overlay asks of the page is listed here and nowhere else. Every call answers something
// harmless (null, [], false) while the page is not up yet, and in Node, where tests import
// the modules that use it.
// The page's own helpers the overlay shares, all without state of their own: the overlay is a
// separate bundle, so a page module that kept state would have a second, empty copy here.
export { getJson } from '../page/net.js';
export { isTypingTarget } from '../page/ui.js';

const pageApi = () => (typeof window === 'undefined' ? undefined : window.narvoStep);

// Calls the page's method `name` when it has one; a throwing page answers `fallback` too.
function call(name, fallback, ...args) {
  const api = pageApi();
  if (!api || typeof api[name] !== 'function') return fallback;
  try {
    return api[name](...args);
  } catch {
    return fallback;
  }
}

export const getScene = () => call('getScene', null) ?? null;
export const getBabylon = () => call('getBabylon', null) ?? null;

// The scene, Babylon and the active camera, or null before the viewer is up.
export function sceneKit() {
  const scene = getScene();
  const B = getBabylon();
  return scene && B ? { scene, B, camera: scene.activeCamera } : null;
}

// Whether the page answers box queries (its Outline is built).
export const canMeasureBoxes = () => typeof pageApi()?.bbox === 'function';
// World box of an Outline entry by name, or of the whole model without one.
export const bbox = (name) => call('bbox', null, name);

export const modelInfo = () => call('modelInfo', null) ?? null;
export const isModelLoaded = () => !!modelInfo()?.loaded;
export const detection = () => call('detection', null);
export const contactInfo = () => call('contactInfo', null) ?? null;
export const pins = () => call('pins', []) ?? [];
// The Outline's rows; null when the page cannot list them.
export const listComponents = () => call('listComponents', null);

// An overlay row in the Outline with its meshes; a group replaces the one of the same name.
export const addOverlay = (spec) => call('addOverlay', undefined, spec);
export const removeOverlay = (group) => call('removeOverlay', undefined, group);

// The validator's subjects (balls, pads, leg bottoms, overlays) are seen from below.
export function bottomLightOn() {
  if (!call('getBottomLightState', true)) call('setBottomLight', undefined, true);
}

// The page's own events.
export const onModelLoaded = (fn) => window.addEventListener('narvo:model-loaded', fn);
export const onTreeRebuilt = (fn) => window.addEventListener('narvo:tree-rebuilt', fn);

// Items the page adds to its Outline context menu. Those with an id starting `prefix` are
// replaced by `items`, so a reloaded overlay does not add them twice. Answers how many there are.
export function setContextMenuItems(prefix, items) {
  if (!Array.isArray(window.narvoStepCtxMenuExtras)) window.narvoStepCtxMenuExtras = [];
  const extras = window.narvoStepCtxMenuExtras;
  for (let i = extras.length - 1; i >= 0; i--) if (String(extras[i] && extras[i].id).startsWith(prefix)) extras.splice(i, 1);
  extras.push(...items);
  return extras.length;
}
