// The server's verdicts on the chip on screen (GET /api/checks), which `detect` gives too:
// the tabs and their pills only draw them. Asked again whenever what the page adds to them
// changes: its rescale, pin 1, the decorative names, a body size read from the package text,
// and the choices it mirrors to the server.
import { state } from './state.js';
import { fetchJsonOrNull } from './util.js';
import { mirrorChoices } from './signoff/choices.js';

export function checksQuery(st = state) {
  const q = new URLSearchParams();
  const m = st.measurements;
  if (m && Number.isFinite(m.applied_scale)) q.set('scale', String(m.applied_scale));
  if (st.userPin1Corner) q.set('pin1', st.userPin1Corner);
  const names = [...(st.decorativeProductNames || [])];
  if (names.length) q.set('decorative', names.join('|'));
  const guessed = st.specDerived && st.specDerived.body_dims_mm;
  if (Array.isArray(guessed) && guessed.length === 3) q.set('body_dims', guessed.join(','));
  return q.toString();
}

// A new model or new sources make every answer void; a changed input only makes it stale.
let generation = 0;
let mirrored = 0; // choices posted to the server so far: each makes the gates stale
let last = { key: null, answer: null, pending: null };
let latest = null; // the newest answer of this generation, whatever its inputs

export function forgetChecks() {
  generation += 1;
  last = { key: null, answer: null, pending: null };
  latest = null;
}

const keyNow = () => `${generation}.${mirrored}?${checksQuery()}`;

export function noteChoicesMirrored() {
  mirrored += 1;
}

// The answer for the page's inputs as they are now, or null until it arrives.
export function currentChecks() {
  return last.key === keyNow() ? last.answer : null;
}

// What a tab draws: the answer for the inputs as they are, else the newest one while that is
// on its way, so a tab does not blank on every click.
export function latestChecks() {
  return currentChecks() || latest;
}

// The answer for the page's inputs, fetched unless it is already here; null when the server
// could not answer.
export function fetchChecks() {
  const key = keyNow();
  if (last.key === key && last.answer) return Promise.resolve(last.answer);
  if (last.key === key && last.pending) return last.pending;
  const query = key.slice(key.indexOf('?') + 1);
  const pending = fetchJsonOrNull('api/checks' + (query ? '?' + query : '')).then((answer) => {
    if (last.key === key) {
      last.answer = answer && typeof answer === 'object' ? answer : null;
      last.pending = null;
      if (last.answer) latest = last.answer;
    }
    return answer;
  });
  last = { key, answer: null, pending };
  return pending;
}

// A tab that draws the answer renders again once the answer for the current inputs is here,
// if it is still the open one; with no answer at all yet it says so. True while it has none.
export function waitForChecks(body, tabId, render) {
  if (currentChecks()) return false;
  const stale = latest;
  if (!stale) body.innerHTML = '<div class="cs-empty">Asking the server for its checks…</div>';
  fetchChecks().then((answer) => {
    if (!answer && stale) return;
    if (state.activeTab !== tabId) return;
    if (answer) {
      render(body);
      return;
    }
    body.innerHTML = `<div class="cs-section"><div class="cs-empty">The server did not answer with its checks.</div>
      <div class="cs-actions"><button type="button" class="cs-btn cs-btn-secondary" data-checks-retry>Retry</button></div></div>`;
    body.querySelector('[data-checks-retry]').addEventListener('click', () => render(body));
  });
  return !stale;
}

export const findCheck = (answer, id) => (answer && Array.isArray(answer.checks) ? answer.checks.find((c) => c.id === id) : null) || null;

// For a tab that draws the answer beside its own content: asks for the current answer when
// it is not here and draws the tab again once it arrives, if the tab is still open.
export function refreshWhenStale(tabId, render) {
  if (currentChecks()) return;
  fetchChecks().then((answer) => {
    if (answer && state.activeTab === tabId) render();
  });
}

// The server's gates become the tabs' pills (the Sign-off tab's follows from them); true when
// one changed.
export function applyGates(answer, st = state) {
  let changed = false;
  for (const g of (answer && Array.isArray(answer.gates) ? answer.gates : [])) {
    if (typeof g.pill !== 'string' || st.status[g.id] === g.pill) continue;
    st.status[g.id] = g.pill;
    changed = true;
  }
  return changed;
}

// Mirrors the page's choices, asks for the verdict on them and shows its gates: every status
// change ends here. `onChange` redraws the pills when a gate moved. An answer that a later
// change made stale is not shown: the later one is on its way.
export async function syncGates(onChange) {
  await mirrorChoices();
  const answer = await fetchChecks();
  if (answer && answer === currentChecks() && applyGates(answer) && onChange) onChange();
  return answer;
}
