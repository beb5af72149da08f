// The orbit camera and everything that moves it: pan, pinch, keyboard flight,
// focus-on-point, named views and the per-frame bookkeeping (bounds, clip planes).
import * as B from './babylon.js';

export const CAMERA_MODE_KEY = 'narvo_camera_mode';
const CORNER_BETA = Math.acos(1 / Math.sqrt(3));

function storedMode() {
  try {
    return localStorage.getItem(CAMERA_MODE_KEY) === 'orthographic';
  } catch {
    return false;
  }
}

function isEditable(el) {
  return !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName || ''));
}

/** Shortest signed angle from a to b. */
export function angleDelta(a, b) {
  let d = (b - a) % (2 * Math.PI);
  if (d > Math.PI) d -= 2 * Math.PI;
  if (d < -Math.PI) d += 2 * Math.PI;
  return d;
}

export const easeInOut = (t) => (t < 0.5 ? 2 * t * t : 1 - Math.pow(-2 * t + 2, 2) / 2);

export function createCamera(scene, frame) {
  const camera = new B.ArcRotateCamera('narvoCamera', 0, 0, 2500, frame.v(0, 0, 140), scene);
  camera.upVector = frame.up.clone();
  camera.alpha = Math.PI / 2;
  camera.beta = Math.PI / 4;
  camera.allowUpsideDown = true;
  camera.inertia = 0.1;
  camera.angularSensibilityX = 500;
  camera.angularSensibilityY = 500;
  camera.lowerAlphaLimit = -100;
  camera.lowerBetaLimit = -100;
  camera.lowerRadiusLimit = -100;
  camera.upperRadiusLimit = 2700;
  camera.wheelDeltaPercentage = 0.1;
  camera.minZ = camera.radius / 1000;
  camera.mode = storedMode() ? B.Camera.ORTHOGRAPHIC_CAMERA : B.Camera.PERSPECTIVE_CAMERA;
  return camera;
}

/**
 * Wires the controls to `host` (the element around the canvas). Returns the
 * operations the viewer needs; `isContent(mesh)` tells model meshes from helpers.
 */
