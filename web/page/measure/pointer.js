// Canvas pointer events for the tools: taps (press and release without dragging, so orbiting
// never commits a pick) and hover moves coalesced to one per frame. Listeners sit on the window
// in the capture phase because the viewer's camera controls stop some events at the canvas host.
import { canvasOf } from './picking.js';

const TAP_PX = 5;

export function watchCanvas({ onMove, onLeave, onTap }) {
  let down = null;
  let pending = null;
  let raf = 0;
  const onCanvas = (ev) => !!canvasOf() && ev.target === canvasOf();

  window.addEventListener('pointerdown', (ev) => {
    down = onCanvas(ev) ? { button: ev.button, id: ev.pointerId, x: ev.clientX, y: ev.clientY } : null;
  }, true);
  window.addEventListener('pointerup', (ev) => {
    const d = down;
    down = null;
    if (!d || d.button !== ev.button || d.id !== ev.pointerId) return;
    if (Math.hypot(ev.clientX - d.x, ev.clientY - d.y) > TAP_PX) return;
    onTap?.(ev);
  }, true);
  window.addEventListener('pointermove', (ev) => {
    if (!onCanvas(ev) || (down && ev.buttons)) return; // no hover work while orbiting or panning
    pending = ev;
    if (raf) return;
    raf = requestAnimationFrame(() => {
      raf = 0;
      const e = pending;
      pending = null;
      if (e) onMove?.(e);
    });
  }, true);
  // The canvas is created by the viewer; attach the leave handler once it exists.
  const attachLeave = () => {
    const c = canvasOf();
    if (!c) return setTimeout(attachLeave, 200);
    c.addEventListener('pointerleave', () => {
      pending = null;
      onLeave?.();
    });
    return null;
  };
  attachLeave();
}
