// The view cube's parts as plain data. Seen along the camera's axis its surface is six faces
// cut into 3 × 3 cells: the middle cell is the face, the side cells are edges and the corner
// cells are corners, 26 parts in all, each named by the direction the camera turns to.

export const CUT = 0.7; // where a face's middle cell ends; the cube spans -1 to 1

// Faces in Z-up terms: outward normal, the text's right and up as seen from outside.
const FACES = [
  { label: 'FRONT', n: [0, -1, 0], r: [1, 0, 0], u: [0, 0, 1] },
  { label: 'BACK', n: [0, 1, 0], r: [-1, 0, 0], u: [0, 0, 1] },
  { label: 'RIGHT', n: [1, 0, 0], r: [0, 1, 0], u: [0, 0, 1] },
  { label: 'LEFT', n: [-1, 0, 0], r: [0, -1, 0], u: [0, 0, 1] },
  { label: 'TOP', n: [0, 0, 1], r: [1, 0, 0], u: [0, 1, 0] },
  { label: 'BOT', n: [0, 0, -1], r: [1, 0, 0], u: [0, -1, 0] },
];

// 0 for the middle cell, -1 / 1 for the side cells; a face coordinate runs from -1 to 1.
export const cellOf = (t) => (t < -CUT ? -1 : t > CUT ? 1 : 0);

/** The parts of the cube as plain data: per face its axes and nine cells with their view direction. */
export function cubeFaces(v = (x, y, z) => [x, y, z]) {
  const V = (a) => v(a[0], a[1], a[2]);
  return FACES.map((f) => {
    const n = V(f.n), r = V(f.r), u = V(f.u);
    const cells = [];
    for (const j of [-1, 0, 1]) {
      for (const i of [-1, 0, 1]) {
        const dir = [0, 1, 2].map((k) => n[k] + i * r[k] + j * u[k]);
        const key = dir.map((x) => Math.round(x)).join(',');
        cells.push({ i, j, dir, key, kind: i === 0 && j === 0 ? 'face' : i === 0 || j === 0 ? 'edge' : 'corner' });
      }
    }
    return { label: f.label, n, r, u, cells };
  });
}

