// Declared body size against the model's box, and the unit rescale that makes them agree.
// Pure: the pane and Node tests share it.

export const TOLERANCE = 0.05;

export const RESCALE_CANDIDATES = [
  { factor: 1, label: '×1', reason: 'Declared unit honored — STEP says mm and is mm.' },
  { factor: 1 / 25.4, label: '÷25.4', reason: 'STEP says mm but the file is really inches (US-mfr CAD export).' },
  { factor: 1 / 1000, label: '÷1000', reason: 'STEP says mm but the file is really metres (Fusion export bug).' },
  { factor: 25.4, label: '×25.4', reason: 'STEP says inches but the file is really mm.' },
  { factor: 1000, label: '×1000', reason: 'STEP says metres but the file is really mm.' },
  { factor: 1 / 10, label: '÷10', reason: 'STEP says mm but the file is really cm.' },
];

const DIMS_RE = /(\d+(?:\.\d+)?)\s*[×xX]\s*(\d+(?:\.\d+)?)\s*[×xX]\s*(\d+(?:\.\d+)?)\s*mm/i;

// The declared body [W, H, D] in mm: `body_dims_mm`, else a W×H×D mm tuple in the package
// string (or the description when the package is empty).
export function parseBodyDims(spec) {
  if (!spec || typeof spec !== 'object') return null;
  const dims = spec.body_dims_mm;
  if (Array.isArray(dims) && dims.length === 3) return dims.map(Number);
  const text = typeof spec.package === 'string' && spec.package ? spec.package : typeof spec.description === 'string' ? spec.description : '';
  const m = DIMS_RE.exec(text);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

// Sorted sizes, so neither the axis order nor the model's orientation matters.
export function scoreScale(declaredMm, detectedMm, factor) {
  const declared = declaredMm.map(Number).sort((a, b) => a - b);
  const scaledMm = detectedMm.map((v) => Math.abs(Number(v)) * factor);
  const scaled = scaledMm.slice().sort((a, b) => a - b);
  let maxPct = 0;
  for (let i = 0; i < 3; i++) {
    const d = declared[i];
    const pct = d > 0 ? Math.abs(scaled[i] - d) / d : Infinity;
    if (!(pct <= maxPct)) maxPct = pct; // NaN and Infinity count as the worst
  }
  return { factor, maxPct, scaledMm };
}

// The best candidate; on a tie the earlier one stays. `passes` within ±5 % on every axis.
export function negotiateScale(declaredMm, detectedMm) {
  let best = null;
  const scores = RESCALE_CANDIDATES.map((c) => {
    const s = { ...c, ...scoreScale(declaredMm, detectedMm, c.factor) };
    if (!best || s.maxPct < best.maxPct) best = s;
    return s;
  });
  return { ...best, passes: best.maxPct <= TOLERANCE + 1e-9, isUnit: Math.abs(best.factor - 1) < 1e-9, candidates: scores };
}

// "●" passes at ×1, "◐" passes after a rescale, "✗" nothing passes.
export function scaleStatus(result) {
  if (!result.passes) return '✗';
  return result.isUnit ? '●' : '◐';
}
