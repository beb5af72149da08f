// Footprint sources compared with each other and with the model's contacts. Pure; all
// lengths in millimetres on the footprint's axes (x right, y down).

export const AGREEMENT_TOL_MM = 0.05;
export const FIT_TOL_MM = 0.2;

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

const boxSize = (b) => [b.maxX - b.minX, b.maxY - b.minY];

const usable = (src) => !!src && typeof src === 'object' && !src._stub && Array.isArray(src.pads);

// Pads of one number are compared as a set (an exposed pad split in parts, or pads that
// share a number): each pad is paired with its nearest counterpart of that number, and the
// counts must agree.
export function pairAgreement(a, b, tolMm = AGREEMENT_TOL_MM) {
  if (!usable(a) || !usable(b)) return null;
  const byNumber = (pads) => {
    const m = new Map();
    for (const p of pads) {
      const k = String(p.number ?? '');
      if (!m.has(k)) m.set(k, []);
      m.get(k).push(p);
    }
    return m;
  };
  const A = byNumber(copperPads(a.pads));
  const B = byNumber(copperPads(b.pads));
  const out = { matched: 0, missing: 0, posOff: 0, sizeOff: 0, maxDelta: 0, total: 0, ok: false };
  for (const k of new Set([...A.keys(), ...B.keys()])) {
    out.total += 1;
    const pa = A.get(k);
    const pb = B.get(k);
    if (!pa || !pb || pa.length !== pb.length) {
      out.missing += 1;
      continue;
    }
    out.matched += 1;
    let worstDist = 0;
    let worstSize = 0;
    const left = pb.slice();
    for (const p of pa) {
      const [x, y] = centre(p);
      let best = 0;
      let bestD = Infinity;
      left.forEach((q, i) => {
        const [qx, qy] = centre(q);
        const d = Math.hypot(x - qx, y - qy);
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      });
      const q = left.splice(best, 1)[0];
      // Sizes as laid on the board, so a pad written turned by 90° compares as it lies.
      const [w, h] = boxSize(padBox(p));
      const [qw, qh] = boxSize(padBox(q));
      worstDist = Math.max(worstDist, bestD);
      worstSize = Math.max(worstSize, Math.abs(w - qw), Math.abs(h - qh));
    }
    if (worstDist > tolMm) out.posOff += 1;
    if (worstSize > tolMm) out.sizeOff += 1;
    out.maxDelta = Math.max(out.maxDelta, worstDist);
  }
  out.ok = out.posOff === 0 && out.sizeOff === 0 && out.missing === 0;
  return out;
}

// Chip body inside the footprint envelope: sizes sorted, so a footprint whose long side is
// its height compares like one whose long side is its width.
export function bodyFit(chipMm, extent, tolMm = FIT_TOL_MM) {
  if (!Array.isArray(chipMm) || !extent) return null;
  const chip = chipMm.map((v) => Math.abs(num(v))).sort((p, q) => q - p).slice(0, 2);
  const fp = [extent.width, extent.height].sort((p, q) => q - p);
  const dx = chip[0] - fp[0];
  const dy = chip[1] - fp[1];
  const eps = 1e-9; // measured sizes carry float noise
  return { chip, footprint: fp, dx, dy, fits: dx <= tolMm + eps && dy <= tolMm + eps };
}

// Pads of a source against the model's contacts. contacts: [{id, box_mm: {min, max}}] in model
// axes (+y the back of the board), turned to footprint axes here (y negated). Each pad takes
// the contact its box overlaps most.
export function pinsOverPads(pads, contacts) {
  const boxes = (contacts || []).map((c) => ({
    id: c.id,
    minX: c.box_mm.min.x, maxX: c.box_mm.max.x, minY: -c.box_mm.max.y, maxY: -c.box_mm.min.y,
  }));
  const rows = [];
  const used = new Set();
  for (const p of copperPads(pads)) {
    const pb = padBox(p);
    let best = null;
    let bestArea = 0;
    for (const c of boxes) {
      const ox = Math.min(pb.maxX, c.maxX) - Math.max(pb.minX, c.minX);
      const oy = Math.min(pb.maxY, c.maxY) - Math.max(pb.minY, c.minY);
      if (ox > 0 && oy > 0 && ox * oy > bestArea) {
        bestArea = ox * oy;
        best = c;
      }
    }
    if (best) used.add(best.id);
    rows.push({ pad: String(p.number ?? ''), contact: best ? best.id : null });
  }
  // Pad "1", or "A1" on a grid array, as detect takes it.
  const pad1 = rows.find((r) => r.pad === '1') || rows.find((r) => r.pad === 'A1');
  // A model without a pin-1 marker proves no pin 1 of its own: pin 1 is whatever lies under
  // pad 1, as detect takes it.
  const unmarked = (contacts || []).length > 0 && contacts[0].pin1_source === 'none';
  return {
    matched: rows.filter((r) => r.contact !== null).length,
    pads: rows.length,
    padsWithoutContact: rows.filter((r) => r.contact === null).map((r) => r.pad),
    contactsWithoutPad: boxes.filter((c) => !used.has(c.id)).map((c) => c.id),
    pad1UnderPin1: !!pad1 && (unmarked ? pad1.contact !== null : pad1.contact === 1),
    pad1Contact: pad1 ? pad1.contact : null,
    rows,
  };
}
