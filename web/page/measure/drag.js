// Floating HUD panels can be dragged by their head so they never hide the part being measured.
export function makeDraggable(panel, handle) {
  if (!panel || !handle) return;
  let start = null;
  handle.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || ev.target.closest('button')) return;
    const r = panel.getBoundingClientRect();
    const host = panel.offsetParent?.getBoundingClientRect() || { left: 0, top: 0 };
    start = { id: ev.pointerId, dx: ev.clientX - r.left, dy: ev.clientY - r.top, hostLeft: host.left, hostTop: host.top };
    handle.setPointerCapture?.(ev.pointerId);
    ev.preventDefault();
  });
  handle.addEventListener('pointermove', (ev) => {
    if (!start || start.id !== ev.pointerId) return;
    const w = panel.offsetWidth;
    const x = Math.max(0, Math.min(window.innerWidth - w, ev.clientX - start.dx));
    const y = Math.max(0, Math.min(window.innerHeight - 30, ev.clientY - start.dy));
    panel.style.left = x - start.hostLeft + 'px';
    panel.style.top = y - start.hostTop + 'px';
    panel.style.right = 'auto';
  });
  const end = (ev) => {
    if (start && start.id === ev.pointerId) start = null;
  };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
}
