// Text of the measure HUD, the dimension label and the inspect card. Scene units are metres;
// people read millimetres, with mils beside them for footprint work.

const MM_PER_MIL = 0.0254;

// Millimetres with exactly three decimals; a tiny negative never prints as "-0.000".
export function fmt(m) {
  const s = (m * 1000).toFixed(3);
  return s === '-0.000' ? '0.000' : s;
}

export const mils = (m) => ((m * 1000) / MM_PER_MIL).toFixed(1);

// Dual units as two parts so the page can style the mils as secondary.
export function dual(m) {
  return { mm: fmt(m) + ' mm', mils: '/ ' + mils(m) + ' mils' };
}

export const dualText = (m) => {
  const d = dual(m);
  return d.mm + ' ' + d.mils;
};

export const fmtPoint = (p) => p.map(fmt).join(', ');

const capitalise = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s);

export const SNAP_BADGE = { edge: 'Edge', face: 'Face', vertex: 'Vertex', body: 'Body', point: 'Point' };

export function labelTexts(dim, kindA, kindB) {
  const parts = [];
  if (dim.angle != null) parts.push(dim.angle.toFixed(1) + '°');
  parts.push(capitalise(kindA) + ' ↔ ' + capitalise(kindB));
  parts.push(mils(dim.distance) + ' mils');
  return { main: (dim.distance * 1000).toFixed(3) + ' mm', sub: parts.join('  ·  ') };
}

// HUD body as rows: {label, value} or {label, dual: {mm, mils}}; a lone {hint} with no picks.
export function hudRows(picks, dim) {
  if (!picks.length) return [{ hint: 'Click two points on the model.' }];
  const rows = [];
  picks.forEach((p, i) => {
    rows.push({ label: `Sel ${i + 1}`, value: `${p.kind} on ${p.meshName || '?'}` });
    rows.push({ label: 'Position', value: fmtPoint(p.point) });
  });
  if (picks.length === 2 && dim) {
    rows.push({ label: 'ΔX', dual: dual(dim.dx) });
    rows.push({ label: 'ΔY', dual: dual(dim.dy) });
    rows.push({ label: 'ΔZ', dual: dual(dim.dz) });
    rows.push({ label: 'Distance', dual: dual(dim.distance) });
    if (dim.angle != null) rows.push({ label: 'Angle', value: dim.angle.toFixed(2) + '°' });
  }
  return rows;
}

// Inspect card size: width in dual units, then depth and height in millimetres.
export function sizeText(size) {
  const d = dual(size[0]);
  return { mm: d.mm, mils: d.mils, rest: ' × ' + fmt(size[1]) + ' × ' + fmt(size[2]) + ' mm' };
}

export function rgbCss(color) {
  const c = (v) => Math.round(255 * Math.min(1, Math.max(0, Number(v) || 0)));
  return `rgb(${c(color[0])}, ${c(color[1])}, ${c(color[2])})`;
}
