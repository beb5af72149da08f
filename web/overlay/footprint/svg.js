// A footprint drawing (SVG) as flat layered polygons. Pure: it walks any DOM that offers
// getAttribute, childNodes and parentNode (the browser's DOMParser, or xmldom in tests) and
// returns triangles in footprint millimetres; drawing them is docmine.js's job.

// fill → [layer name, height above the seat plane in mm]; a negative height is not drawn.
export const SVG_LAYERS = {
  '#c83434': ['F.Cu', 0.006],
  '#b4a09a': ['mask', 0.002],
  '#d864ff': ['silk', 0.013],
  '#f2eda1': ['fab', 0.016],
  '#d68830': ['pad', 0.006],
  '#2c5f2d': ['body', 0.003],
  '#ff5555': ['pin1', 0.01],
  '#0d1117': ['background', -0.001],
};
export const OTHER_LAYER = ['other', 0.008];
export const layerOf = (fill) => SVG_LAYERS[String(fill).toLowerCase()] || OTHER_LAYER;

const CURVE_SEGMENTS = 8;
const ARC_SEGMENT_RAD = Math.PI / 12;

// ── Path data ────────────────────────────────────────────
// Subpaths of absolute points. Every command is read: M L H V Z, curves C S Q T and arcs A
// (pcbnew writes arcs for rounded pads), relative forms included; curves and arcs are
// flattened into short segments.
export function parseSvgPathD(d) {
  const tokens = String(d || '').match(/[MLHVCSQTAZmlhvcsqtaz]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/g) || [];
  const subpaths = [];
  let pts = null;
  let i = 0;
  let cmd = null;
  let x = 0;
  let y = 0;
  let startX = 0;
  let startY = 0;
  let lastCtrl = null; // reflected by S and T
  const isNum = (t) => t !== undefined && !/^[A-Za-z]$/.test(t);
  const take = () => Number(tokens[i++]);
  const push = (px, py) => {
    if (!pts) {
      pts = [[x, y]];
      subpaths.push(pts);
    }
    pts.push([px, py]);
    x = px;
    y = py;
  };
  while (i < tokens.length) {
    if (!isNum(tokens[i])) cmd = tokens[i++];
    if (!cmd) {
      i++;
      continue;
    }
    const rel = cmd === cmd.toLowerCase();
    const C = cmd.toUpperCase();
    const ox = rel ? x : 0;
    const oy = rel ? y : 0;
    if (C === 'Z') {
      x = startX;
      y = startY;
      pts = null;
      lastCtrl = null;
      if (!isNum(tokens[i])) continue;
      cmd = rel ? 'l' : 'L';
      continue;
    }
    const need = { M: 2, L: 2, H: 1, V: 1, C: 6, S: 4, Q: 4, T: 2, A: 7 }[C];
    let enough = true;
    for (let k = 0; k < need; k++) if (!isNum(tokens[i + k])) enough = false;
    if (!enough) {
      i++;
      continue;
    }
    if (C === 'M') {
      x = take() + ox;
      y = take() + oy;
      startX = x;
      startY = y;
      pts = [[x, y]];
      subpaths.push(pts);
      cmd = rel ? 'l' : 'L';
      lastCtrl = null;
    } else if (C === 'L') {
      const nx = take() + ox;
      push(nx, take() + oy);
      lastCtrl = null;
    } else if (C === 'H') {
      push(take() + ox, y);
      lastCtrl = null;
    } else if (C === 'V') {
      push(x, take() + oy);
      lastCtrl = null;
    } else if (C === 'C' || C === 'S' || C === 'Q' || C === 'T') {
      const cubic = C === 'C' || C === 'S';
      // S and T reflect the previous curve's last control point (of their own kind).
      const reflect = lastCtrl && lastCtrl.cubic === cubic;
      const first = C === 'C' || C === 'Q' ? [take() + ox, take() + oy] : [reflect ? 2 * x - lastCtrl.x : x, reflect ? 2 * y - lastCtrl.y : y];
      const second = cubic ? [take() + ox, take() + oy] : first;
      const end = [take() + ox, take() + oy];
      const start = [x, y];
      for (let k = 1; k <= CURVE_SEGMENTS; k++) {
        const t = k / CURVE_SEGMENTS;
        const u = 1 - t;
        const w = cubic ? [u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t] : [u * u, u * t, u * t, t * t];
        push(w[0] * start[0] + w[1] * first[0] + w[2] * second[0] + w[3] * end[0], w[0] * start[1] + w[1] * first[1] + w[2] * second[1] + w[3] * end[1]);
      }
      lastCtrl = { x: second[0], y: second[1], cubic };
    } else if (C === 'A') {
      const rx = Math.abs(take());
      const ry = Math.abs(take());
      const rot = (take() * Math.PI) / 180;
      const large = take() !== 0;
      const sweep = take() !== 0;
      const ex = take() + ox;
      const ey = take() + oy;
      for (const [px, py] of arcPoints(x, y, rx, ry, rot, large, sweep, ex, ey)) push(px, py);
      lastCtrl = null;
    }
  }
  return subpaths.filter((p) => p.length >= 2);
}

