// Where the body's corners are, whatever the scene's up axis. Pure arithmetic, so the page
// and Node tests share it.
//
// Corners are named as a librarian reads the part from the top with its back at the top of
// the screen: North is the model's back. In a Z-up scene that is +Y; a Y-up scene holds the
// same model turned -90° about X, so its back is -Z. Footprints are drawn with their y
// negated (a footprint's y points to the front), so a footprint point (x, y) lies at
// (east x, north -y): KiCad's pin 1 at (-2.0, -1.5) is North-West on both kinds of scene.

export const CORNERS = ['NW', 'NE', 'SW', 'SE'];
export const INSET_MM = 0.4;

const MM = 1000;

export const isCorner = (c) => typeof c === 'string' && CORNERS.includes(c);

// box: {min: [x, y, z], max: [x, y, z]} in metres; upIdx 2 (Z-up) or 1 (Y-up).
// Result in millimetres: the plane edges on the east/north axes, the top and bottom.
export function bodyFrame(box, upIdx) {
  const min = box.min.map((v) => v * MM);
  const max = box.max.map((v) => v * MM);
  if (upIdx === 2) return { upIdx, west: min[0], east: max[0], south: min[1], north: max[1], bottom: min[2], top: max[2] };
  return { upIdx: 1, west: min[0], east: max[0], south: -max[2], north: -min[2], bottom: min[1], top: max[1] };
}

export const frameCentre = (f) => [(f.west + f.east) / 2, (f.south + f.north) / 2];
export const frameSize = (f) => [f.east - f.west, f.north - f.south];

// The indicator centre of a corner, INSET_MM inside both edges, as [east, north] mm.
export function cornerPoint(f, corner) {
  const inset = INSET_MM;
  const e = corner === 'NW' || corner === 'SW' ? f.west + inset : f.east - inset;
  const n = corner === 'NW' || corner === 'NE' ? f.north - inset : f.south + inset;
  return [e, n];
}

// A point on a centre line counts as East or North.
export function nearestCorner(f, e, n) {
  const [ce, cn] = frameCentre(f);
  return (n < cn ? 'S' : 'N') + (e < ce ? 'W' : 'E');
}

export const fpToPlane = (x, y) => [Number(x) || 0, -(Number(y) || 0) || 0];

// Plane position [east, north] and height, all mm, to a scene position in metres.
export function planeToWorld(f, e, n, hMm) {
  if (f.upIdx === 2) return [e / MM, n / MM, hMm / MM];
  return [e / MM, hMm / MM, -n / MM || 0];
}

// A scene point {x, y, z} in metres to [east, north] mm.
export function worldToPlane(f, p) {
  if (f.upIdx === 2) return [p.x * MM, p.y * MM];
  return [p.x * MM, -p.z * MM || 0];
}

// The label's shift away from the indicator: towards the body centre from its corner.
export function etchShift(corner) {
  if (!isCorner(corner)) return [0, 0];
  return [corner.endsWith('W') ? INSET_MM : -INSET_MM, corner.startsWith('N') ? -INSET_MM : INSET_MM];
}
