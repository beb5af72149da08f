// One draw per material for a loaded model. A STEP model arrives with one mesh per face (a QFN
// has a few hundred), and each mesh is one draw call, one frustum test and one uniform upload
// per frame. The static meshes that share a material are merged into one draw mesh; the
// per-face meshes stay in the scene, pickable and listed in the Outline, but are not drawn.
// A face that is no longer plain (hidden, disabled, tinted on hover, given another material)
// leaves the merged draw and is drawn as its own mesh again, so that isolate, hover and
// selection look as they always did: the merged mesh then draws the runs of plain faces on
// either side of it, one sub-mesh per run over the same buffers.
import * as B from './babylon.js';

const MERGED_KINDS = new Set([B.VertexBuffer.PositionKind, B.VertexBuffer.NormalKind, B.VertexBuffer.UVKind,
  B.VertexBuffer.UV2Kind, B.VertexBuffer.ColorKind]);

/** Can `m` be drawn as part of a merged mesh? Static, one material, plain vertex data. */
function mergeable(m) {
  if (!(m instanceof B.Mesh) || m.getTotalVertices() === 0 || !m.material || m.getTotalIndices() === 0) return false;
  if (m.skeleton || m.morphTargetManager || m.hasThinInstances || m.hasInstances || m.subMeshes?.length !== 1) return false;
  const kinds = m.getVerticesDataKinds();
  return kinds.includes(B.VertexBuffer.PositionKind) && kinds.every((k) => MERGED_KINDS.has(k));
}

function groupKey(m) {
  const kinds = m.getVerticesDataKinds().map((k) => `${k}${m.getVertexBuffer(k).getSize()}`).sort().join(',');
  return [m.material.uniqueId, kinds, m.sideOrientation, m.hasVertexAlpha, m.renderingGroupId, m.layerMask,
    m.receiveShadows].join('|');
}

/** Is the face drawn just as its merged copy draws it? */
function plain(m, material) {
  return !m.isDisposed() && m.isVisible && m.isEnabled() && m.visibility === 1 && m.material === material &&
    !m.renderOverlay && !m.renderOutline && !m.showBoundingBox;
}

/**
 * The members' vertex data in the frame of `toLocal` (the inverse of the root's world matrix),
 * as one VertexData. Normals go through the inverse transpose; a mirroring transform turns
 * the triangles round so they face the way they did.
 */
export function mergeVertexData(members, toLocal) {
  const kinds = members[0].getVerticesDataKinds();
  let vertices = 0;
  let indices = 0;
  for (const m of members) {
    vertices += m.getTotalVertices();
    indices += m.getTotalIndices();
  }
  const out = {};
  for (const k of kinds) out[k] = new Float32Array(vertices * members[0].getVertexBuffer(k).getSize());
  const index = vertices > 65535 ? new Uint32Array(indices) : new Uint16Array(indices);
  const p = B.Vector3.Zero();
  const rel = new B.Matrix();
  const normalMatrix = new B.Matrix();
  let v0 = 0;
  let i0 = 0;
  for (const m of members) {
    m.computeWorldMatrix(true).multiplyToRef(toLocal, rel);
    rel.invertToRef(normalMatrix);
    normalMatrix.transposeToRef(normalMatrix);
    const n = m.getTotalVertices();
    for (const k of kinds) {
      const src = m.getVerticesData(k);
      const size = m.getVertexBuffer(k).getSize();
      const dst = out[k];
      if (k === B.VertexBuffer.PositionKind || k === B.VertexBuffer.NormalKind) {
        const isPos = k === B.VertexBuffer.PositionKind;
        for (let v = 0; v < n; v++) {
          p.set(src[v * 3], src[v * 3 + 1], src[v * 3 + 2]);
          if (isPos) B.Vector3.TransformCoordinatesToRef(p, rel, p);
          else {
            B.Vector3.TransformNormalToRef(p, normalMatrix, p);
            p.normalize();
          }
          dst[(v0 + v) * 3] = p.x;
          dst[(v0 + v) * 3 + 1] = p.y;
          dst[(v0 + v) * 3 + 2] = p.z;
        }
      } else {
        dst.set(src.subarray ? src.subarray(0, n * size) : src.slice(0, n * size), v0 * size);
      }
    }
    const idx = m.getIndices();
    const flip = rel.determinant() < 0;
    for (let t = 0; t < idx.length; t += 3) {
      index[i0 + t] = idx[t] + v0;
      index[i0 + t + 1] = idx[flip ? t + 2 : t + 1] + v0;
      index[i0 + t + 2] = idx[flip ? t + 1 : t + 2] + v0;
    }
    v0 += n;
    i0 += idx.length;
  }
  const vd = new B.VertexData();
  for (const k of kinds) vd.set(out[k], k);
  vd.indices = index;
  return vd;
}

