// A mesh from its own vertex arrays: the one way the overlays build custom geometry.
export function meshFromArrays(B, scene, name, { positions, normals, indices }) {
  const mesh = new B.Mesh(name, scene);
  const vd = new B.VertexData();
  vd.positions = positions;
  vd.normals = normals;
  vd.indices = indices;
  vd.applyToMesh(mesh);
  return mesh;
}
