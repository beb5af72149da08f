// Chip and footprint geometry the server generated from the datasheet extraction: loaded into
// the scene as overlay groups, each product paired with its annotation by name.
import { state } from '../state.js';
import { ensureOverlayDisposed } from '../footprint/draw.js';
import { productOf } from './classify.js';
import { addOverlay, sceneKit } from '../host.js';

const GENERATED_DEPTH_OFFSET = 2; // polygon offset, in slopes and in depth-buffer units

export { productOf };

export const GENERATION_TIMEOUT_MS = 240000;

const KIND = {
  chip: { group: 'narvo-chip', glb: 'api/generate-chip-glb', notes: 'api/generated-chip-annotations', flag: 'generatedChipLoaded', slot: 'chipAnnotations' },
  footprint: { group: 'narvo-footprint', glb: 'api/generate-footprint-glb', notes: 'api/generated-footprint-annotations', flag: 'generatedFpLoaded', slot: 'fpAnnotations' },
};

const PLACEHOLDER = {
  chip: 'Narvo 3D chip  ⏳ generating from datasheet via OCCT...',
  footprint: 'Narvo footprint  ⏳ generating extruded copper pads...',
};
const FAILED = { chip: 'Narvo 3D chip  ✗ generation failed: ', footprint: 'Narvo footprint  ✗ generation failed: ' };

// An empty group standing for geometry still being generated, or one that failed.
export function showPlaceholder(kind, failure) {
  ensureOverlayDisposed(KIND[kind].group);
  const label = failure ? FAILED[kind] + failure : PLACEHOLDER[kind];
  addOverlay({ group: KIND[kind].group, label, tooltip: label, kind: failure ? 'overlay-generating-failed' : 'overlay-generating', meshes: [], children: [] });
  state.generation = { ...(state.generation || {}), [kind]: failure ? { status: 'failed', error: failure } : { status: 'generating' } };
}

// fetch with a time limit: the server's generation has none of its own.
export async function fetchWithin(url, ms) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), ms);
  try {
    return await fetch(url, { cache: 'no-store', signal: ctl.signal });
  } catch (err) {
    if (ctl.signal.aborted) throw new Error(`no answer within ${Math.round(ms / 1000)} s`);
    throw err;
  } finally {
    clearTimeout(timer);
  }
}

const num = (v) => (v === undefined || v === null ? '?' : v);

// The annotation set {document, products} of one kind from the generation request.
export function buildAnnotations(kind, cfg) {
  if (!cfg || typeof cfg !== 'object') return null;
  const products = {};
  if (kind === 'chip') {
    products.pinforge_body = {
      body_width_mm: cfg.body_width_mm, body_depth_mm: cfg.body_depth_mm, body_height_mm: cfg.body_height_mm, standoff_mm: cfg.standoff_height_mm,
    };
    for (const la of Array.isArray(cfg.lead_annotations) ? cfg.lead_annotations : []) {
      if (!la || la.number === undefined || la.number === null) continue;
      products['pinforge_lead_' + la.number] = { ...la, pin_number: la.number, signal: la.name ?? null, lead_shape: cfg.lead_shape, source: 'OCCT' };
    }
  } else {
    for (const p of Array.isArray(cfg.pads) ? cfg.pads : []) {
      if (!p || p.number === undefined || p.number === null) continue;
      products['pinforge_fp_pad_' + p.number] = {
        pin_number: p.number, signal: p.name ?? null, function: p.function ?? null, shape: p.shape ?? null, corner_radius_mm: p.corner_radius ?? null,
        size_mm: p.size ?? null, center_mm: p.at ?? null, type: p.type ?? null, layers: p.layers ?? null, source: 'OCCT',
      };
    }
  }
  return { document: cfg.document_metadata || {}, products };
}

// Products in row order: the body, leads or pads by number, then pin 1 and the exposed pad.
// Each is paired with its meshes by name, so a GLB whose nodes come in another order is
// still labelled right; a product without meshes or without annotation gets no row.
export function pairProducts(kind, annotations, meshesByProduct) {
  const rec = (annotations && annotations.products) || {};
  const numbered = (prefix) => Object.keys(rec).filter((k) => k.startsWith(prefix))
    .sort((a, b) => a.slice(prefix.length).localeCompare(b.slice(prefix.length), undefined, { numeric: true }));
  const order = kind === 'chip' ? ['pinforge_body', ...numbered('pinforge_lead_'), 'pinforge_pin1', 'pinforge_ep'] : numbered('pinforge_fp_pad_');
  const rows = [];
  for (const product of order) {
    const meshes = meshesByProduct.get(product);
    if (!meshes || !meshes.length) continue;
    if (!(product in rec) && product !== 'pinforge_pin1' && product !== 'pinforge_ep') continue;
    rows.push({ product, meshes, label: rowLabel(product, rec[product] || {}) });
  }
  return rows;
}

