// Where footprint geometry goes in the scene, whatever the model's up axis. Footprints are in
// millimetres on KiCad's axes (x right, y down, seen from the top); the scene is in metres.
//
// A footprint's y points towards the front of the board while a Z-up model's +y is the back,
// so footprint (x, y) is model (x, -y): unmirrored, a SOIC-8's pad 1 would land under pin 4.
// A Y-up scene holds the same model turned -90° about X, (x, y, z) → (x, z, -y), which puts
// footprint y on +Z. Every overlay places through fpPlace, so the flip happens exactly once.

export const MM = 0.001;

// 2 when the camera's up vector is Z (the usual case), 1 for Y-up models.
export function worldUpIdx(camera) {
  const up = camera && camera.upVector;
  return up && Math.abs(up.z) > 0.5 ? 2 : 1;
}

export function planeAxes(camera) {
  return worldUpIdx(camera) === 2 ? [0, 1] : [0, 2];
}

export function fpPlace(camera, xMm, yMm, hMm) {
  const x = (Number(xMm) || 0) * MM;
  const y = (Number(yMm) || 0) * MM;
  const h = (Number(hMm) || 0) * MM;
  return worldUpIdx(camera) === 2 ? [x, -y || 0, h] : [x, h, y];
}

// Box sizes for a plate of w × h mm (footprint axes) and thickness t lying flat.
export function flatBoxDims(camera, wMm, hMm, tMm) {
  const w = (Number(wMm) || 0) * MM;
  const h = (Number(hMm) || 0) * MM;
  const t = (Number(tMm) || 0) * MM;
  return worldUpIdx(camera) === 2 ? { width: w, height: h, depth: t } : { width: w, height: t, depth: h };
}

// Babylon builds cylinders, capsules, tubes and lathes along +Y; in a Z-up world they are
// turned to stand along +Z.
export function alignVerticalToWorldUp(camera, mesh) {
  if (mesh && worldUpIdx(camera) === 2) mesh.rotation.x = Math.PI / 2;
  return mesh;
}

export function placeMeshAt(camera, mesh, xMm, yMm, hMm) {
  const [x, y, z] = fpPlace(camera, xMm, yMm, hMm);
  mesh.position.x = x;
  mesh.position.y = y;
  mesh.position.z = z;
  return mesh;
}
