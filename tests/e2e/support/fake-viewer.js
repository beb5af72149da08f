// Stand-in for the 3D viewer component while it is not available: the same global and the
// ViewerInstance operations the page calls, on plain Babylon.js. Test support only.
import * as BABYLON from '@babylonjs/core';
import '@babylonjs/loaders/glTF';

async function init(container, options = {}) {
  const zUp = options.zUp !== false;
  const canvas = document.createElement('canvas');
  canvas.style.cssText = 'display:block;width:100%;height:100%;outline:none';
  container.appendChild(canvas);
  const engine = new BABYLON.Engine(canvas, true, { preserveDrawingBuffer: true, stencil: true });
  const scene = new BABYLON.Scene(engine);
  scene.useRightHandedSystem = zUp;
  scene.clearColor = new BABYLON.Color4(0.165, 0.2, 0.251, 1);
  const camera = new BABYLON.ArcRotateCamera('narvoCamera', Math.PI / 2, Math.PI / 4, 2500, new BABYLON.Vector3(0, 0, 140), scene);
  if (zUp) camera.upVector = new BABYLON.Vector3(0, 0, 1);
  camera.attachControl(canvas, true);
  camera.wheelDeltaPercentage = 0.1;
  const light = new BABYLON.HemisphericLight('light', zUp ? new BABYLON.Vector3(0, 0, 1) : new BABYLON.Vector3(0, 1, 0), scene);
  light.intensity = 0.9;
  const bottom = new BABYLON.HemisphericLight('bottomLight', zUp ? new BABYLON.Vector3(0, 0, -1) : new BABYLON.Vector3(0, -1, 0), scene);
  bottom.intensity = 0;
  const roots = [];
  let world = true;
  let meshLocal = false;
  let ground = false;
  engine.runRenderLoop(() => scene.render());

  const frame = () => {
    const meshes = roots.flatMap((r) => r.getChildMeshes(false)).filter((m) => m.isEnabled() && m.isVisible && m.getTotalVertices() > 0);
    if (!meshes.length) return;
    camera.lowerRadiusLimit = null;
    camera.upperRadiusLimit = null;
    camera.zoomOn(meshes);
    camera.minZ = camera.radius / 1000;
  };
  return {
    getScene: () => scene,
    getEngine: () => engine,
    getCamera: () => camera,
    async loadModel(url) {
      const cut = url.lastIndexOf('/');
      const base = url.slice(0, cut + 1);
      const file = url.slice(cut + 1);
      const res = await BABYLON.SceneLoader.ImportMeshAsync('', base, file, scene, null, '.glb');
      if (res.meshes[0]) roots.push(res.meshes[0]);
      frame();
    },
    clearScene() {
      for (const r of roots.splice(0)) r.dispose(false, true);
    },
    frameModel: frame,
    goHome() {
      camera.alpha = -Math.PI / 4;
      camera.beta = Math.PI / 3;
      frame();
    },
    setGroundVisible(on) { ground = !!on; void ground; },
    setBottomLight(on) { bottom.intensity = on ? 0.6 : 0; },
    getBottomLightState: () => bottom.intensity > 0,
    getAxesState: () => ({ world, meshLocal }),
    toggleAxes(kind, on) {
      if (kind === 'world') return (world = on === undefined ? !world : !!on);
      return (meshLocal = on === undefined ? !meshLocal : !!on);
    },
    async showDebugLayer() { throw new Error('inspector not bundled in the stand-in viewer'); },
    async hideDebugLayer() {},
  };
}

window.Narvo3DViewerBabylon9 = { init, BABYLON };
if (!window.BABYLON) window.BABYLON = BABYLON;