// Endpoint arc to points (SVG implementation notes, F.6.5), the end point included.
function arcPoints(x1, y1, rx, ry, phi, large, sweep, x2, y2) {
  if ((x1 === x2 && y1 === y2)) return [];
  if (!rx || !ry) return [[x2, y2]];
  const cos = Math.cos(phi);
  const sin = Math.sin(phi);
  const dx = (x1 - x2) / 2;
  const dy = (y1 - y2) / 2;
  const x1p = cos * dx + sin * dy;
  const y1p = -sin * dx + cos * dy;
  const lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
  if (lambda > 1) {
    rx *= Math.sqrt(lambda);
    ry *= Math.sqrt(lambda);
  }
  const num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  const den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  let coef = Math.sqrt(Math.max(0, num / den));
  if (large === sweep) coef = -coef;
  const cxp = (coef * rx * y1p) / ry;
  const cyp = (-coef * ry * x1p) / rx;
  const cx = cos * cxp - sin * cyp + (x1 + x2) / 2;
  const cy = sin * cxp + cos * cyp + (y1 + y2) / 2;
  const angle = (ux, uy, vx, vy) => Math.atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  const t1 = angle(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry);
  let dt = angle((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
  if (!sweep && dt > 0) dt -= 2 * Math.PI;
  if (sweep && dt < 0) dt += 2 * Math.PI;
  const n = Math.max(2, Math.ceil(Math.abs(dt) / ARC_SEGMENT_RAD));
  const out = [];
  for (let k = 1; k <= n; k++) {
    const t = t1 + (dt * k) / n;
    const px = rx * Math.cos(t);
    const py = ry * Math.sin(t);
    out.push([cos * px - sin * py + cx, sin * px + cos * py + cy]);
  }
  out[out.length - 1] = [x2, y2];
  return out;
}

// ── Fill, opacity, simple shapes ─────────────────────────
const styleProp = (el, name) => {
  const style = el.getAttribute && el.getAttribute('style');
  if (!style) return null;
  const m = new RegExp(`(?:^|;)\\s*${name}\\s*:\\s*([^;]+)`, 'i').exec(style);
  return m ? m[1].trim() : null;
};

export function svgParseCssMap(doc) {
  const map = {};
  const styles = doc.getElementsByTagName('style');
  for (let i = 0; i < styles.length; i++) {
    const text = styles[i].textContent || '';
    for (const m of text.matchAll(/\.([A-Za-z0-9_-]+)\s*\{([^}]*)\}/g)) {
      const fill = /(?:^|[;\s{])fill\s*:\s*([^;}\s]+)/.exec(m[2]);
      if (fill && !(m[1] in map)) map[m[1]] = fill[1];
    }
  }
  return map;
}

function ownFill(el, cssMap) {
  const inline = styleProp(el, 'fill');
  if (inline) return inline;
  const attr = el.getAttribute && el.getAttribute('fill');
  if (attr) return attr;
  const classes = String((el.getAttribute && el.getAttribute('class')) || '').split(/\s+/).filter(Boolean);
  for (const c of classes) if (c in cssMap) return cssMap[c];
  return null;
}

// The element's fill, else the nearest ancestor's. An explicit "none" on the element itself
// means unfilled (an outline): inheriting a group's copper there would lay a solid slab over
// the pads.
export function svgResolveFill(el, cssMap) {
  for (let n = el; n && n.nodeType === 1; n = n.parentNode) {
    const f = ownFill(n, cssMap);
    if (f) return f;
  }
  return null;
}

export function svgResolveFillOpacity(el) {
  for (let n = el; n && n.nodeType === 1; n = n.parentNode) {
    const v = styleProp(n, 'fill-opacity');
    if (v !== null) {
      const f = Number(v);
      return Number.isFinite(f) ? f : 1;
    }
  }
  return 1;
}

const attrNum = (el, name) => {
  const v = Number(el.getAttribute(name));
  return Number.isFinite(v) ? v : 0;
};

export function svgRectToPoints(el) {
  const x = attrNum(el, 'x');
  const y = attrNum(el, 'y');
  const w = attrNum(el, 'width');
  const h = attrNum(el, 'height');
  if (w <= 0 || h <= 0) return [];
  return [[x, y], [x + w, y], [x + w, y + h], [x, y + h]];
}

export function svgCircleToPoints(el, n = 24) {
  const cx = attrNum(el, 'cx');
  const cy = attrNum(el, 'cy');
  const r = attrNum(el, 'r');
  if (r <= 0) return [];
  return Array.from({ length: n }, (_, i) => [cx + r * Math.cos((2 * Math.PI * i) / n), cy + r * Math.sin((2 * Math.PI * i) / n)]);
}

function polygonPoints(el) {
  const nums = (el.getAttribute('points') || '').match(/[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/g) || [];
  const pts = [];
  for (let k = 0; k + 1 < nums.length; k += 2) pts.push([Number(nums[k]), Number(nums[k + 1])]);
  return pts;
}

// ── Subpaths to filled regions (even-odd) ────────────────
const area = (ring) => {
  let a = 0;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) a += (ring[j][0] + ring[i][0]) * (ring[j][1] - ring[i][1]);
  return a / 2;
};

function inside([px, py], ring) {
  let hit = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, yi] = ring[i];
    const [xj, yj] = ring[j];
    if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi) hit = !hit;
  }
  return hit;
}

