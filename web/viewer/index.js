// Entry of the 3D viewer bundle. Evaluating it publishes the Babylon namespace and
// the viewer's entry points on window for the page and the overlay script.
import * as Core from '@babylonjs/core';
import { registerBuiltInLoaders } from '@babylonjs/loaders/dynamic.js';
import { manifoldUrl } from './offline.js';
import { init, splitModelUrl } from './viewer.js';
import { rotateYUpToZUp, addLaserEtch } from './etch.js';

// Model loaders are fetched on first use, so the first frame does not wait for them.
registerBuiltInLoaders();

// CSG2 would fetch Manifold from a CDN; default it to the copy in our bundle.
const BABYLON = Object.freeze({
  ...Core,
  InitializeCSG2Async: (options) => Core.InitializeCSG2Async({ manifoldUrl, ...options }),
});

const api = Object.freeze({ init, rotateYUpToZUp, addLaserEtch, BABYLON });
window.Narvo3DViewerBabylon9 = api;
if (!window.BABYLON) window.BABYLON = BABYLON;

export { init, rotateYUpToZUp, addLaserEtch, BABYLON, splitModelUrl };
export default api;
