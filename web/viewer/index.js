// 3D viewer component on Babylon.js.
export async function init({ container }) {
  const { Engine } = await import('@babylonjs/core/Engines/engine.js');
  const canvas = document.createElement('canvas');
  canvas.style.width = '100%';
  canvas.style.height = '100%';
  container.appendChild(canvas);
  return { canvas, engine: new Engine(canvas, true) };
}
