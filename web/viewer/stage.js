// Lights, shadows and image-based lighting. Everything hangs under "ViewerRoot" so
// content code can tell the viewer's own nodes from the model's.
import * as B from './babylon.js';
import studioEnv from './env/studio.env';

const SKY_TOP = new B.Color3(0.353, 0.42, 0.494);
const SKY_BOTTOM = new B.Color3(0.165, 0.2, 0.251);
const REFERENCE_SHADOW_MAP = 8192; // over the spot's whole cone
const MAX_SHADOW_MAP = 8192;
const MIN_SHADOW_MAP = 512;
const FIRST_LOOK_INTENSITY = 1;
const BIAS_TEXELS = 3; // depth bias, in depth steps of one texel at 45°: PCF reads a few texels around
const NORMAL_BIAS_TEXELS = 1;
const FILL_INTENSITY = 0.2;

/** Up-axis helpers: the same settings read for Z-up or Y-up scenes. */
export function axisFrame(zUp) {
  return {
    zUp,
    up: zUp ? new B.Vector3(0, 0, 1) : new B.Vector3(0, 1, 0),
    // (x, y, z) written in Z-up terms, returned in the scene's axes.
    v: zUp ? (x, y, z) => new B.Vector3(x, y, z) : (x, y, z) => new B.Vector3(x, z, y),
  };
}

