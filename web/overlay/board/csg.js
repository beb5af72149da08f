// Drilling: every cutter subtracted from a solid in one boolean operation. Manifold (behind
// Babylon's CSG2) is loaded from the copy the viewer bundle carries, never from a CDN.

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
  const B = window.narvoStep?.getBabylon?.();
  if (!B || typeof B.InitializeCSG2Async !== 'function') return Promise.resolve(false);
  return ensureCsg(B).then(() => true, (err) => {
    console.warn('[pinforge] CSG library did not load:', err && err.message ? err.message : String(err));
    return false;
  });
}

// Two cutters whose footprints touch: merged as one mesh they would intersect themselves,
// which a boolean library may misread, so they are united one by one instead.
function anyOverlap(cutters) {
  const discs = cutters.map((m) => {
    m.computeWorldMatrix(true);
    const s = m.getBoundingInfo().boundingSphere;
    return { c: s.centerWorld, r: s.radiusWorld };
  });
  for (let i = 0; i < discs.length; i++) {
    for (let j = i + 1; j < discs.length; j++) {
      const d = discs[i].c.subtract(discs[j].c).length();
      if (d < discs[i].r + discs[j].r) return true;
    }
  }
  return false;
}

// Subtracts the union of `cutters` from `solid`. Resolves {mesh} named `name` (the solid is
// left for the caller to dispose) or {error}. The cutters are disposed either way. Disjoint
// cutters are merged into one mesh and converted once: each conversion of a mesh into the
// boolean library costs far more than the subtraction itself.
export async function subtractAll(B, scene, solid, cutters, name) {
  const made = [];
  try {
    await ensureCsg(B);
    let tool;
    if (cutters.length > 1 && cutters.length <= 400 && anyOverlap(cutters)) {
      tool = B.CSG2.FromMesh(cutters[0]);
      made.push(tool);
      for (const c of cutters.slice(1)) {
        const next = tool.add(B.CSG2.FromMesh(c));
        made.push(next);
        tool = next;
      }
    } else {
      const merged = cutters.length === 1 ? cutters[0] : B.Mesh.MergeMeshes(cutters, false, true);
      if (!merged) throw new Error('the cutters could not be merged');
      if (merged !== cutters[0]) cutters.push(merged);
      tool = B.CSG2.FromMesh(merged);
      made.push(tool);
    }
    const body = B.CSG2.FromMesh(solid);
    made.push(body);
    const result = body.subtract(tool);
    made.push(result);
    const mesh = result.toMesh(name, scene, { centerMesh: false });
    return { mesh };
  } catch (err) {
    return { error: err && err.message ? err.message : String(err) };
  } finally {
    for (const c of made) {
      try {
        c.dispose();
      } catch {
        /* already released */
      }
    }
    for (const c of cutters) c.dispose();
  }
}
