// The model's faces drawn merged per material (web/viewer/batching.js), on Babylon's null
// engine: the merged geometry lies where the faces lie and faces the same way, and a face that
// stops being plain (hidden, tinted, given another material) brings its batch's own meshes back.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { NullEngine } from '../../web/node_modules/@babylonjs/core/Engines/nullEngine.js';
import * as B from '../../web/viewer/babylon.js';
import { createBatching } from '../../web/viewer/batching.js';

function rig() {
  const scene = new B.Scene(new NullEngine());
  new B.ArcRotateCamera('cam', 0, 1, 10, B.Vector3.Zero(), scene);
  const root = new B.TransformNode('__root__', scene);
  root.position.set(1, 2, 3);
  const gold = new B.StandardMaterial('gold', scene);
  const body = new B.StandardMaterial('body', scene);
  const box = (name, mat, set) => {
    const m = B.MeshBuilder.CreateBox(name, { width: 1, height: 2, depth: 3 }, scene);
    m.parent = root;
    m.material = mat;
    set(m);
    m.computeWorldMatrix(true);
    return m;
  };
  const faces = [
    box('pin1', gold, (m) => m.position.set(5, 0, 0)),
    // Mirrored and turned: its triangles must be turned round to face out once baked.
    box('pin2', gold, (m) => { m.scaling.set(-1, 1, 1); m.rotation.set(0.3, 0.2, 0.1); m.position.set(-5, 0, 0); }),
    box('pin3', gold, (m) => { m.scaling.set(2, 0.5, 1); m.position.set(0, 5, 0); }),
    box('body', body, () => {}),
  ];
  const batching = createBatching(scene);
  return { scene, root, faces, batching, gold, body };
}

const names = (scene) => { const l = scene.getActiveMeshCandidates(); return l.data.slice(0, l.length).map((m) => m.name); };
const v3 = (a, i) => new B.Vector3(a[i * 3], a[i * 3 + 1], a[i * 3 + 2]);

describe('draw batches', () => {
  test('one merged mesh per material with two faces or more, in world place, facing out', () => {
    const { scene, root, faces, batching } = rig();
    assert.equal(batching.add(root, faces), 2);
    const [merged] = batching.meshes();
    assert.equal(batching.meshes().length, 1, 'the lone body face stays as it is');
    assert.equal(merged.material.name, 'gold');
    assert.equal(merged.isPickable, false);
    const pos = merged.getVerticesData('position');
    const nrm = merged.getVerticesData('normal');
    const idx = merged.getIndices();
    const world = merged.computeWorldMatrix(true);
    let v0 = 0;
    let i0 = 0;
    for (const f of faces.slice(0, 3)) {
      const local = f.getVerticesData('position');
      const fw = f.computeWorldMatrix(true);
      const center = f.getBoundingInfo().boundingBox.centerWorld;
      for (let v = 0; v < f.getTotalVertices(); v++) {
        const want = B.Vector3.TransformCoordinates(v3(local, v), fw);
        const got = B.Vector3.TransformCoordinates(v3(pos, v0 + v), world);
        assert.ok(want.subtract(got).length() < 1e-5, `${f.name} vertex ${v}`);
      }
      // A box's faces point away from its centre, by winding and by normal.
      for (let t = i0; t < i0 + f.getTotalIndices(); t += 3) {
        const [a, b, c] = [idx[t], idx[t + 1], idx[t + 2]].map((i) => B.Vector3.TransformCoordinates(v3(pos, i), world));
        const out = B.Vector3.Center(a, c).subtract(center);
        // Babylon's left-handed winding: clockwise seen from outside.
        const wound = B.Vector3.Cross(c.subtract(a), b.subtract(a));
        assert.ok(B.Vector3.Dot(wound, out) > 0, `${f.name} triangle ${(t - i0) / 3} winds inwards`);
        assert.ok(B.Vector3.Dot(v3(nrm, idx[t]), out) > 0, `${f.name} normal ${(t - i0) / 3} points inwards`);
      }
      v0 += f.getTotalVertices();
      i0 += f.getTotalIndices();
    }
  });

  test('a face that stops being plain is drawn on its own, the merged mesh draws the plain runs round it', () => {
    const cases = [
      ['hidden', (m) => { m.isVisible = false; }, (m) => { m.isVisible = true; }],
      ['disabled', (m) => m.setEnabled(false), (m) => m.setEnabled(true)],
      ['hover tint', (m) => { m.renderOverlay = true; }, (m) => { m.renderOverlay = false; }],
      ['faded', (m) => { m.visibility = 0.5; }, (m) => { m.visibility = 1; }],
    ];
    const drawn = (scene) => names(scene).filter((n) => /pin|narvoBatch/.test(n)).sort();
    const runs = (mesh) => mesh.subMeshes.map((s) => [s.indexStart, s.indexCount]);
    for (const [label, change, undo] of cases) {
      const { scene, root, faces, batching } = rig();
      batching.add(root, faces);
      const merged = batching.meshes()[0];
      const whole = runs(merged);
      const n = faces[0].getTotalIndices();
      assert.deepEqual(drawn(scene), [merged.name], label);
      assert.deepEqual(whole, [[0, 3 * n]], label);
      // The middle face: a run on either side of it.
      change(faces[1]);
      assert.deepEqual(drawn(scene), [merged.name, 'pin2'].sort(), label);
      assert.deepEqual(runs(merged), [[0, n], [2 * n, n]], label);
      undo(faces[1]);
      assert.deepEqual(drawn(scene), [merged.name], label);
      assert.deepEqual(runs(merged), whole, label);
      // Every face: the merged mesh is left out.
      for (const f of faces.slice(0, 3)) change(f);
      assert.deepEqual(drawn(scene), ['pin1', 'pin2', 'pin3'], label);
    }
  });

  test('another material on a face, an outside hide of the merged mesh, a turned root, a removed root', () => {
    const { scene, root, faces, batching, body } = rig();
    batching.add(root, faces);
    const [merged] = batching.meshes();
    faces[0].material = body;
    assert.ok(names(scene).includes('pin1'));
    assert.equal(merged.subMeshes.length, 1);
    faces[0].material = merged.material;
    // The page's isolate hides meshes it does not know; with every face plain again it draws.
    merged.isVisible = false;
    scene.getActiveMeshCandidates();
    assert.equal(merged.isVisible, true);
    root.rotation.x = Math.PI / 2;
    scene.getActiveMeshCandidates();
    assert.ok(merged.getWorldMatrix().equalsWithEpsilon(root.computeWorldMatrix(true), 1e-6));
    batching.remove(root);
    assert.equal(batching.meshes().length, 0);
    assert.ok(merged.isDisposed());
    assert.deepEqual(names(scene).filter((n) => /pin/.test(n)).sort(), ['pin1', 'pin2', 'pin3']);
  });
});
