// Hover tint: one entry at a time gets a translucent blue render overlay.
import { page } from './state.js';

let tinted = null;

function setOverlay(entry, on) {
  const B = page.BABYLON;
  for (const m of entry.allMeshes || []) {
    if (!m || m.isDisposed?.()) continue;
    m.renderOverlay = on;
    if (on) {
      if (B && B.Color3) m.overlayColor = B.Color3.FromHexString('#64abff');
      m.overlayAlpha = 0.3;
    }
  }
}

export function setHoverHighlight(entry) {
  if (tinted && tinted !== entry) setOverlay(tinted, false);
  tinted = entry || null;
  if (tinted) setOverlay(tinted, true);
}

export function hoveredEntry() {
  return tinted;
}