export function attachControls({ scene, camera, canvas, host, frame, isContent }) {
  const engine = scene.getEngine();
  camera.attachControl(canvas, true);
  const pointers = camera.inputs.attached.pointers;
  // Babylon's own panning is off: right/ctrl drags are handled here so they can
  // scale with the radius rather than with a fixed sensibility.
  if (pointers) {
    pointers.buttons = [0, 1];
    pointers.useCtrlForPanning = false;
  }
  const wheel = camera.inputs.attached.mousewheel;
  if (wheel) {
    wheel.wheelDeltaPercentage = 0.1;
    wheel.zoomToMouseLocation = true;
  }

  const state = {
    targetBounds: null,
    pinchMultiplier: 1,
    precision: false,
    keys: new Set(),
    tween: null,
    panning: null,
    indicator: { mode: null, scale: 1, start: null },
  };

  // --- rotation indicator -------------------------------------------------
  let sphere = null;
  const indicatorMesh = () => {
    if (sphere) return sphere;
    sphere = B.MeshBuilder.CreateSphere('__narvoRotationIndicator', { diameter: 1, segments: 16 }, scene);
    const mat = new B.StandardMaterial('__narvoRotationIndicatorMat', scene);
    mat.emissiveColor = new B.Color3(0, 0.38, 0.94);
    mat.diffuseColor = B.Color3.Black();
    mat.specularColor = B.Color3.Black();
    mat.disableLighting = true;
    mat.alpha = 0.85;
    sphere.material = mat;
    sphere.isPickable = false;
    sphere.doNotSyncBoundingInfo = true;
    sphere.setEnabled(false);
    return sphere;
  };
  const showIndicator = (on, scale = 1) => {
    const s = on ? indicatorMesh() : sphere;
    if (!s) return;
    state.indicator.scale = scale;
    s.setEnabled(on);
  };

  // --- tweens ---------------------------------------------------------------
  const stopTween = () => {
    if (state.tween) scene.onBeforeRenderObservable.remove(state.tween);
    state.tween = null;
  };
  /** Runs apply(t) for t in (0, 1] over `ms`, one step per rendered frame. */
  const tween = (ms, apply, done) => {
    stopTween();
    const start = performance.now();
    state.tween = scene.onBeforeRenderObservable.add(() => {
      const t = Math.min(1, (performance.now() - start) / ms);
      apply(t);
      if (t >= 1) {
        stopTween();
        done?.();
      }
    });
  };

  // --- view helpers -----------------------------------------------------------
  /** Alpha/beta that put the camera on the side `dir` (scene axes) of its target. */
  const anglesFor = (dir) => {
    const probe = new B.ArcRotateCamera('__probe', 0, 0, 1, B.Vector3.Zero(), scene, false);
    probe.upVector = camera.upVector.clone();
    probe.allowUpsideDown = true;
    probe.setPosition(dir.normalizeToNew());
    const out = { alpha: probe.alpha, beta: probe.beta };
    probe.dispose();
    return out;
  };

  const turnTo = (alpha, beta, ms = 500) => {
    const a0 = camera.alpha, b0 = camera.beta;
    const da = angleDelta(a0, alpha), db = angleDelta(b0, beta);
    if (ms <= 0) {
      camera.alpha = a0 + da;
      camera.beta = b0 + db;
      return;
    }
    tween(ms, (t) => {
      const k = easeInOut(t);
      camera.alpha = a0 + da * k;
      camera.beta = b0 + db * k;
    });
  };

  /** Named corner views: sign of X and of the front axis (front is -Y in Z-up terms). */
  const CORNERS = {
    top_front_right: [1, -1],
    top_front_left: [-1, -1],
    top_back_right: [1, 1],
    top_back_left: [-1, 1],
  };
  // Straight down (or up) the camera turns to the alpha of the front view, so that +x runs
  // to the right and the front edge is at the bottom, whatever the alpha was before.
  const frontAlpha = () => anglesFor(frame.v(0, -1, 0)).alpha;
  const viewAngles = (name) => {
    if (name === 'top') return { alpha: frontAlpha(), beta: 0 };
    const c = CORNERS[name];
    if (!c) return null;
    const { alpha } = anglesFor(frame.v(c[0] * 1.625, c[1] * 1.625, 0));
    return { alpha, beta: CORNER_BETA };
  };
  const changeView = (name, ms = 500) => {
    const a = viewAngles(name);
    if (!a) return false;
    turnTo(a.alpha, a.beta, ms);
    return true;
  };
  /** Turns towards an arbitrary side, e.g. a face, edge or corner of the view cube. */
  const lookFrom = (dir, ms = 500) => {
    const up = frame.up;
    const n = dir.normalizeToNew();
    const vertical = B.Vector3.Dot(n, up);
    if (Math.abs(vertical) > 0.999) return turnTo(frontAlpha(), vertical > 0 ? 0 : Math.PI, ms);
    const { alpha, beta } = anglesFor(n);
    turnTo(alpha, beta, ms);
  };

  const onChangeView = (e) => changeView(e?.detail?.orientation);
  window.addEventListener('camera:change_view', onChangeView);

  // --- screen-space helpers ------------------------------------------------------
  const screenAxes = () => {
    const view = camera.getViewMatrix();
    const inv = B.Matrix.Invert(view);
    const right = B.Vector3.TransformNormal(new B.Vector3(1, 0, 0), inv).normalize();
    const up = B.Vector3.TransformNormal(new B.Vector3(0, 1, 0), inv).normalize();
    return { right, up };
  };
  const localXY = (e) => {
    const r = canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  const pan = (dx, dy) => {
    const { right, up } = screenAxes();
    const k = camera.radius / 1000; // pan speed 1
    camera.target.addInPlace(right.scale(-dx * k).addInPlace(up.scale(dy * k)));
  };

  /** Moves the target towards the point under the cursor as the radius shrinks. */
  const zoomTowards = (x, y, oldR, newR) => {
    const ray = scene.createPickingRay(x, y, B.Matrix.Identity(), camera, false);
    const n = camera.target.subtract(camera.position).normalize();
    const denom = B.Vector3.Dot(ray.direction, n);
    if (Math.abs(denom) < 1e-9) return;
    const t = B.Vector3.Dot(camera.target.subtract(ray.origin), n) / denom;
    if (!(t > 0)) return;
    const hit = ray.origin.add(ray.direction.scale(t));
    camera.target.addInPlace(hit.subtract(camera.target).scale(1 - newR / oldR));
  };

  const clampRadius = (r) => {
    const lo = camera.lowerRadiusLimit ?? -Infinity, hi = camera.upperRadiusLimit ?? Infinity;
    return Math.min(hi, Math.max(lo, r));
  };

  // --- pointer handling (capture phase on the host, before Babylon sees it) ---
  const onPointerDown = (e) => {
    if (e.target !== canvas) return;
    stopTween();
    const { x, y } = localXY(e);
    if (e.button === 0 && e.shiftKey && e.altKey) {
      e.stopPropagation();
      const pick = scene.pick(x, y, (m) => m.isPickable && m.isEnabled() && m.isVisible && isContent(m), false, camera);
      if (pick?.hit && pick.pickedPoint) {
        const from = camera.target.clone(), to = pick.pickedPoint.clone();
        showIndicator(true, 2);
        tween(60 / 120 * 1000, (t) => camera.setTarget(B.Vector3.Lerp(from, to, t)), () => showIndicator(false));
      }
      return;
    }
    if (e.button === 2 || (e.button === 0 && e.ctrlKey)) {
      e.stopPropagation();
      e.preventDefault();
      state.panning = { id: e.pointerId, x: e.clientX, y: e.clientY };
      canvas.setPointerCapture?.(e.pointerId);
      return;
    }
    if (e.button === 0) {
      state.indicator.mode = 'left';
      showIndicator(true);
    } else if (e.button === 1) {
      state.indicator.mode = 'middle';
      state.indicator.start = { alpha: camera.alpha, beta: camera.beta, radius: camera.radius };
    }
  };
  const onPointerMove = (e) => {
    const p = state.panning;
    if (!p || p.id !== e.pointerId) return;
    e.stopPropagation();
    pan(e.clientX - p.x, e.clientY - p.y);
    p.x = e.clientX;
    p.y = e.clientY;
  };
  const onPointerUp = (e) => {
    if (state.panning && state.panning.id === e.pointerId) {
      e.stopPropagation();
      canvas.releasePointerCapture?.(e.pointerId);
      state.panning = null;
      return;
    }
    if (state.indicator.mode) {
      state.indicator.mode = null;
      state.indicator.start = null;
      showIndicator(false);
    }
  };
  const onWheel = (e) => {
    if (e.target !== canvas || !e.ctrlKey) return;
    // Trackpad pinch arrives as a ctrl+wheel event.
    e.stopPropagation();
    e.preventDefault();
    stopTween();
    const oldR = camera.radius;
    const f = 1 + -e.deltaY * state.pinchMultiplier * 0.01;
    if (!(f > 0)) return;
    const newR = clampRadius(oldR / f);
    const { x, y } = localXY(e);
    zoomTowards(x, y, oldR, newR);
    camera.radius = newR;
  };
  const onContextMenu = (e) => e.preventDefault();

  host.addEventListener('pointerdown', onPointerDown, true);
  host.addEventListener('pointermove', onPointerMove, true);
  host.addEventListener('pointerup', onPointerUp, true);
  host.addEventListener('pointercancel', onPointerUp, true);
  host.addEventListener('wheel', onWheel, { capture: true, passive: false });
  canvas.addEventListener('contextmenu', onContextMenu);

  // --- keyboard --------------------------------------------------------------------
  const FLIGHT = new Set(['KeyW', 'KeyA', 'KeyS', 'KeyD', 'KeyQ', 'KeyE', 'Space']);
  const onKeyDown = (e) => {
    if (isEditable(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.code === 'CapsLock') {
      state.precision = !state.precision;
      return;
    }
    if (!FLIGHT.has(e.code)) return;
    state.keys.add(e.code);
    if (e.code === 'Space') e.preventDefault();
  };
  const onKeyUp = (e) => state.keys.delete(e.code);
  const onBlur = () => state.keys.clear();
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  window.addEventListener('blur', onBlur);

  const fly = () => {
    if (!state.keys.size) return;
    const slow = state.precision ? 4 : 1;
    if (state.keys.has('Space')) camera.alpha += 0.005 / slow;
    const step = (2 * camera.radius) / 100 / slow;
    const up = frame.up;
    const forward = camera.target.subtract(camera.position);
    forward.subtractInPlace(up.scale(B.Vector3.Dot(forward, up)));
    if (forward.lengthSquared() < 1e-12) forward.copyFrom(screenAxes().up);
    forward.normalize();
    const { right } = screenAxes();
    right.subtractInPlace(up.scale(B.Vector3.Dot(right, up))).normalize();
    const move = B.Vector3.Zero();
    const k = state.keys;
    if (k.has('KeyW')) move.addInPlace(forward);
    if (k.has('KeyS')) move.subtractInPlace(forward);
    if (k.has('KeyD')) move.addInPlace(right);
    if (k.has('KeyA')) move.subtractInPlace(right);
    if (k.has('KeyE')) move.addInPlace(up);
    if (k.has('KeyQ')) move.subtractInPlace(up);
    if (move.lengthSquared() > 0) camera.target.addInPlace(move.scale(step));
  };

  // --- per frame --------------------------------------------------------------------
  const clampTarget = () => {
    const b = state.targetBounds;
    if (!b) return;
    const t = camera.target;
    const c = B.Vector3.Clamp(t, b.min, b.max);
    if (!c.equalsWithEpsilon(t, 0)) camera.target.copyFrom(c);
  };
  const updateIndicator = () => {
    const ind = state.indicator;
    if (ind.mode === 'middle' && ind.start && !(sphere && sphere.isEnabled())) {
      const s = ind.start;
      if (Math.abs(camera.alpha - s.alpha) > 0.001 || Math.abs(camera.beta - s.beta) > 0.001 || Math.abs(camera.radius - s.radius) > 0.1) {
        showIndicator(true);
      }
    }
    if (sphere && sphere.isEnabled()) {
      sphere.position.copyFrom(camera.target);
      sphere.scaling.setAll((camera.radius / 100) * ind.scale);
    }
  };
  const updateClip = () => {
    const r = Math.abs(camera.radius);
    if (camera.mode === B.Camera.ORTHOGRAPHIC_CAMERA) {
      const half = r / 2;
      const aspect = engine.getAspectRatio(camera);
      camera.orthoTop = half;
      camera.orthoBottom = -half;
      camera.orthoLeft = -half * aspect;
      camera.orthoRight = half * aspect;
      camera.minZ = -20 * r;
      camera.maxZ = 20 * r;
    } else {
      camera.minZ = Math.max(r / 1000, 1e-7);
      camera.maxZ = Math.max(20 * r, 7500);
    }
  };
  const beforeRender = scene.onBeforeRenderObservable.add(() => {
    clampTarget();
    fly();
    updateIndicator();
    updateClip();
  });

  return {
    state,
    changeView,
    lookFrom,
    turnTo,
    tween,
    stopTween,
    cornerAngles: viewAngles,
    syncClip: updateClip,
    setPinchMultiplier(m) {
      state.pinchMultiplier = Math.min(20, Math.max(0.5, Number(m) || 1));
      return state.pinchMultiplier;
    },
    setTargetBounds(b) {
      state.targetBounds = b;
    },
    dispose() {
      stopTween();
      scene.onBeforeRenderObservable.remove(beforeRender);
      window.removeEventListener('camera:change_view', onChangeView);
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', onBlur);
      host.removeEventListener('pointerdown', onPointerDown, true);
      host.removeEventListener('pointermove', onPointerMove, true);
      host.removeEventListener('pointerup', onPointerUp, true);
      host.removeEventListener('pointercancel', onPointerUp, true);
      host.removeEventListener('wheel', onWheel, { capture: true });
      canvas.removeEventListener('contextmenu', onContextMenu);
      camera.detachControl();
    },
  };
}