export function buildStage(scene, frame, environmentUrl) {
  const root = new B.TransformNode('ViewerRoot', scene);

  // The first frame is drawn with this light alone, the program set a bare glTF page compiles;
  // the environment, the other lights and the shadows come in on the frames after it
  // (bringInLook), and this light then drops to a fill.
  const light = new B.HemisphericLight('light', frame.v(0, 0, 1), scene);
  light.intensity = FIRST_LOOK_INTENSITY;
  light.diffuse = B.Color3.White();
  light.groundColor = new B.Color3(0.65, 0.65, 0.65);
  light.parent = root;

  const bottomLight = new B.HemisphericLight('bottomLight', frame.v(0, 0, -1), scene);
  bottomLight.intensity = 0;
  bottomLight.diffuse = B.Color3.White();
  bottomLight.groundColor = new B.Color3(0.5, 0.5, 0.5);
  bottomLight.parent = root;
  bottomLight.setEnabled(false);

  const spotPos = frame.v(600, -300, 1500);
  const spot = new B.SpotLight('spotLight', spotPos, spotPos.negate().normalize(), 0.7 * Math.PI, 50, scene);
  spot.intensity = 2_000_000;
  spot.parent = root;
  spot.setEnabled(false);

  // The map is sized by fitShadows once there is content; until then a small one will do.
  const shadows = new B.ShadowGenerator(MIN_SHADOW_MAP, spot);
  shadows.usePercentageCloserFiltering = true;
  shadows.filteringQuality = B.ShadowGenerator.QUALITY_HIGH;
  shadows.bias = 2e-7;
  shadows.normalBias = 8e-5;
  shadows.setDarkness(0); // fully dark; Babylon clamps anything below 0 to 0
  shadows.forceBackFacesOnly = true;
  shadows.frustumEdgeFalloff = 0;
  // The map is rendered once after each change of content and then kept.
  shadows.getShadowMap().refreshRate = B.RenderTargetTexture.REFRESHRATE_RENDER_ONCE;

  const builtIn = !environmentUrl;
  let blobUrl = null;
  const makeEnv = () => {
    if (builtIn) blobUrl = URL.createObjectURL(new Blob([studioEnv], { type: 'application/octet-stream' }));
    const tex = B.CubeTexture.CreateFromPrefilteredData(blobUrl || environmentUrl, scene, builtIn ? '.env' : null);
    // The built-in sky is authored Y-up; turn it so its zenith sits on +Z.
    if (builtIn && frame.zUp) tex.setReflectionTextureMatrix(B.Matrix.RotationX(-Math.PI / 2));
    return tex;
  };
  // The environment helper's camera settings, set here so the first frame already has them.
  const ip = scene.imageProcessingConfiguration;
  ip.contrast = 1.2;
  ip.exposure = 0.8;
  ip.toneMappingEnabled = true;
  scene.clearColor = new B.Color4(0.165, 0.2, 0.251, 1);

  // The environment and the helper's backdrop come with the rest of the look: decoding the
  // environment and its reflections add programs that the first frame would wait for. The
  // helper is made after the environment, or it would fetch Babylon's default one.
  let helper = null;
  const buildEnvironment = () => {
    scene.environmentTexture = makeEnv();
    scene.environmentIntensity = 1;
    // A plain white cube tinted by skyboxColor gives the flat backdrop; the helper
    // would otherwise fetch its own skybox texture.
    const white = new Uint8Array([255, 255, 255, 255]);
    const skyTexture = new B.RawCubeTexture(scene, [white, white, white, white, white, white], 1);
    skyTexture.coordinatesMode = B.Texture.SKYBOX_MODE;
    helper = new B.EnvironmentHelper({
      createGround: false,
      skyboxSize: 5000,
      sizeAuto: false,
      skyboxColor: B.Color3.Lerp(SKY_TOP, SKY_BOTTOM, 0.5),
      skyboxTexture: skyTexture,
      environmentTexture: scene.environmentTexture,
      setupImageProcessing: false,
    }, scene);
    for (const m of [helper?.skybox, helper?.rootMesh]) if (m) m.isPickable = false;
    // In the right-handed Z-up scene the helper's skybox box is drawn over the near
    // half of the model, so it stays in the scene but undrawn; the clear colour and
    // the page's own backdrop take its place.
    if (helper?.skybox && frame.zUp) helper.skybox.setEnabled(false);
  };

  // The spot's cone is far wider than the model, so its shadow frustum is narrowed to the
  // content and the map sized to keep the texel density that an 8192² map had over the full
  // cone, within the GPU's limit. A smaller map is cheaper to clear and draw, and to sample.
  const fitShadows = (center, radius) => {
    const dist = B.Vector3.Distance(spot.position, center);
    if (!(radius > 0) || !(dist > 0)) return;
    const full = spot.angle / 2;
    const half = Math.min(Math.atan(radius / dist), full);
    spot.shadowAngleScale = half / full;
    const want = REFERENCE_SHADOW_MAP * (Math.tan(half) / Math.tan(full));
    const cap = Math.min(MAX_SHADOW_MAP, scene.getEngine().getCaps().maxTextureSize || MIN_SHADOW_MAP);
    const size = Math.max(MIN_SHADOW_MAP, Math.min(cap, 2 ** Math.ceil(Math.log2(want))));
    // The biases follow the map's texel: a fixed depth bias made for the full cone's map
    // is far below one texel's depth step on the fitted one, which striped lit faces.
    const texel = (2 * dist * Math.tan(half)) / size;
    const range = Math.max(spot.shadowMaxZ - spot.shadowMinZ, 1e-9);
    shadows.bias = (BIAS_TEXELS * texel) / range;
    shadows.normalBias = NORMAL_BIAS_TEXELS * texel;
    if (size === shadows.mapSize) return;
    shadows.mapSize = size; // a new map, which starts out rendering every frame
    shadows.getShadowMap().refreshRate = B.RenderTargetTexture.REFRESHRATE_RENDER_ONCE;
  };

  let full = false;
  // Everything the first frame leaves out. Each material compiles once more, with all of it.
  const bringInLook = () => {
    if (full) return;
    full = true;
    light.intensity = FILL_INTENSITY;
    bottomLight.setEnabled(true);
    spot.setEnabled(true);
    buildEnvironment();
    refreshShadows();
  };

  let refreshPending = false;
  const refreshShadows = () => {
    // Rendered on the frame after the change, once. A caster whose material is
    // still compiling is skipped by that render, so render again once the scene
    // is ready.
    if (refreshPending) return;
    refreshPending = true;
    scene.onAfterRenderObservable.addOnce(() => {
      refreshPending = false;
      shadows.getShadowMap()?.resetRefreshCounter();
      scene.executeWhenReady(() => shadows.getShadowMap()?.resetRefreshCounter());
    });
  };

  return {
    root, light, bottomLight, spot, shadows, refreshShadows, fitShadows, bringInLook,
    get helper() {
      return helper;
    },
    /** The stage's own meshes (the environment helper's). */
    isOwn: (m) => m === helper?.skybox || m === helper?.rootMesh || m === helper?.ground,
    get lookIn() {
      return full;
    },
    dispose() {
      if (blobUrl) URL.revokeObjectURL(blobUrl);
    },
  };
}
