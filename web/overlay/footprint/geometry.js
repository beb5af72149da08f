// Where a footprint's pads lie, for drawing them: pad boxes, the pads' envelope, the copper
// pads among them. The verdicts on them come from the server (GET /api/checks). Pure; all
// lengths in millimetres on the footprint's axes (x right, y down).

const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const centre = (p) => (Array.isArray(p.at) ? [num(p.at[0]), num(p.at[1])] : [0, 0]);
const size = (p) => (Array.isArray(p.size) ? [num(p.size[0]), num(p.size[1])] : [0, 0]);

// The x–y box a pad covers, its rotation taken into account.
export function padBox(p) {
  const [x, y] = centre(p);
  const [w, h] = size(p);
  const a = ((Array.isArray(p.at) ? num(p.at[2]) : 0) * Math.PI) / 180;
  const hw = (Math.abs(w * Math.cos(a)) + Math.abs(h * Math.sin(a))) / 2;
  const hh = (Math.abs(w * Math.sin(a)) + Math.abs(h * Math.cos(a))) / 2;
  return { minX: x - hw, maxX: x + hw, minY: y - hh, maxY: y + hh };
}

// Bounding box of all pads. A pad counts with its rotation: Altium and Eagle write a SOIC's
// pads as 0.6 × 1.5 turned by 90°, which unrotated would give a 6.0 × 5.3 mm envelope for a
// 6.9 × 4.4 mm footprint.
export function fpExtent(pads) {
  if (!Array.isArray(pads) || !pads.length) return null;
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const p of pads) {
    const b = padBox(p);
    minX = Math.min(minX, b.minX);
    maxX = Math.max(maxX, b.maxX);
    minY = Math.min(minY, b.minY);
    maxY = Math.max(maxY, b.maxY);
  }
  return { width: maxX - minX, height: maxY - minY, cx: (minX + maxX) / 2, cy: (minY + maxY) / 2 };
}

// Pads that carry copper. Paste-only apertures (KiCad splits an exposed pad's paste into a
// grid of unnumbered pads) are not lands: they would be drawn, compared and matched as
// pads of their own.
export function copperPads(pads) {
  return (Array.isArray(pads) ? pads : []).filter((p) => !Array.isArray(p.layers) || !p.layers.length
    || p.layers.some((l) => /(^|\.)Cu$/i.test(String(l))));
}
