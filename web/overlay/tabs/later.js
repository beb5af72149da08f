// Tabs and members whose tools have not landed yet answer plainly instead of failing.
import { renderers, refreshStatusPills } from '../pane.js';
import { esc } from '../util.js';

export const later = (name) => ({ error: `${name} is not available yet` });

const COMING = {
  pin1: 'Placing the pin-1 indicator',
  signoff: 'The sign-off gates',
};

for (const [id, what] of Object.entries(COMING)) {
  renderers[id] = (body) => {
    refreshStatusPills();
    body.innerHTML = `<div class="cs-empty">Not available in this build yet: ${esc(what)}.</div>`;
  };
}
