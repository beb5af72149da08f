// Page boot: loads the viewer component and the served model.
const mod = await import('./viewer/narvo-3d-viewer-babylon9.esm.js');
window.narvoViewer = await mod.init({ container: document.getElementById('viewer') });