export function rowLabel(product, r) {
  if (product === 'pinforge_body') return `body  ${num(r.body_width_mm)}×${num(r.body_depth_mm)}×${num(r.body_height_mm)} mm`;
  if (product === 'pinforge_pin1') return 'pin-1 indicator';
  if (product === 'pinforge_ep') return `exposed pad  ${num(r.ep_width_mm)}×${num(r.ep_depth_mm)} mm`;
  if (r.signal || r.name) return `${r.pin_number ?? r.number} (${r.signal || r.name})`;
  if (r.pin_number !== undefined && r.pin_number !== null) return 'pad ' + r.pin_number;
  return product.replace(/^pinforge_/, '').replace(/_/g, ' ');
}

const TOOLTIP = {
  chip: 'The chip body and leads were built parametrically from the datasheet’s mechanical drawing, through docmine and the conversion service’s chip generator (OCCT).',
  footprint: 'The footprint’s copper pads were extruded from docmine’s pad positions (pad top at z=0, copper 35 µm downward).',
};

// Loads the generated GLB of `kind` ("chip" or "footprint") and registers it. Resolves
// {ok, meshes, products} or {error}; a failure is shown on the placeholder row.
export async function loadGeneratedGlb(kind, { timeoutMs = GENERATION_TIMEOUT_MS } = {}) {
  const k = KIND[kind];
  if (!k) return { error: 'unknown kind ' + kind };
  const fail = (msg) => {
    console.warn(`[pinforge] generate-${kind}-glb failed: ${msg}`);
    showPlaceholder(kind, msg);
    return { error: msg };
  };
  try {
    const kit = sceneKit();
    const scene = kit?.scene;
    const B = kit?.B;
    if (!scene || !B) return fail('no scene');
    const res = await fetchWithin(`${k.glb}?cb=${Date.now()}`, timeoutMs);
    if (!res.ok) {
      let msg = String(res.status);
      try {
        const body = await res.json();
        if (body && body.error) msg += ' ' + body.error;
      } catch {
        /* the status alone */
      }
      console.log(`[pinforge] generate-${kind}-glb: ${res.status}`);
      return fail(msg);
    }
    const bytes = new Uint8Array(await res.arrayBuffer());
    if (!bytes.length) return fail('empty GLB');
    const result = await B.SceneLoader.ImportMeshAsync('', '', bytes, scene, null, '.glb');
    const kept = result.meshes.filter((m) => m.getTotalVertices() > 0);
    if (!kept.length) return fail('the GLB holds no geometry');
    // A faithful generated chip lies exactly on the model's faces; drawn a little further back
    // in depth, the model wins everywhere instead of the two striping each other.
    for (const m of kept) {
      if (!m.material) continue;
      m.material.zOffset = GENERATED_DEPTH_OFFSET;
      m.material.zOffsetUnits = GENERATED_DEPTH_OFFSET;
    }
    ensureOverlayDisposed(k.group);
    let annotations = null;
    try {
      const nres = await fetchWithin(k.notes, timeoutMs);
      if (nres.ok) annotations = buildAnnotations(kind, await nres.json());
    } catch {
      annotations = null;
    }
    const byProduct = new Map();
    for (const m of kept) {
      const p = productOf(m) || m.name;
      if (/metadata/.test(p)) continue;
      if (!byProduct.has(p)) byProduct.set(p, []);
      byProduct.get(p).push(m);
    }
    const rows = pairProducts(kind, annotations, byProduct);
    const roots = result.meshes.filter((m) => !m.parent);
    const label = kind === 'chip' ? `Narvo 3D chip  (${rows.length} parts, generated from datasheet)` : `Narvo footprint  (${rows.length} pads, extruded copper at z=0)`;
    const license = annotations?.document?.license;
    addOverlay({
      group: k.group, label, kind: 'overlay-generated', tooltip: TOOLTIP[kind] + (license ? `\n\n${license}` : ''),
      meshes: [...roots, ...kept.filter((m) => !rows.some((r) => r.meshes.includes(m)))],
      children: rows.map((r) => ({ label: r.label, kind: 'overlay-generated-child', meshes: r.meshes })),
    });
    // Drawn merged per material like the model: a generated chip is a few hundred faces.
    const root = result.meshes[0];
    if (root) window.narvoViewer?.batchDraws?.(root, result.meshes);
    state[k.slot] = annotations;
    state[k.flag] = true;
    state.generation = { ...(state.generation || {}), [kind]: { status: 'loaded' } };
    console.log(`[pinforge] ${kind} GLB loaded: ${kept.length} meshes, ${rows.length} products`);
    return { ok: true, meshes: kept.length, products: rows.length };
  } catch (err) {
    return fail(err && err.message ? err.message : String(err));
  }
}