// Each ring nested in an odd number of others is a hole of the smallest ring around it.
export function evenOddRegions(rings) {
  const rs = rings.filter((r) => r.length >= 3 && Math.abs(area(r)) > 0);
  const depth = rs.map((r, i) => rs.filter((o, j) => j !== i && inside(r[0], o)).length);
  const regions = [];
  const index = new Map();
  rs.forEach((r, i) => {
    if (depth[i] % 2 === 0) {
      index.set(i, regions.length);
      regions.push({ outer: r, holes: [] });
    }
  });
  rs.forEach((r, i) => {
    if (depth[i] % 2 === 0) return;
    let best = -1;
    rs.forEach((o, j) => {
      if (depth[j] % 2 === 0 && depth[j] === depth[i] - 1 && inside(r[0], o) && (best < 0 || Math.abs(area(o)) < Math.abs(area(rs[best])))) best = j;
    });
    if (best >= 0) regions[index.get(best)].holes.push(r);
  });
  return regions;
}

// ── The whole drawing ────────────────────────────────────
function viewBoxOf(root) {
  const parts = String(root.getAttribute('viewBox') || '0 0 10 10').trim().split(/[\s,]+/).map(Number);
  return { x: parts[0] || 0, y: parts[1] || 0, w: parts[2] || 10, h: parts[3] || 10 };
}

// SVG units to mm: pcbnew renders are in mm; pixel drawings are scaled to the extracted
// footprint extent, else to the declared body.
export function svgUnitScale(root, vb, { extentMm, bodyDims, bodyRectWidth }) {
  if (/mm/.test(String(root.getAttribute('width') || ''))) return 1;
  if (Array.isArray(extentMm) && extentMm.length === 2 && extentMm[0] > 0) return extentMm[0] / vb.w;
  const bodyW = Array.isArray(bodyDims) && bodyDims[0] > 0 ? bodyDims[0] : 0;
  if (bodyRectWidth !== undefined && bodyW) return bodyRectWidth > 0 ? bodyW / bodyRectWidth : 1;
  if (bodyW) return (bodyW / vb.w) * 3;
  return 0.01;
}

