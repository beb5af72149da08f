// While the camera moves on a slow renderer (software WebGL, a weak GPU), the scene is drawn
// at a lower resolution into a texture that one pass scales up to the canvas; the full
// resolution comes back once the camera has rested. A fast renderer keeps full resolution.
// The canvas itself is never resized: reallocating its buffers stalls such a renderer for
// longer than the motion lasts.

const SLOW_FRAME_MS = 60; // slower than this while moving: lower the resolution
const TARGET_FRAME_MS = 100; // frame time aimed at while moving
const REST_MS = 300; // no camera change for this long: full resolution again
const MAX_FACTOR = 4; // largest pixel size while moving, in full-resolution pixels

function poseOf(camera) {
  const t = camera.target;
  return [camera.alpha, camera.beta, camera.radius, t.x, t.y, t.z, camera.mode, camera.orthoTop].join();
}

/** Pixel size for a frame that took `ms` at full resolution: the cost follows the pixel count. */
export function motionFactor(ms) {
  if (!(ms > SLOW_FRAME_MS)) return 1;
  return Math.min(MAX_FACTOR, Math.max(2, Math.ceil(Math.sqrt(ms / TARGET_FRAME_MS))));
}

/**
 * Call `update()` once per frame before rendering; `dispose()` restores the resolution.
 * `makePass(factor)` makes the scaling pass (a post-process rendering at 1/factor size).
 */
export function createMotionQuality(camera, makePass, now = () => performance.now()) {
  let pose = '';
  let lastFrame = null;
  let lastMove = -Infinity;
  let frameMs = 0; // running mean of frame intervals; the loop draws while idle too
  let pass = null; // the scaling pass, made ahead on a slow renderer and kept
  let lowered = false;
  const prepare = (f) => {
    pass = makePass(f);
  };
  const restore = () => {
    if (!lowered) return;
    camera.detachPostProcess(pass);
    lowered = false;
  };
  return {
    update() {
      const t = now();
      const p = poseOf(camera);
      const moved = p !== pose;
      const dt = lastFrame === null ? Infinity : t - lastFrame;
      pose = p;
      lastFrame = t;
      // A long gap is a hidden or busy page, not the renderer's pace.
      if (dt < 2000 && !lowered) frameMs = frameMs ? 0.8 * frameMs + 0.2 * dt : dt;
      const f = motionFactor(frameMs);
      if (!moved) {
        if (t - lastMove > REST_MS) restore();
        // Made while nothing moves, so that its shader is ready when the camera turns.
        if (!pass && f > 1) prepare(f);
        return;
      }
      lastMove = t;
      if (lowered || f === 1) return;
      if (!pass) prepare(f);
      camera.attachPostProcess(pass);
      lowered = true;
    },
    get lowered() {
      return lowered;
    },
    dispose() {
      restore();
      pass?.dispose();
      pass = null;
    },
  };
}
