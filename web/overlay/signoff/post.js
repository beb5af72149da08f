// Signing off from the page. The tab, the HUD and the script API come through signOff(); the
// command line posts to the same server route, so all get the same gates and the same record.
import { state } from '../state.js';
import { renderActiveTab } from '../pane.js';
import { postJson } from '../util.js';
import { mirrorChoices } from './choices.js';

// The server evaluates the gates and builds the record from the chip and the choices mirrored
// to it, for this button as for the command line. {error: "blocked", blockers}, else the
// server's reply (its error as {error}). A forced sign-off (debugging) skips the gates.
export async function signOff(opts = {}) {
  const force = !!(opts && opts.force);
  await mirrorChoices(state, { always: true });
  const r = await postJson('api/signoff/run', { force });
  const reply = r.body && typeof r.body === 'object' ? r.body : null;
  if (reply && reply.error === 'blocked') return { error: 'blocked', blockers: reply.blockers || [] };
  if (!r.ok) return { error: (reply && reply.error) || r.error || 'sign-off failed' };
  if (reply && reply.ok) {
    state.signoffResult = reply;
    if (state.activeTab === 'signoff') renderActiveTab();
  }
  return reply || { error: 'the server answered without a record' };
}

// For a script that drives the page through short calls: a bake may take longer than one, so
// it starts the sign-off, then asks for its outcome until it is there.
const runs = new Map();
let nextTicket = 1;

export function beginSignOff(opts = {}) {
  const ticket = nextTicket++;
  const run = { done: false, reply: null };
  runs.set(ticket, run);
  signOff(opts)
    .then((reply) => {
      run.reply = reply;
    })
    .catch((err) => {
      run.reply = { error: err && err.message ? err.message : String(err) };
    })
    .finally(() => {
      run.done = true;
    });
  return { ok: true, started: true, ticket };
}

export function signOffOutcome(ticket) {
  const run = runs.get(Number(ticket));
  if (!run) return { error: `no sign-off ${ticket} in this page` };
  if (!run.done) return { pending: true };
  runs.delete(Number(ticket));
  return run.reply;
}
