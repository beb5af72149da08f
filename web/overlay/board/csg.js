// Drilling: every cutter subtracted from a solid in one boolean operation. Manifold (behind
// Babylon's CSG2) is loaded from the copy the viewer bundle carries, never from a CDN.
import { getBabylon } from '../host.js';

let ready = null;

function ensureCsg(B) {
  if (typeof B.IsCSG2Ready === 'function' && B.IsCSG2Ready()) return Promise.resolve();
  if (!ready) {
    ready = B.InitializeCSG2Async().catch((err) => {
      ready = null; // a later drill tries again
      throw err;
    });
  }
  return ready;
}

// Loads the boolean library ahead of the first drill, when the page is idle: compiling it
// under software rendering takes seconds, longer than a command line waits for a toggle.
export function warmCsg() {
  const B = getBabylon();
  if (!B || typeof B.InitializeCSG2Async !== 'function') return Promise.resolve(false);
  return ensureCsg(B).then(() => true, (err) => {
    console.warn('[pinforge] CSG library did not load:', err && err.message ? err.message : String(err));
    return false;
  });
}

// A mesh's triangles in world coordinates, positions only. The boolean library carries every
// vertex property through the operation; with normals and texture coordinates a 1,000-hole
// plate takes several times as long, and the result is shaded flat afterwards anyway.
function worldTriangles(B, mesh) {
  const vd = B.VertexData.ExtractFromMesh(mesh, true, true); // a copy: it is transformed below
  vd.transform(mesh.computeWorldMatrix(true));
  const out = new B.VertexData();
  out.positions = vd.positions;
  out.indices = vd.indices;
  return out;
}

// Every cutter as one set of triangles: shapes of one key are built once (their turn baked
// in) and copied to each place. cutters: [{key, make() → mesh at the origin, at: [x, y, z]}].
// Building and converting a thousand separate meshes costs seconds; copying arrays does not.
export function mergedCutter(B, cutters) {
  const shapes = new Map();
  const positions = [];
  const indices = [];
  for (const c of cutters) {
    let g = shapes.get(c.key);
    if (!g) {
      const m = c.make();
      g = worldTriangles(B, m);
      m.dispose();
      shapes.set(c.key, g);
    }
    const base = positions.length / 3;
    const p = g.positions;
    for (let i = 0; i < p.length; i += 3) positions.push(p[i] + c.at[0], p[i + 1] + c.at[1], p[i + 2] + c.at[2]);
    for (const i of g.indices) indices.push(base + i);
  }
  const vd = new B.VertexData();
  vd.positions = positions;
  vd.indices = indices;
  return vd;
}

function finish(B, scene, csg, name) {
  const mesh = csg.toMesh(name, scene, { centerMesh: false });
  mesh.convertToFlatShadedMesh();
  return mesh;
}

const release = (list) => {
  for (const c of list) {
    try {
      c.dispose();
    } catch {
      /* already released */
    }
  }
};

// solid minus the tool makeTool(keep) builds, as {mesh} named `name`, or {error}. Every
// intermediate passes through keep and is released afterwards; the solid is left to the caller.
async function subtractBuilt(B, scene, solid, name, makeTool) {
  const made = [];
  const keep = (x) => {
    made.push(x);
    return x;
  };
  try {
    await ensureCsg(B);
    const tool = makeTool(keep);
    const body = keep(B.CSG2.FromVertexData(worldTriangles(B, solid)));
    return { mesh: finish(B, scene, keep(body.subtract(tool)), name) };
  } catch (err) {
    return { error: err && err.message ? err.message : String(err) };
  } finally {
    release(made);
  }
}

// Subtracts the triangles `tool` (from mergedCutter) from `solid`.
export function subtractTool(B, scene, solid, tool, name) {
  return subtractBuilt(B, scene, solid, name, (keep) => keep(B.CSG2.FromVertexData(tool)));
}

// Subtracts cutters that may touch each other: merged into one mesh they would intersect
// themselves, which a boolean library may misread, so they are united one by one first.
export async function subtractUnited(B, scene, solid, cutters, name) {
  try {
    return await subtractBuilt(B, scene, solid, name, (keep) => {
      let tool = keep(B.CSG2.FromVertexData(worldTriangles(B, cutters[0])));
      for (const c of cutters.slice(1)) tool = keep(tool.add(keep(B.CSG2.FromVertexData(worldTriangles(B, c)))));
      return tool;
    });
  } finally {
    for (const c of cutters) c.dispose();
  }
}
