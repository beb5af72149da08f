// Modules the first frame of a model asks for one after another: the glTF loader once the
// model is requested, its extras once the file is parsed, and each shader once its material
// is first drawn. Each would be a round trip after the previous one. Asking for all of them
// while the engine starts lets the browser fetch them side by side instead.
export function prefetchFirstFrameModules() {
  const pending = [
    import('@babylonjs/loaders/glTF/2.0/glTFLoader.pure.js'),
    import('@babylonjs/loaders/glTF/2.0/Extensions/ExtrasAsMetadata.pure.js'),
    import('@babylonjs/loaders/glTF/2.0/pbrMaterialLoadingAdapter.js'),
    import('@babylonjs/core/Meshes/instancedMesh.pure.js'),
    import('@babylonjs/core/Materials/Textures/Loaders/envTextureLoader.js'),
    import('@babylonjs/core/Materials/Textures/textureProcessor.js'),
    import('@babylonjs/core/Shaders/default.vertex.js'),
    import('@babylonjs/core/Shaders/default.fragment.js'),
    import('@babylonjs/core/Shaders/pbr.vertex.js'),
    import('@babylonjs/core/Shaders/pbr.fragment.js'),
    import('@babylonjs/core/Shaders/shadowMap.vertex.js'),
    import('@babylonjs/core/Shaders/shadowMap.fragment.js'),
    import('@babylonjs/core/Shaders/depthBoxBlur.fragment.js'),
    import('@babylonjs/core/Shaders/background.vertex.js'),
    import('@babylonjs/core/Shaders/background.fragment.js'),
    import('@babylonjs/core/Shaders/layer.vertex.js'),
    import('@babylonjs/core/Shaders/layer.fragment.js'),
    import('@babylonjs/core/Shaders/rgbdDecode.fragment.js'),
    import('@babylonjs/core/Shaders/postprocess.vertex.js'),
  ];
  // A failure here shows up again, with its context, where the module is really used.
  for (const p of pending) p.catch(() => {});
}
