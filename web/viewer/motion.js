// While the camera moves on a slow renderer (software WebGL, a weak GPU), frames are drawn
// at a lower resolution, lowered step by step until the motion is smooth enough; the full
// resolution comes back once the camera has rested. A fast renderer keeps full resolution.
const SLOW_FRAME_MS = 60; // slower than this while moving: lower the resolution
const REST_MS = 200; // no camera change for this long: full resolution again
const MAX_FACTOR = 4; // largest pixel size while moving, in full-resolution pixels
const SETTLE_FRAMES = 3; // frames at one resolution before judging it

function poseOf(camera) {
  const t = camera.target;
  return [camera.alpha, camera.beta, camera.radius, t.x, t.y, t.z, camera.mode, camera.orthoTop].join();
}

/** Call `update()` once per frame before rendering; `dispose()` restores the resolution. */
export function createMotionQuality(engine, camera) {
  let pose = '';
  let lastFrame = 0;
  let lastMove = -Infinity;
  let movedBefore = false; // the camera changed before the previous frame too
  let base = null; // full-resolution scaling level while lowered
  let factor = 1;
  let frames = 0; // frames drawn at the current factor
  let slowSum = 0; // their intervals
  const setFactor = (f) => {
    if (base === null) base = engine.getHardwareScalingLevel();
    factor = f;
    frames = 0;
    slowSum = 0;
    engine.setHardwareScalingLevel(base * f);
  };
  const restore = () => {
    if (base === null) return;
    engine.setHardwareScalingLevel(base);
    base = null;
    factor = 1;
  };
  return {
    update() {
      const now = performance.now();
      const p = poseOf(camera);
      const moved = p !== pose;
      const dt = now - lastFrame;
      pose = p;
      lastFrame = now;
      const ongoing = moved && movedBefore;
      movedBefore = moved;
      if (!moved) {
        if (now - lastMove > REST_MS) restore();
        return;
      }
      lastMove = now;
      // Only frames of an ongoing motion count; a long gap is an idle page, not a slow frame.
      if (!ongoing || dt > 2000) return;
      frames++;
      slowSum += dt;
      const slow = factor === 1 ? dt > SLOW_FRAME_MS : frames >= SETTLE_FRAMES && slowSum / frames > SLOW_FRAME_MS;
      if (slow && factor < MAX_FACTOR) setFactor(factor + 1);
    },
    get factor() {
      return factor;
    },
    dispose: restore,
  };
}
