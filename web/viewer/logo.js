// The loading overlay's logo: a chip on a footprint, drawn for this viewer.
const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<rect x="6" y="6" width="52" height="52" rx="10" fill="#00b8b1" opacity="0.16"/>
<g fill="#e6e8eb">${[20, 28, 36, 44]
  .map((p) => `<rect x="${p - 2}" y="9" width="4" height="9" rx="1"/><rect x="${p - 2}" y="46" width="4" height="9" rx="1"/>` +
    `<rect x="9" y="${p - 2}" width="9" height="4" rx="1"/><rect x="46" y="${p - 2}" width="9" height="4" rx="1"/>`)
  .join('')}</g>
<rect x="16" y="16" width="32" height="32" rx="3" fill="#2a3340" stroke="#00b8b1" stroke-width="2"/>
<circle cx="23" cy="23" r="2.5" fill="#00b8b1"/>
</svg>`;

export const logoDataUrl = 'data:image/svg+xml;base64,' + btoa(svg);
