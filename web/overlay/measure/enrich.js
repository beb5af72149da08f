// Structured manifest fields guessed from the free-text package string. Guesses are kept
// apart from what the manifest declares (`derived`), so a save writes back only what the user
// edited and a gate never counts a guess as declared. Pure.

// kind → [default thickness mm, canonical pitch mm, structural type, has exposed pad]
const KINDS = {
  SOIC: [1.65, 1.27, 'smd_leg', null],
  SSOP: [1.2, 0.65, 'smd_leg', null],
  TSSOP: [1.1, 0.65, 'smd_leg', null],
  MSOP: [1.1, 0.65, 'smd_leg', null],
  VSSOP: [1.1, 0.5, 'smd_leg', null],
  QFN: [0.85, 0.5, 'smd_pad', true],
  DFN: [0.85, 0.5, 'smd_pad', true],
  VQFN: [0.85, 0.5, 'smd_pad', true],
  TQFN: [1.0, null, null, true],
  LGA: [0.93, 0.5, 'smd_pad', null],
  BGA: [1.1, 0.5, 'ball', null],
  SOT: [1.1, 0.95, 'smd_leg', null],
  TQFP: [1.4, 0.5, 'smd_leg', null],
  LQFP: [1.4, 0.5, 'smd_leg', null],
  QFP: [1.4, 0.65, 'smd_leg', null],
  DIP: [4.0, 2.54, 'thru_hole_pin', null],
  PDIP: [1.0, null, 'thru_hole_pin', null],
};
const OTHER_KIND = [1.0, null, null, null];
const EP_KINDS = new Set(['QFN', 'DFN', 'VQFN', 'TQFN']);

// Transistor outlines name a shape, not a pin count: SOT-23 has three pins, TO-220 has three,
// so the number after the dash is never the count. SOT-23-5 and TO-220-5 carry the count last.
// The number ends at anything but a letter or digit, "_" included (KiCad's LQFP-48_7x7mm).
const OUTLINE_RE = /^(SOT|SOD|SC|TO)-(\d+[A-Z]?)(?:-(\d+))?(?![A-Za-z0-9])/i;
const PACKAGE_RE = /^([A-Za-z][A-Za-z0-9-]*?)-(\d+)(?![A-Za-z0-9])/;
const SPECIAL_RE = /^(D2PAK|DPAK|USB-?C|RJ-?45|DIP(?:-\d+)?|SIP(?:-\d+)?)/i;
const BODY_RE = /(\d+(?:\.\d+)?)\s*[×xX]\s*(\d+(?:\.\d+)?)(?:\s*[×xX]\s*(\d+(?:\.\d+)?))?\s*mm/;
// "Pitch 0.5mm" or "P0.5mm" ("P" not inside a word; KiCad names write "_P0.5mm") wins over
// "0.5 mm pitch", which "4.4x5.4mm Pitch0.5mm" would otherwise match first.
const PITCH_BEFORE_RE = /(?:pitch\s*:*\s*|(?<![A-Za-z0-9.])P)(\d+(?:\.\d+)?)\s*mm/i;
const PITCH_AFTER_RE = /(\d+(?:\.\d+)?)\s*mm\s*pitch/i;

const absent = (v) => v === null || v === undefined;

function normaliseKind(run) {
  const k = run.toUpperCase();
  if (['QFN', 'VQFN', 'FN', 'VFN'].includes(k)) return 'QFN';
  if (/^[VST]?SO[PI]?C?$/.test(k)) return 'SOIC';
  return k;
}

function classify(text) {
  const outline = OUTLINE_RE.exec(text);
  if (outline) {
    const out = { kind: outline[1].toUpperCase(), family: outline[0].toUpperCase() };
    if (outline[3]) out.pins = Number(outline[3]);
    return out;
  }
  const m = PACKAGE_RE.exec(text);
  if (m) return { kind: normaliseKind(m[1]), pins: Number(m[2]), family: m[1].toUpperCase() + '-' + m[2] };
  const s = SPECIAL_RE.exec(text);
  if (s) {
    const name = s[1].toUpperCase();
    return { kind: name.split('-')[0], family: name };
  }
  return null;
}

// {spec: shallow copy with missing fields filled, derived: {field: value} of the filled ones}.
export function deriveSpec(spec) {
  const out = { ...(spec && typeof spec === 'object' ? spec : {}) };
  const derived = {};
  const fill = (field, value) => {
    if (absent(out[field]) && !absent(value)) {
      out[field] = value;
      derived[field] = value;
    }
  };
  const text = typeof out.package === 'string' && out.package ? out.package : typeof out.package_family === 'string' ? out.package_family : '';
  const found = classify(text);
  if (found) {
    fill('package_kind', found.kind);
    fill('pin_count', found.pins);
    fill('package_family', found.family);
  }
  const kind = typeof out.package_kind === 'string' ? out.package_kind.toUpperCase() : null;
  const row = kind ? KINDS[kind] || OTHER_KIND : OTHER_KIND;
  if (!Array.isArray(out.body_dims_mm)) {
    const b = BODY_RE.exec(text);
    if (b) fill('body_dims_mm', [Number(b[1]), Number(b[2]), b[3] !== undefined ? Number(b[3]) : row[0]]);
  }
  if (absent(out.expected_pitch_mm)) {
    const p = PITCH_BEFORE_RE.exec(text) || PITCH_AFTER_RE.exec(text);
    if (p) fill('expected_pitch_mm', Number(p[1]));
    else if (kind) fill('expected_pitch_mm', row[1]);
  }
  if (kind && absent(out.structural_type)) fill('structural_type', row[2]);
  if (kind && EP_KINDS.has(kind)) fill('has_ep', true);
  return { spec: out, derived };
}

export function enrichSpec(spec) {
  return deriveSpec(spec).spec;
}
