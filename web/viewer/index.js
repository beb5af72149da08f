// Entry of the 3D viewer bundle. Evaluating it publishes the Babylon namespace and
// the viewer's entry points on window for the page and the overlay script.
import { registerBuiltInLoaders } from '@babylonjs/loaders/dynamic.js';
import { BABYLON, completeNamespace } from './namespace.js';
import { init, splitModelUrl } from './viewer.js';
import { rotateYUpToZUp, addLaserEtch } from './etch.js';

// Model loaders are fetched on first use, so the first frame does not wait for them.
registerBuiltInLoaders();

const api = Object.freeze({ init, rotateYUpToZUp, addLaserEtch, BABYLON });
window.Narvo3DViewerBabylon9 = api;
if (!window.BABYLON) window.BABYLON = BABYLON;

export { init, rotateYUpToZUp, addLaserEtch, BABYLON, splitModelUrl, completeNamespace };
export default api;