const SHAPES = new Set(['path', 'rect', 'circle', 'polygon']);
const UNSUPPORTED = new Set(['ellipse', 'line', 'polyline', 'text', 'image', 'use']);

// doc: a parsed SVG document; earcut: the triangulator. Returns {widthMm, heightMm, shapes:
// [{index, fill, opacity, layer, z, positions: [x, y, …] mm, triangles: [i, …]}], skipped,
// skippedByTag, byLayer}.
export function svgToPolygons(doc, earcut, opts = {}) {
  const root = doc.documentElement;
  const vb = viewBoxOf(root);
  let bodyRectWidth;
  const walk = (n, out) => {
    for (let c = n.firstChild; c; c = c.nextSibling) {
      if (c.nodeType !== 1) continue;
      out.push(c);
      walk(c, out);
    }
    return out;
  };
  const all = walk(root, []);
  const bodyRect = all.find((e) => e.nodeName === 'rect' && String(e.getAttribute('class') || '').split(/\s+/).includes('body'));
  if (bodyRect) bodyRectWidth = attrNum(bodyRect, 'width');
  const s = svgUnitScale(root, vb, { extentMm: opts.extentMm, bodyDims: opts.bodyDims, bodyRectWidth });
  const cx = vb.x + vb.w / 2;
  const cy = vb.y + vb.h / 2;
  const css = svgParseCssMap(doc);
  const shapes = [];
  const byLayer = {};
  const skippedByTag = {};
  let skipped = 0;
  const skip = (tag) => {
    skipped += 1;
    skippedByTag[tag] = (skippedByTag[tag] || 0) + 1;
  };
  let index = -1;
  for (const el of all) {
    const tag = el.nodeName;
    if (UNSUPPORTED.has(tag)) {
      skip(tag);
      continue;
    }
    if (!SHAPES.has(tag)) continue;
    index += 1;
    const fill = svgResolveFill(el, css);
    if (!fill || fill.toLowerCase() === 'none') {
      skip(tag);
      continue;
    }
    const [layer, z] = layerOf(fill);
    if (z < 0) {
      skip(tag);
      continue;
    }
    let rings;
    if (tag === 'path') rings = parseSvgPathD(el.getAttribute('d'));
    else if (tag === 'rect') rings = [svgRectToPoints(el)];
    else if (tag === 'circle') rings = [svgCircleToPoints(el, 24)];
    else rings = [polygonPoints(el)];
    const regions = evenOddRegions(rings.map((r) => dropClosingPoint(r)));
    const positions = [];
    const triangles = [];
    for (const reg of regions) {
      const base = positions.length / 2;
      const flat = [];
      const holes = [];
      for (const [x, y] of reg.outer) flat.push((x - cx) * s, (y - cy) * s);
      for (const h of reg.holes) {
        holes.push(flat.length / 2);
        for (const [x, y] of h) flat.push((x - cx) * s, (y - cy) * s);
      }
      const tri = earcut(flat, holes.length ? holes : undefined);
      for (const t of tri) triangles.push(base + t);
      positions.push(...flat);
    }
    if (triangles.length < 3) {
      skip(tag);
      continue;
    }
    const key = fill.toLowerCase();
    byLayer[key] = (byLayer[key] || 0) + 1;
    shapes.push({ index, tag, fill: key, opacity: svgResolveFillOpacity(el), layer, z, positions, triangles });
  }
  return { widthMm: vb.w * s, heightMm: vb.h * s, scale: s, shapes, skipped, skippedByTag, byLayer };
}

function dropClosingPoint(ring) {
  if (ring.length > 1) {
    const [a, b] = [ring[0], ring[ring.length - 1]];
    if (Math.abs(a[0] - b[0]) < 1e-12 && Math.abs(a[1] - b[1]) < 1e-12) return ring.slice(0, -1);
  }
  return ring;
}
