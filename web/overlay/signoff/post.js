// Posting the sign-off record. The tab, the HUD, the script API and the command line all come
// through signOff(), so they post the same record and obey the same gates.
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

// The command line waits for a bake longer than one page call may take: it starts the
// sign-off, then asks for its outcome until it is there.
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
