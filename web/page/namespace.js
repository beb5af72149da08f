// The viewer publishes the Babylon classes of the first frame at once and the rest of the
// namespace later. Snippets may use any member, so they run only after it is complete.
const VIEWER_MODULE = './viewer/narvo-3d-viewer-babylon9.esm.js';

let complete = null;

export function completeBabylonNamespace() {
  if (!complete) {
    complete = import(VIEWER_MODULE)
      .then((mod) => (typeof mod.completeNamespace === 'function' ? mod.completeNamespace() : null))
      .catch((err) => {
        complete = null; // a later call tries again
        console.warn('Babylon namespace incomplete:', err && err.message ? err.message : String(err));
      });
  }
  return complete;
}
