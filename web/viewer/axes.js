// World axes at the origin and optional axes on every content root. The local
// axes are not parented to the model, so they never show up in its node tree;
// they follow their root's world matrix each frame instead.
import * as B from './babylon.js';

function makeAxes(scene, size) {
  const axes = new B.AxesViewer(scene, size);
  for (const node of [axes.xAxis, axes.yAxis, axes.zAxis]) {
    for (const m of [node, ...node.getChildMeshes(false)]) {
      if (m instanceof B.AbstractMesh) {
        m.isPickable = false;
        m.metadata = { ...(m.metadata || {}), narvoHelper: true };
      }
    }
  }
  return axes;
}

export function createAxes(scene, initialSize) {
  let size = initialSize;
  // Made with the rest of the look: even disabled, their material is one more program that
  // the first frame would wait for.
  let world = null;
  let worldOn = true;
  let held = true;
  let localOn = false;
  const local = new Map(); // root -> AxesViewer

  const setEnabled = (axes, on) => {
    for (const n of [axes.xAxis, axes.yAxis, axes.zAxis]) n.setEnabled(on && !held);
  };

  const follow = scene.onBeforeRenderObservable.add(() => {
    for (const [root, axes] of local) {
      if (root.isDisposed?.()) continue;
      const m = root.computeWorldMatrix(true);
      const o = m.getTranslation();
      const x = B.Vector3.TransformNormal(B.Axis.X, m).normalize();
      const y = B.Vector3.TransformNormal(B.Axis.Y, m).normalize();
      const z = B.Vector3.TransformNormal(B.Axis.Z, m).normalize();
      axes.update(o, x, y, z);
    }
  });

  return {
    setSize(s) {
      size = s;
      if (world) world.scaleLines = s;
      for (const a of local.values()) a.scaleLines = s;
    },
    setWorld(on) {
      worldOn = !!on;
      if (world) setEnabled(world, worldOn);
      return worldOn;
    },
    release() {
      if (!held) return;
      held = false;
      world = makeAxes(scene, size);
      setEnabled(world, worldOn);
      for (const a of local.values()) setEnabled(a, true);
    },
    setLocal(on, roots) {
      localOn = !!on;
      this.sync(roots);
      return localOn;
    },
    /** Keeps one local axes per root while local axes are on. */
    sync(roots) {
      const want = new Set(localOn ? roots.filter((r) => !r.isDisposed?.()) : []);
      for (const [root, axes] of local) {
        if (!want.has(root)) {
          axes.dispose();
          local.delete(root);
        }
      }
      for (const root of want) {
        if (local.has(root)) continue;
        const a = makeAxes(scene, size);
        setEnabled(a, true);
        local.set(root, a);
      }
    },
    state() {
      return { world: worldOn, meshLocal: localOn };
    },
    dispose() {
      scene.onBeforeRenderObservable.remove(follow);
      world?.dispose();
      for (const a of local.values()) a.dispose();
      local.clear();
    },
  };
}
