// The user's choices that no file holds (pin 1 placed, decorative names, the board tab's via
// grid, pour and solder domes). The server builds the sign-off record from them, so they are
// mirrored to it whenever they change: `sign-off` from the command line then records what
// this page's button would.
import { state } from '../state.js';
import { postJson } from '../util.js';
import { fetchChecks, noteChoicesMirrored } from '../checks.js';

export function currentChoices(st = state) {
  return {
    pin1_corner: st.userPin1Corner || null,
    pin1_shape: st.userPin1Shape || 'dimple',
    decorative_product_names: [...(st.decorativeProductNames || [])],
    heatsink: st.heatsinkGrid || null,
    solderjet: st.solderjet ? { droplet_mm: st.solderjet.droplet_mm, total: st.solderjet.total, pruned: st.solderjet.pruned } : null,
    ep_copper_pour: st.epCopperPour ?? null,
    // The Measurements tab's result; until it has run, its gate is not done.
    measurements: st.measurements ?? null,
  };
}

// Cheap to call on every status change: the objects are compared by identity and the names
// by value, and only a change is posted.
let last = null;
export async function mirrorChoices(st = state, { always = false } = {}) {
  const names = (st.decorativeProductNames || []).join('\n');
  const key = [st.userPin1Corner, st.userPin1Shape, names, st.heatsinkGrid, st.solderjet, st.epCopperPour, st.measurements];
  if (!always && last && key.every((v, i) => v === last[i])) return true;
  last = key;
  const r = await postJson('api/choices', currentChoices(st));
  if (!r.ok) last = null; // try again on the next change
  else noteChoicesMirrored();
  return r.ok;
}

// The record the server would write now, built from these choices, without signing off.
export async function signoffRecordPreview() {
  await mirrorChoices(state, { always: true });
  const checks = await fetchChecks();
  return checks ? checks.record ?? null : null;
}
