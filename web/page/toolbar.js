// Canvas toolbar (ground, bottom light, axes, inspector) and camera view presets.
import { page, hooks } from './state.js';
import { $, toast } from './ui.js';
import { showAllEntries } from './outline/visibility.js';

const BOTTOM_LIGHT_KEY = 'narvo-step.bottomLight';

function store(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage may be unavailable */
  }
}

export function setBottomLight(on) {
  const v = page.viewer;
  if (!v || typeof v.setBottomLight !== 'function') return false;
  v.setBottomLight(!!on);
  const state = typeof v.getBottomLightState === 'function' ? !!v.getBottomLightState() : !!on;
  $('tbBottomLight')?.classList.toggle('active', state);
  store(BOTTOM_LIGHT_KEY, state ? '1' : '0');
  return state;
}

export function getBottomLightState() {
  const v = page.viewer;
  return !!(v && typeof v.getBottomLightState === 'function' && v.getBottomLightState());
}

export function toggleBottomLight() {
  return setBottomLight(!getBottomLightState());
}

let groundOn = false;
let inspectorOpen = false;

export function isInspectorOpen() {
  return inspectorOpen;
}

async function toggleInspector(btn) {
  const v = page.viewer;
  try {
    if (!inspectorOpen) {
      toast('Loading Babylon Inspector…');
      await v.showDebugLayer();
      inspectorOpen = true;
      btn.classList.add('active');
      toast('Inspector ready', 'ok');
    } else {
      await v.hideDebugLayer();
      inspectorOpen = false;
      btn.classList.remove('active');
      toast('Inspector closed');
    }
  } catch (err) {
    inspectorOpen = false;
    btn.classList.remove('active');
    toast('Inspector error: ' + (err && err.message ? err.message : String(err)), 'err');
  }
}

function axesState() {
  const v = page.viewer;
  const s = v && typeof v.getAxesState === 'function' ? v.getAxesState() : null;
  return s || { world: false, meshLocal: false };
}

export function wireToolbar() {
  const v = page.viewer;
  const measure = $('tbMeasure');
  measure?.addEventListener('click', () => {
    if (hooks.toggleMeasure) hooks.toggleMeasure();
    else toast('Measure tool is not available in this build', 'err');
    measure.classList.toggle('active', !!hooks.isMeasureActive());
  });

  const ground = $('tbGround');
  ground?.addEventListener('click', () => {
    groundOn = !groundOn;
    v.setGroundVisible?.(groundOn);
    ground.classList.toggle('active', groundOn);
  });

  $('tbBottomLight')?.addEventListener('click', () => toggleBottomLight());
  let stored = null;
  try {
    stored = localStorage.getItem(BOTTOM_LIGHT_KEY);
  } catch {
    /* storage may be unavailable */
  }
  if (stored === '1') setBottomLight(true);

  const world = $('tbWorldAxes');
  world?.classList.toggle('active', axesState().world !== false);
  world?.addEventListener('click', () => {
    const on = !axesState().world;
    v.toggleAxes?.('world', on);
    world.classList.toggle('active', !!axesState().world);
  });
  const local = $('tbLocalAxes');
  local?.addEventListener('click', () => {
    const on = !axesState().meshLocal;
    v.toggleAxes?.('mesh-local', on);
    local.classList.toggle('active', !!axesState().meshLocal);
  });

  const insp = $('tbInspector');
  insp?.addEventListener('click', () => toggleInspector(insp));
}

// ── View presets ─────────────────────────────────────────
// Alpha and beta of the Z-up camera: alpha π/2 puts it on the -y (front) side, so seen from
// the top +x runs to the right and +y up the screen.
const PRESETS = {
  front: [Math.PI / 2, Math.PI / 2],
  back: [-Math.PI / 2, Math.PI / 2],
  left: [Math.PI, Math.PI / 2],
  right: [0, Math.PI / 2],
  top: [Math.PI / 2, 0.001],
  bottom: [Math.PI / 2, Math.PI - 0.001],
  iso: [Math.PI / 4, Math.PI / 3],
};

export function setView(name, opts = {}) {
  const { frameWhole = true } = opts || {};
  if (frameWhole) {
    showAllEntries();
    page.viewer?.goHome?.();
  }
  const preset = PRESETS[String(name)];
  const cam = page.viewer?.getCamera?.() || page.scene?.activeCamera;
  if (!preset) {
    page.viewer?.goHome?.();
  } else if (cam) {
    cam.alpha = preset[0];
    cam.beta = preset[1];
  }
  return { ok: true, view: name };
}
