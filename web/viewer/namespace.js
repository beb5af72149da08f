// The Babylon namespace published as window.BABYLON. It starts with the classes the first
// frame needs and is completed in place from the package root once the model is on screen,
// so the first frame never waits for the few hundred chunks nobody has used yet. Code that
// needs an arbitrary member first awaits completeNamespace().
import * as Eager from './babylon.js';
import { manifoldUrl } from './offline.js';

// CSG2 would fetch Manifold from a CDN; default it to the copy in our bundle.
const withLocalManifold = (init) => (options) => init({ manifoldUrl, ...options });

export const BABYLON = { ...Eager, InitializeCSG2Async: withLocalManifold(Eager.InitializeCSG2Async) };

let completing = null;

/** Loads the rest of the namespace into BABYLON (once); resolves with BABYLON. */
export function completeNamespace() {
  if (!completing) {
    completing = import('@babylonjs/core').then((Core) => {
      for (const [name, value] of Object.entries(Core)) if (!(name in BABYLON)) BABYLON[name] = value;
      return BABYLON;
    });
  }
  return completing;
}
