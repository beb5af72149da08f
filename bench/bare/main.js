// The reference the page benchmark measures the viewer page against: the least a page
// needs to show a GLB with Babylon.js. Engine, scene, one camera, one light, the glTF
// loader; the model is fetched as the script starts. Built from the same npm packages
// as the viewer. The mark "bare-model-shown" is set the same way as the viewer's
// "narvo-model-shown": at the first completed frame that holds the model.
import { Engine } from '@babylonjs/core/Engines/engine.js';
import { Scene } from '@babylonjs/core/scene.js';
import { ArcRotateCamera } from '@babylonjs/core/Cameras/arcRotateCamera.js';
import { HemisphericLight } from '@babylonjs/core/Lights/hemisphericLight.js';
import { Vector3 } from '@babylonjs/core/Maths/math.vector.js';
import { ImportMeshAsync } from '@babylonjs/core/Loading/sceneLoader.js';
import '@babylonjs/loaders/glTF/index.js';

const glb = fetch('model.glb').then((r) => r.arrayBuffer());
const canvas = document.getElementById('c');
const engine = new Engine(canvas, true, { preserveDrawingBuffer: true, stencil: true });
const scene = new Scene(engine);
const camera = new ArcRotateCamera('camera', Math.PI / 4, Math.PI / 3, 10, Vector3.Zero(), scene);
camera.attachControl(canvas, true);
new HemisphericLight('light', new Vector3(0, 1, 0), scene);
window.bare = { engine, scene, camera };
window.addEventListener('resize', () => engine.resize());

const bytes = new Uint8Array(await glb);
const result = await ImportMeshAsync(bytes, scene, { pluginExtension: '.glb' });
camera.zoomOn(result.meshes.filter((m) => m.getTotalVertices() > 0), true);
camera.minZ = camera.radius / 1000;
engine.runRenderLoop(() => scene.render());
scene.onAfterRenderObservable.addOnce(() => {
  requestAnimationFrame(() => {
    // Reading a pixel waits for the GPU to finish the frame.
    const gl = engine._gl;
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    performance.mark('bare-model-shown');
  });
});
