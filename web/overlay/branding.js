// The viewer shell becomes "Pinforge": title, header names, logo, favicon and links.

const BALLS = [8, 12, 16].flatMap((cy) => [8, 12, 16].map((cx) => `M${cx - 1} ${cy} a1 1 0 1 0 2 0 a1 1 0 1 0 -2 0Z`));
// A chip seen from below: the body with its pin-1 corner chamfered, nine balls as holes.
export const PINFORGE_ICON_PATH = ['M8 5 H18 A1 1 0 0 1 19 6 V18 A1 1 0 0 1 18 19 H6 A1 1 0 0 1 5 18 V8 L8 5 Z', ...BALLS].join(' ');

export function applyBranding() {
  document.title = 'Pinforge';
  for (const sel of ['.app-name', '.popover-title']) {
    const el = document.querySelector(sel);
    if (el) el.textContent = 'Pinforge';
  }
  const logo = document.querySelector('.brand .logo path');
  if (logo && logo.getAttribute('d') !== PINFORGE_ICON_PATH) {
    logo.setAttribute('d', PINFORGE_ICON_PATH);
    logo.setAttribute('fill-rule', 'evenodd');
  }
  const icon = document.querySelector('link[rel="icon"]');
  if (icon) {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="#00b8b1" fill-rule="evenodd"><path d="${PINFORGE_ICON_PATH}"/></svg>`;
    icon.setAttribute('href', 'data:image/svg+xml;utf8,' + encodeURIComponent(svg));
    icon.setAttribute('type', 'image/svg+xml');
  }
  for (const a of document.querySelectorAll('.popover-link')) {
    try {
      const u = new URL(a.getAttribute('href'), location.href);
      u.pathname = u.pathname.replace('/apps/narvo-step', '/apps/narvo-pinforge').replace(/\/narvo-step(?=\/|$)/, '/narvo-pinforge');
      a.setAttribute('href', u.toString());
    } catch {
      /* a link that is not a URL stays */
    }
  }
}
