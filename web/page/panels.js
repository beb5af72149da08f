// The canvas margins the page's panels cover, so that the viewer frames the model in the rest:
// the Outline on the left, the validator's column on the right (orientation cube, pane, sign-off
// badge), the toolbar along the top.

// The validator pane's column when the pane is still being built: its width and gap.
const PANE_COLUMN_PX = 380;

function shownRect(el) {
  if (!el || el.hidden) return null;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  const cs = getComputedStyle(el);
  return cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0 ? null : r;
}

/** {left, right, top, bottom} in CSS pixels of `canvas` that the panels cover. */
export function coveredMargins(canvas) {
  const c = canvas.getBoundingClientRect();
  const m = { left: 0, right: 0, top: 0, bottom: 0 };
  const body = document.body;
  if (!body.classList.contains('outline-collapsed')) {
    const r = shownRect(document.getElementById('outlinePanel'));
    if (r) m.left = Math.max(m.left, r.right - c.left);
  } else {
    const r = shownRect(document.getElementById('outlineExpander'));
    if (r) m.left = Math.max(m.left, r.right - c.left);
  }
  const pane = document.getElementById('cs-pane');
  if (pane) {
    if (!body.classList.contains('cs-collapsed')) {
      const r = shownRect(pane);
      if (r && r.left > c.left + c.width / 2) m.right = Math.max(m.right, c.right - r.left);
    }
  } else if (document.querySelector('script[src$="pinforge-overlay.js"]')) {
    m.right = Math.max(m.right, PANE_COLUMN_PX); // the overlay builds its pane shortly
  }
  for (const el of [document.getElementById('cs-signoff-hud'), document.querySelector('.viewer-cube-buttons')]) {
    const r = shownRect(el);
    if (r && r.left > c.left + c.width / 2) m.right = Math.max(m.right, c.right - r.left);
  }
  const bar = shownRect(document.getElementById('toolbar'));
  if (bar) m.top = Math.max(m.top, bar.bottom - c.top);
  return m;
}

/** Hands the viewer the covered margins and recentres its view when a panel opens or closes. */
export function installFreeArea(viewer) {
  if (!viewer.setCoveredMargins) return;
  const canvas = viewer.getEngine?.().getRenderingCanvas();
  if (!canvas) return;
  viewer.setCoveredMargins(() => coveredMargins(canvas));
  let last = document.body.className;
  new MutationObserver(() => {
    if (document.body.className === last) return;
    last = document.body.className;
    viewer.updateFraming();
  }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
}
