// The part of Babylon.js the first frame needs, imported by path. Importing the package root
// instead makes the entry depend on the whole namespace: about 8 MB spread over several hundred
// chunks, all fetched and evaluated before anything is drawn. The rest of the namespace is
// loaded once the model is on screen (see namespace.js).
//
// Babylon marks its side-effect modules as free of side effects, so a bundler drops a bare
// import of them; their register functions are called here instead. Without them the classes
// below exist but the feature named in the comment fails at run time. The layer and shadow
// scene components register themselves from their constructors, the .env loader on first use.
import { RegisterRay } from '@babylonjs/core/Culling/ray.pure.js';
import { RegisterOutlineRenderer } from '@babylonjs/core/Rendering/outlineRenderer.pure.js';
import { RegisterScreenshotTools } from '@babylonjs/core/Misc/screenshotTools.pure.js';

RegisterRay(); // scene.pick, createPickingRay
RegisterOutlineRenderer(); // mesh.renderOverlay (hover tint)
RegisterScreenshotTools(); // Tools.CreateScreenshotUsingRenderTargetAsync

export { Engine } from '@babylonjs/core/Engines/engine.js';
export { Scene } from '@babylonjs/core/scene.js';
export { Camera } from '@babylonjs/core/Cameras/camera.js';
export { ArcRotateCamera } from '@babylonjs/core/Cameras/arcRotateCamera.js';
export { HemisphericLight } from '@babylonjs/core/Lights/hemisphericLight.js';
export { SpotLight } from '@babylonjs/core/Lights/spotLight.js';
export { ShadowGenerator } from '@babylonjs/core/Lights/Shadows/shadowGenerator.js';
export { Texture } from '@babylonjs/core/Materials/Textures/texture.js';
export { CubeTexture } from '@babylonjs/core/Materials/Textures/cubeTexture.js';
export { RawCubeTexture } from '@babylonjs/core/Materials/Textures/rawCubeTexture.js';
export { RenderTargetTexture } from '@babylonjs/core/Materials/Textures/renderTargetTexture.js';
export { DynamicTexture } from '@babylonjs/core/Materials/Textures/dynamicTexture.js';
export { StandardMaterial } from '@babylonjs/core/Materials/standardMaterial.js';
export { PBRMetallicRoughnessMaterial } from '@babylonjs/core/Materials/PBR/pbrMetallicRoughnessMaterial.js';
export { AbstractMesh } from '@babylonjs/core/Meshes/abstractMesh.js';
export { Mesh } from '@babylonjs/core/Meshes/mesh.js';
export { SubMesh } from '@babylonjs/core/Meshes/subMesh.js';
export { TransformNode } from '@babylonjs/core/Meshes/transformNode.js';
export { MeshBuilder } from '@babylonjs/core/Meshes/meshBuilder.js';
export { VertexData } from '@babylonjs/core/Meshes/mesh.vertexData.js';
export { VertexBuffer } from '@babylonjs/core/Buffers/buffer.js';
export { InitializeCSG2Async, IsCSG2Ready, CSG2 } from '@babylonjs/core/Meshes/csg2.js';
export { Vector2, Vector3, Vector4, Matrix, Quaternion } from '@babylonjs/core/Maths/math.vector.js';
export { Color3, Color4 } from '@babylonjs/core/Maths/math.color.js';
export { Axis, Space } from '@babylonjs/core/Maths/math.axis.js';
export { Viewport } from '@babylonjs/core/Maths/math.viewport.js';
export { Layer } from '@babylonjs/core/Layers/layer.js';
export { PassPostProcess } from '@babylonjs/core/PostProcesses/passPostProcess.js';
// Used directly: scene.createDefaultEnvironment lives beside the VR and XR helpers, which
// would bring several hundred kilobytes into the first frame's scripts.
export { EnvironmentHelper } from '@babylonjs/core/Helpers/environmentHelper.js';
export { AxesViewer } from '@babylonjs/core/Debug/axesViewer.js';
export { Tools } from '@babylonjs/core/Misc/tools.js';
export { SceneLoader } from '@babylonjs/core/Loading/sceneLoader.js';
export { EngineStore } from '@babylonjs/core/Engines/engineStore.js';