// The merged mesh's sub-meshes: one per run of plain faces (mask[k] = 1), none when no face is plain.
function drawRuns(b) {
  b.mesh.releaseSubMeshes();
  let first = -1;
  const close = (last) => {
    const a = b.spans[first];
    const z = b.spans[last];
    new B.SubMesh(0, a.v0, z.v0 + z.vn - a.v0, a.i0, z.i0 + z.in - a.i0, b.mesh);
    first = -1;
  };
  for (let k = 0; k < b.mask.length; k++) {
    if (b.mask[k] && first < 0) first = k;
    else if (!b.mask[k] && first >= 0) close(k - 1);
  }
  if (first >= 0) close(b.mask.length - 1);
}

export function createBatching(scene) {
  const batches = []; // { root, material, members, spans, mask, mesh, rootFlag }
  const hidden = new Set(); // meshes left out of drawing: plain faces, merged meshes with none
  const list = { data: [], length: 0 };
  let dirty = true;
  const markDirty = () => {
    dirty = true;
  };
  const added = scene.onNewMeshAddedObservable.add(markDirty);
  const removed = scene.onMeshRemovedObservable.add(markDirty);

  // The merged meshes sit in the root's frame and follow it, should the model be turned
  // after loading (a Y-up model is stood upright).
  const follow = (b) => {
    const w = b.root.isSynchronized() ? b.root.getWorldMatrix() : b.root.computeWorldMatrix(true);
    if (w.updateFlag === b.rootFlag) return;
    b.rootFlag = w.updateFlag;
    b.mesh.freezeWorldMatrix(w.clone());
  };

  const dropAt = (i) => {
    const [b] = batches.splice(i, 1);
    b.mesh.dispose(false, false);
    dirty = true;
  };

  const candidates = () => {
    // A batch whose faces were all disposed (an overlay taken away) goes with them.
    for (let i = batches.length - 1; i >= 0; i--) if (batches[i].members.every((m) => m.isDisposed())) dropAt(i);
    for (const b of batches) {
      let changed = false;
      let any = false;
      for (let k = 0; k < b.members.length; k++) {
        const p = plain(b.members[k], b.material) ? 1 : 0;
        if (p !== b.mask[k]) {
          b.mask[k] = p;
          changed = true;
        }
        any ||= p === 1;
      }
      if (changed) {
        drawRuns(b);
        dirty = true;
      }
      if (any) {
        follow(b);
        // The page's isolate hides every mesh it does not know; the batch decides here.
        b.mesh.isVisible = true;
      }
    }
    if (dirty) {
      dirty = false;
      hidden.clear();
      for (const b of batches) {
        let any = false;
        b.members.forEach((m, k) => {
          if (b.mask[k]) hidden.add(m);
          any ||= b.mask[k] === 1;
        });
        if (!any) hidden.add(b.mesh);
      }
      list.data = scene.meshes.filter((m) => !hidden.has(m));
      list.length = list.data.length;
    }
    return list;
  };
  scene.getActiveMeshCandidates = candidates;


  return {
    /** Merges the model's static meshes under `root` per material; returns how many draws it saves. */
    add(root, meshes) {
      const groups = new Map();
      for (const m of meshes) {
        if (!mergeable(m)) continue;
        const key = groupKey(m);
        if (!groups.has(key)) groups.set(key, []);
        groups.get(key).push(m);
      }
      const rootWorld = root.computeWorldMatrix(true);
      const toLocal = rootWorld.clone().invert();
      let saved = 0;
      for (const members of groups.values()) {
        if (members.length < 2) continue;
        const first = members[0];
        const mesh = new B.Mesh(`narvoBatch:${first.material.name}`, scene);
        mergeVertexData(members, toLocal).applyToMesh(mesh, false);
        const spans = [];
        let v0 = 0;
        let i0 = 0;
        for (const m of members) {
          spans.push({ v0, vn: m.getTotalVertices(), i0, in: m.getTotalIndices() });
          v0 += m.getTotalVertices();
          i0 += m.getTotalIndices();
        }
        mesh.material = first.material;
        mesh.sideOrientation = first.sideOrientation;
        mesh.hasVertexAlpha = first.hasVertexAlpha;
        mesh.renderingGroupId = first.renderingGroupId;
        mesh.layerMask = first.layerMask;
        mesh.receiveShadows = first.receiveShadows;
        mesh.isPickable = false;
        mesh.doNotSerialize = true;
        mesh.metadata = { narvoHelper: true, narvoBatch: true };
        mesh.freezeWorldMatrix(rootWorld.clone());
        // Every face plain: one sub-mesh, as applyToMesh made it; the first frame re-checks.
        const mask = new Uint8Array(members.length).fill(1);
        batches.push({ root, material: first.material, members, spans, mask, mesh, rootFlag: rootWorld.updateFlag });
        saved += members.length - 1;
      }
      dirty = true;
      return saved;
    },
    /** Drops the batches of a root (before the root is disposed). */
    remove(root) {
      for (let i = batches.length - 1; i >= 0; i--) if (batches[i].root === root) dropAt(i);
    },
    /** The merged meshes, for tests and the inspector. */
    meshes: () => batches.map((b) => b.mesh),
    dispose() {
      for (let i = batches.length - 1; i >= 0; i--) dropAt(i);
      scene.onNewMeshAddedObservable.remove(added);
      scene.onMeshRemovedObservable.remove(removed);
      scene.setDefaultCandidateProviders();
    },
  };
}
