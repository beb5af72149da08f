// The viewer component: mounts a canvas, owns the engine and scene, loads and
// frames models, and hands the page a ViewerInstance to drive it.
import * as B from './babylon.js';
import { axisFrame, buildStage } from './stage.js';
import { attachControls, createCamera, easeInOut, CAMERA_MODE_KEY } from './controls.js';
import { createViewCube } from './viewcube.js';
import { createAxes } from './axes.js';
import { createInspector } from './inspector.js';
import { logoDataUrl } from './logo.js';
import { completeNamespace } from './namespace.js';
import { prefetchFirstFrameModules } from './prefetch.js';
import { createMotionQuality } from './motion.js';
import { createFraming } from './framing.js';
import { createBatching } from './batching.js';

const MODEL_EXT = /\.(glb|gltf|obj|stl|ply|splat)$/i;

/** Base URL, file name and loader extension for a model URL. */
export function splitModelUrl(url) {
  const s = String(url);
  const q = s.search(/[?#]/);
  const path = q < 0 ? s : s.slice(0, q);
  const cut = path.lastIndexOf('/') + 1;
  const m = path.match(MODEL_EXT);
  // Extensionless URLs (e.g. "api/model") are served GLB.
  return { base: s.slice(0, cut), file: s.slice(cut), ext: m ? m[0].toLowerCase() : '.glb' };
}

const hasGeometry = (m) => m instanceof B.AbstractMesh && m.getTotalVertices() > 0;

let active = null; // one engine per page

// The engine's context: antialiased, kept between frames (screenshots read it), with a stencil.
const ANTIALIAS = true;
const CONTEXT_NEEDS = { preserveDrawingBuffer: true, stencil: true };

function earlyCanvasFits(canvas) {
  if (!(canvas instanceof HTMLCanvasElement)) return false;
  const a = canvas.getContext('webgl2')?.getContextAttributes();
  return !!a && a.antialias === ANTIALIAS && Object.entries(CONTEXT_NEEDS).every(([k, v]) => a[k] === v);
}

function readOnePixel(engine) {
  const gl = engine._gl;
  if (gl) gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
}

export function init(container, options = {}) {
  if (!container) throw new Error('init needs a container element');
  if (active) active.destroy();

  prefetchFirstFrameModules();
  const o = options || {};
  const opts = {
    zUp: o.zUp !== false,
    modelUrl: o.modelUrl || null,
    showViewCube: o.showViewCube !== false,
    showGround: !!o.showGround,
    environmentUrl: o.environmentUrl || null,
    initialViewMode: o.initialViewMode === 'orthographic' ? 'orthographic' : 'perspective',
  };
  const frame = axisFrame(opts.zUp);

  // --- DOM ------------------------------------------------------------------------
  const host = document.createElement('div');
  host.className = 'viewer-container';
  Object.assign(host.style, { position: 'relative', width: '100%', height: '100%', overflow: 'hidden' });
  // A canvas whose WebGL context the page made early (`options.canvas`) is used when that
  // context has what the engine asks for below (its attributes are fixed at creation).
  const canvas = earlyCanvasFits(o.canvas) ? o.canvas : document.createElement('canvas');
  canvas.className = 'viewer-canvas';
  Object.assign(canvas.style, { display: 'block', width: '100%', height: '100%', outline: 'none', touchAction: 'none' });
  canvas.tabIndex = 0;
  host.appendChild(canvas);
  container.appendChild(host);
  canvas.width = Math.max(1, container.clientWidth);
  canvas.height = Math.max(1, container.clientHeight);

  const overlay = document.createElement('div');
  overlay.className = 'viewer-loading';
  overlay.innerHTML = `<img class="viewer-loading-logo" alt="" src="${logoDataUrl}"><div class="viewer-loading-text">Loading...</div>`;
  host.appendChild(overlay);
  const hideOverlay = () => overlay.classList.add('hidden');

  // --- engine, scene, camera ---------------------------------------------------------
  const engine = new B.Engine(canvas, ANTIALIAS, { ...CONTEXT_NEEDS, useHighPrecisionFloats: true }, true);
  const scene = new B.Scene(engine);
  scene.useRightHandedSystem = opts.zUp;
  const camera = createCamera(scene, frame);
  scene.activeCamera = camera;
  const stage = buildStage(scene, frame, opts.environmentUrl);
  const axes = createAxes(scene, 0.15);
  const batching = createBatching(scene);

  const contentRoots = [];
  const extraRoots = new Map(); // node -> {castShadows, receiveShadows}
  let ground = null;
  let groundWanted = opts.showGround;
  let destroyed = false;
  let shown = Promise.resolve();

  const allRoots = () => [...contentRoots, ...extraRoots.keys()];
  const rootOf = (node) => {
    for (let n = node; n; n = n.parent) if (contentRoots.includes(n) || extraRoots.has(n)) return n;
    return null;
  };
  const isContent = (mesh) => !!rootOf(mesh) && !mesh.metadata?.narvoHelper;
  const visibleMeshes = (root) => {
    const list = root instanceof B.AbstractMesh ? [root, ...root.getChildMeshes(false)] : root.getChildMeshes(false);
    return list.filter((m) => hasGeometry(m) && m.isEnabled() && m.isVisible && !m.metadata?.narvoHelper && m !== ground);
  };
  const boundsOf = (meshes) => {
    if (!meshes.length) return null;
    let min = new B.Vector3(Infinity, Infinity, Infinity), max = min.negate();
    for (const m of meshes) {
      m.computeWorldMatrix(true);
      const bb = m.getBoundingInfo().boundingBox;
      min = B.Vector3.Minimize(min, bb.minimumWorld);
      max = B.Vector3.Maximize(max, bb.maximumWorld);
    }
    const diag = B.Vector3.Distance(min, max);
    if (!(diag > 0) || !isFinite(diag)) return null;
    return { min, max, diag, center: B.Vector3.Center(min, max) };
  };

  const controls = (() => {
    const api = {};
    // The cube's listeners go first so a click on it never rotates the main camera.
    const cube = createViewCube({
      mainCamera: camera, host, canvas, frame,
      actions: {
        goHome: () => instance.goHome(),
        frameModel: () => instance.frameModel(),
        getProjectionMode: () => instance.getProjectionMode(),
        setProjectionMode: (o) => instance.setProjectionMode(o),
        lookFrom: (dir) => api.ctl.lookFrom(dir),
      },
    });
    cube.setVisible(opts.showViewCube);
    api.cube = cube;
    api.ctl = attachControls({ scene, camera, canvas, host, frame, isContent });
    return api;
  })();
  const ctl = controls.ctl;
  const framing = createFraming({ camera, engine, syncClip: ctl.syncClip });

  const updateGround = (box) => {
    if (!groundWanted || !box) {
      if (ground) {
        ground.dispose(false, true);
        ground = null;
      }
      return;
    }
    const side = 4 * box.diag;
    if (ground) ground.dispose(false, true);
    ground = B.MeshBuilder.CreateGround('shadowGround', { width: side, height: side }, scene);
    const mat = new B.PBRMetallicRoughnessMaterial('shadowGroundMat', scene);
    mat.baseColor = new B.Color3(0.15, 0.15, 0.15);
    mat.metallic = 0;
    mat.roughness = 0.8;
    mat.backFaceCulling = false;
    ground.material = mat;
    ground.receiveShadows = true;
    ground.isPickable = false;
    ground.metadata = { narvoHelper: true };
    if (frame.zUp) {
      ground.rotation.x = Math.PI / 2;
      ground.position.set(box.center.x, box.center.y, box.min.z);
    } else {
      ground.position.set(box.center.x, box.min.y, box.center.z);
    }
  };

  const instance = {
    /** `data`, when given, holds the bytes of the file at `url`, already fetched. */
    async loadModel(url, data) {
      const { base, file, ext } = splitModelUrl(url);
      const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : ArrayBuffer.isView(data) ? data : null;
      const result = bytes
        ? await B.SceneLoader.ImportMeshAsync('', '', bytes, scene, null, ext)
        : await B.SceneLoader.ImportMeshAsync('', base, file, scene, null, ext);
      if (destroyed) return result;
      startLoop();
      const root = result.meshes[0];
      if (root) contentRoots.push(root);
      for (const m of result.meshes) {
        m.receiveShadows = true;
        if (hasGeometry(m)) stage.shadows.addShadowCaster(m, false);
      }
      if (root) batching.add(root, result.meshes);
      axes.sync(allRoots());
      stage.refreshShadows();
      instance.frameModel();
      // "Model shown" is the first completed frame that holds the model: the frame is
      // rendered, the next animation frame has come, and a pixel read waits for the GPU.
      // The page benchmark reads the mark; the rest of the namespace loads after it.
      shown = new Promise((resolve) => {
        scene.onAfterRenderObservable.addOnce(() => {
          requestAnimationFrame(() => {
            readOnePixel(engine);
            performance.mark('narvo-model-shown');
            resolve();
            // What waits on the model (the page's Outline) runs first, and is drawn with the
            // frame after; the full look and the rest of the namespace come after that.
            requestAnimationFrame(() => setTimeout(() => {
              if (destroyed) return;
              stage.bringInLook();
              axes.release();
              setTimeout(completeNamespace, 0);
            }, 0));
          });
        });
      });
      return result;
    },

    clearScene() {
      for (const root of contentRoots.splice(0)) {
        batching.remove(root);
        for (const m of root.getChildMeshes(false)) stage.shadows.removeShadowCaster(m, false);
        root.dispose(false, true);
      }
      axes.sync(allRoots());
      stage.refreshShadows();
      ctl.setTargetBounds(null);
    },

    frameModel(factor = 1) {
      const meshes = allRoots().flatMap(visibleMeshes);
      const box = boundsOf(meshes);
      if (!box) return;
      const d = box.diag, c = box.center, h = d / 2;
      ctl.stopTween();

      camera.lowerRadiusLimit = null;
      camera.upperRadiusLimit = null;
      camera.zoomOn(meshes, true);
      framing.fitBox(box.min, box.max);
      camera.radius *= factor || 1;

      camera.maxZ = Math.max(20 * camera.radius, 7500);
      camera.minZ = Math.max(camera.radius / 1000, 1e-7);
      camera.panningSensibility = 5000 / h;

      const grow = box.max.subtract(box.min).scale(0.2);
      ctl.setTargetBounds({ min: box.min.subtract(grow), max: box.max.add(grow) });
      camera.upperRadiusLimit = camera.radius / 0.3;
      camera.lowerRadiusLimit = h * 0.01;

      axes.setSize(Math.max(h * 0.15, 0.001));

      const spot = stage.spot;
      spot.position = c.add(frame.zUp ? new B.Vector3(1.2 * d, 1.2 * d, 3 * d) : new B.Vector3(1.2 * d, 3 * d, -0.6 * d));
      spot.direction = c.subtract(spot.position).normalize();
      spot.intensity = 2_000_000 * Math.pow((3 * d) / 625, 2);
      spot.shadowMinZ = 0.45 * d;
      spot.shadowMaxZ = 9.6 * d;
      // Casters and receivers lie within the box; the margin catches shadows on the ground.
      stage.fitShadows(c, 0.75 * d);

      updateGround(box);
      stage.refreshShadows();
    },

    /**
     * `fn()` returns the canvas margins the page's panels cover ({left, right, top, bottom},
     * CSS pixels): the model is framed, and orbits, in the rest.
     */
    setCoveredMargins: (fn) => framing.setCovered(fn),
    /** Follows the panels after one moved, opened or closed: the orbit centre recentres. */
    updateFraming: () => framing.update(),
    /** The free area {x0, y0, x1, y1} in CSS pixels of the canvas. */
    getFreeArea: () => framing.freeArea(),

    /** Resolves at the first completed frame that holds the model loaded last. */
    whenModelShown: () => shown,

    getScene: () => scene,
    getEngine: () => engine,
    getCamera: () => camera,
    getShadowGenerator: () => stage.shadows,
    /** The meshes that draw the model's faces merged per material (the faces are not drawn). */
    getDrawBatches: () => batching.meshes(),
    /**
     * Draws the static meshes of another import under `root` merged per material, as the
     * model's are; the batch goes when its meshes are disposed.
     */
    batchDraws: (root, meshes) => batching.add(root, meshes),

    addContentRoot(node, { castShadows = true, receiveShadows = true } = {}) {
      if (!node || extraRoots.has(node) || contentRoots.includes(node)) return;
      extraRoots.set(node, { castShadows, receiveShadows });
      const meshes = node instanceof B.AbstractMesh ? [node, ...node.getChildMeshes(false)] : node.getChildMeshes(false);
      for (const m of meshes.filter(hasGeometry)) {
        if (receiveShadows !== false) m.receiveShadows = true;
        if (castShadows !== false) stage.shadows.addShadowCaster(m, false);
      }
      axes.sync(allRoots());
      stage.refreshShadows();
    },

    removeContentRoot(node) {
      const i = contentRoots.indexOf(node);
      if (i >= 0) contentRoots.splice(i, 1);
      if (!extraRoots.delete(node) && i < 0) return;
      const meshes = node instanceof B.AbstractMesh ? [node, ...node.getChildMeshes(false)] : node.getChildMeshes(false);
      for (const m of meshes) stage.shadows.removeShadowCaster(m, false);
      axes.sync(allRoots());
      stage.refreshShadows();
    },

    showDebugLayer: () => inspector.show(),
    hideDebugLayer: () => inspector.hide(),
    toggleDebugLayer: () => inspector.toggle(),

    setGroundVisible(on) {
      groundWanted = !!on;
      if (allRoots().some((r) => visibleMeshes(r).length)) instance.frameModel();
      else updateGround(null);
    },

    setBottomLight(on) {
      stage.bottomLight.intensity = on ? 0.6 : 0;
    },
    getBottomLightState: () => stage.bottomLight.intensity > 0,

    goHome() {
      const a = ctl.cornerAngles('top_front_right');
      ctl.turnTo(a.alpha, a.beta, 0);
      instance.frameModel();
    },

    setProjectionMode(ortho) {
      const on = ortho === true || ortho === 'orthographic';
      camera.mode = on ? B.Camera.ORTHOGRAPHIC_CAMERA : B.Camera.PERSPECTIVE_CAMERA;
      try {
        localStorage.setItem(CAMERA_MODE_KEY, on ? 'orthographic' : 'perspective');
      } catch {
        // storage may be unavailable (private mode, sandboxed frame)
      }
      return instance.getProjectionMode();
    },
    getProjectionMode: () => (camera.mode === B.Camera.ORTHOGRAPHIC_CAMERA ? 'orthographic' : 'perspective'),

    toggleAxes(kind, on) {
      const s = axes.state();
      if (kind === 'world') return axes.setWorld(on === undefined ? !s.world : on);
      if (kind === 'mesh-local') return axes.setLocal(on === undefined ? !s.meshLocal : on, allRoots());
      return false;
    },
    getAxesState: () => axes.state(),

    /** Trackpad pinch speed, 0.5 to 20. */
    setPinchMultiplier: (m) => ctl.setPinchMultiplier(m),
    setViewCubeVisible: (on) => controls.cube.setVisible(on),
    /** The orientation cube: partAt(x, y), faceCenter(label), contains(x, y) in client pixels. */
    getViewCube: () => controls.cube,

    destroy() {
      if (destroyed) return;
      destroyed = true;
      resizeObserver.disconnect();
      host.removeEventListener('dblclick', onDoubleClick);
      engine.stopRenderLoop();
      motion.dispose();
      framing.dispose();
      inspector.dispose();
      ctl.dispose();
      controls.cube.dispose();
      axes.dispose();
      batching.dispose();
      stage.dispose();
      scene.dispose();
      engine.dispose();
      host.remove();
      if (active === instance) active = null;
    },
  };

  const inspector = createInspector(scene);
  const motion = createMotionQuality(camera, (f) => new B.PassPostProcess('narvoMotionPass', 1 / f, null, B.Texture.BILINEAR_SAMPLINGMODE, engine));

  // --- double click: frame the clicked model or extra root ----------------------
  const onDoubleClick = (e) => {
    if (e.target !== canvas) return;
    const r = canvas.getBoundingClientRect();
    const pick = scene.pick(e.clientX - r.left, e.clientY - r.top, (m) => m.isPickable && m.isEnabled() && isContent(m), false, camera);
    if (!pick?.hit) return;
    let node = rootOf(pick.pickedMesh);
    if (!node) return;
    if (contentRoots.includes(node)) node = node.getChildren((c) => c.name === '__root__', true)[0] || node;
    const box = boundsOf(visibleMeshes(node));
    if (!box) return;
    const fov = camera.fov || 0.8;
    const hfov = 2 * Math.atan(Math.tan(fov / 2) * engine.getAspectRatio(camera));
    const f = Math.min(fov, hfov);
    const radius = box.diag / 2 / Math.tan(f / 2) / 0.8;
    const t0 = camera.target.clone(), r0 = camera.radius;
    ctl.tween((50 / 60) * 1000, (t) => {
      const k = easeInOut(t);
      camera.setTarget(B.Vector3.Lerp(t0, box.center, k));
      camera.radius = r0 + (radius - r0) * k;
    });
  };

  // --- boot -------------------------------------------------------------------
  const resizeObserver = new ResizeObserver(() => {
    if (destroyed) return;
    engine.resize();
    framing.update();
    if (scene.activeCamera && scene.isReady()) {
      scene.render();
      controls.cube.render();
    }
  });
  resizeObserver.observe(container);

  // The loop starts with the first content: until then the transparent canvas shows the page's
  // backdrop as a drawn empty scene would, and on a software renderer every drawn frame also
  // costs a composite that the model's first frame would wait behind.
  let looping = false;
  const startLoop = () => {
    if (looping || destroyed) return;
    looping = true;
    scene.onNewMeshAddedObservable.remove(firstMesh);
    engine.runRenderLoop(() => {
      motion.update();
      scene.render();
      controls.cube.render();
    });
  };
  let ready = false;
  const firstMesh = scene.onNewMeshAddedObservable.add(() => {
    if (ready) startLoop();
  });

  scene.executeWhenReady(async () => {
    if (destroyed) return;
    ready = true;
    if (scene.meshes.some((m) => !m.metadata?.narvoHelper && !stage.isOwn(m))) startLoop();
    if (opts.initialViewMode === 'orthographic') instance.setProjectionMode(true);
    if (opts.modelUrl) {
      try {
        await instance.loadModel(opts.modelUrl);
      } catch (err) {
        console.error('[viewer] model load failed:', err?.message || err);
      }
    }
    hideOverlay();
    host.addEventListener('dblclick', onDoubleClick);
  });

  active = instance;
  return instance;
}
