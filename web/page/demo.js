// Recording aids: keep frames flowing for screen capture and move the camera smoothly.
import { page } from './state.js';
import { findEntry } from './outline/tree.js';
import { findInOutline } from './outline/render.js';
import { openContextMenu, clickContextMenuItem } from './outline/ctxmenu.js';
import { frameOnEntry } from './outline/visibility.js';
import { setHoverHighlight } from './highlight.js';
import { isInspectorOpen } from './toolbar.js';

const TICK_MS = 33;
const notFound = (name) => ({ error: `no node named ${name}` });
const easeInOutQuad = (t) => (t < 0.5 ? 2 * t * t : 1 - Math.pow(-2 * t + 2, 2) / 2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let pump = null; // {timer, dot}

function cam() {
  return page.viewer?.getCamera?.() || page.scene?.activeCamera || null;
}

function renderNow() {
  try {
    page.scene?.render();
  } catch {
    /* a frame lost during a recording is harmless */
  }
}

// Camera inputs are removed during scripted motion so a stray pointer cannot fight it.
function detachInputs(c) {
  const saved = {
    angularSensibilityX: c.angularSensibilityX,
    angularSensibilityY: c.angularSensibilityY,
    panningSensibility: c.panningSensibility,
    wheelDeltaPercentage: c.wheelDeltaPercentage,
    wheelPrecision: c.wheelPrecision,
    pinchPrecision: c.pinchPrecision,
  };
  c.inputs.clear();
  return saved;
}

function reattachInputs(c, saved) {
  try {
    c.inputs.addPointers();
    c.inputs.addMouseWheel();
    c.inputs.addKeyboard();
    for (const [k, v] of Object.entries(saved || {})) if (v !== undefined) c[k] = v;
    c.attachControl(true);
  } catch {
    /* a camera without the default input manager keeps what it has */
  }
}

async function tween(durationMs, apply) {
  const start = performance.now();
  for (;;) {
    const t = Math.min(1, (performance.now() - start) / Math.max(1, durationMs));
    apply(easeInOutQuad(t));
    renderNow();
    if (t >= 1) return;
    await sleep(TICK_MS);
  }
}

export const demoApi = {
  demoPumpStart(opts = {}) {
    const c = cam();
    if (!c) return { error: 'no camera' };
    demoApi.demoPumpStop();
    const degPerSec = Number(opts?.orbitDegPerSec ?? 30);
    const saved = detachInputs(c);
    const dot = document.createElement('div');
    dot.id = 'narvo-demo-pump';
    dot.style.cssText = 'position:fixed;right:10px;bottom:10px;width:6px;height:6px;border-radius:50%;background:#00b8b1;z-index:99998;pointer-events:none;animation:narvoPulse 1s ease-in-out infinite';
    if (!document.getElementById('narvo-demo-style')) {
      const st = document.createElement('style');
      st.id = 'narvo-demo-style';
      st.textContent = '@keyframes narvoPulse{0%,100%{opacity:.25}50%{opacity:1}}';
      document.head.append(st);
    }
    document.body.append(dot);
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      c.alpha += ((degPerSec * Math.PI) / 180) * ((now - last) / 1000);
      last = now;
      renderNow();
    }, TICK_MS);
    pump = { timer, dot, cam: c, saved };
    return { ok: true, orbitDegPerSec: degPerSec };
  },
  demoPumpStop() {
    if (!pump) return { ok: true, running: false };
    clearInterval(pump.timer);
    pump.dot.remove();
    reattachInputs(pump.cam, pump.saved);
    pump = null;
    return { ok: true };
  },
  async demoOrbit(opts = {}) {
    const c = cam();
    if (!c) return { error: 'no camera' };
    const durationMs = Number(opts?.durationMs ?? 5000);
    const revolutions = Number(opts?.revolutions ?? 0.3);
    const a0 = c.alpha;
    const saved = detachInputs(c);
    try {
      await tween(durationMs, (k) => {
        c.alpha = a0 + k * revolutions * 2 * Math.PI;
      });
    } finally {
      reattachInputs(c, saved);
    }
    return { ok: true, alphaEnd: c.alpha };
  },
  async demoTweenCamera(opts = {}) {
    const c = cam();
    if (!c) return { error: 'no camera' };
    const durationMs = Number(opts?.durationMs ?? 1500);
    const from = { alpha: c.alpha, beta: c.beta, radius: c.radius };
    const to = {};
    for (const k of ['alpha', 'beta', 'radius']) if (typeof opts?.[k] === 'number') to[k] = opts[k];
    const saved = detachInputs(c);
    try {
      await tween(durationMs, (k) => {
        for (const key of Object.keys(to)) c[key] = from[key] + (to[key] - from[key]) * k;
      });
    } finally {
      reattachInputs(c, saved);
    }
    return { ok: true, alpha: c.alpha, beta: c.beta, radius: c.radius };
  },
  demoExpandPath(opts = {}) {
    const e = findEntry(opts?.name);
    if (!e) return notFound(opts?.name);
    return { ok: true, name: e.name, revealed: findInOutline(e) };
  },
  demoHover(opts = {}) {
    const e = findEntry(opts?.name);
    if (!e) return notFound(opts?.name);
    setHoverHighlight(e);
    return { ok: true, name: e.name };
  },
  demoUnhover() {
    setHoverHighlight(null);
    return { ok: true };
  },
  demoCtxMenu(opts = {}) {
    const e = findEntry(opts?.name);
    if (!e) return notFound(opts?.name);
    const { x = 720, y = 360, action, delayMs = 600 } = opts || {};
    openContextMenu(x, y, e);
    if (action) setTimeout(() => clickContextMenuItem(action), delayMs);
    return { ok: true, name: e.name, action: action ?? null };
  },
  async demoFramePin(opts = {}) {
    const id = opts?.id ?? 1;
    const row = page.assemblyTree.find((e) => e.isPinEntry && e.pinId === id);
    if (!row) return { error: `no pin ${id} (have ${page.pinClusters.length})` };
    frameOnEntry(row);
    renderNow();
    return { ok: true, id, name: row.name };
  },
  demoState() {
    const engine = page.viewer?.getEngine?.();
    const label = document.getElementById('topSource')?.textContent || '';
    const inspectorMounted = !!document.querySelector('#inspector-host, #scene-explorer-host, [id^="babylon-inspector"]');
    return {
      sourceLabel: label.slice(0, 200),
      meshCount: page.scene ? page.scene.meshes.length : 0,
      pinCount: page.pinClusters.length,
      treeRootName: page.assemblyTree.find((e) => e.depth === 0)?.name ?? null,
      fps: engine && typeof engine.getFps === 'function' ? engine.getFps() : 0,
      inspectorOpen: isInspectorOpen(),
      inspectorMounted,
    };
  },
};
