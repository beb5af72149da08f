// Pollers that make the page the far end of the server's evaluation bridge.
import { getJson, settlePosts } from './net.js';
import { completeBabylonNamespace } from './namespace.js';

const EVAL_FIRST_MS = 250;
const EVAL_NEXT_MS = 200;
const COMMAND_MS = 1000;

const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

// Runs one snippet as the body of an async function, so `await` and `return` work at top level.
export async function runSnippet(code) {
  try {
    const fn = new AsyncFunction(code);
    return await fn();
  } catch (err) {
    return { error: err && err.message ? err.message : String(err) };
  }
}

// The server keeps handing out the oldest unfinished job until a result arrives, so a result
// that cannot be serialised must still be answered, or the snippet would run again forever.
export function encodeResult(value) {
  if (value === undefined) return '';
  try {
    const text = JSON.stringify(value);
    return text === undefined ? '' : text;
  } catch (err) {
    return JSON.stringify({ error: 'result is not JSON-serialisable: ' + (err && err.message ? err.message : String(err)) });
  }
}

// The server gives a taken job this long before it answers for it; a snippet that never
// settles must not hold the poller either, or no later job would ever run.
export const SNIPPET_DEADLINE_MS = 60000;

export function withDeadline(promise, ms) {
  let timer;
  const late = new Promise((ok) => {
    timer = setTimeout(() => ok({ error: 'timed out in the page' }), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function pollEvalOnce() {
  const reply = await getJson('eval/pending');
  const job = reply && reply.job;
  if (!job || job.id == null) return;
  await completeBabylonNamespace();
  const result = await withDeadline(runSnippet(String(job.code ?? '')), SNIPPET_DEADLINE_MS);
  await settlePosts();
  await fetch(`eval/${encodeURIComponent(job.id)}/result`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: encodeResult(result),
  });
}

async function pollCommandOnce() {
  const res = await fetch('api/poll-command', { cache: 'no-store' });
  await res.json(); // no page action depends on commands yet
}

// Self-rescheduling: the next poll is planned only after this one finished, so polls never overlap.
function loop(once, firstMs, nextMs) {
  const tick = async () => {
    try {
      await once();
    } catch {
      /* server down or a bad reply: try again on schedule */
    }
    setTimeout(tick, nextMs);
  };
  setTimeout(tick, firstMs);
}

export function startPollers() {
  loop(pollEvalOnce, EVAL_FIRST_MS, EVAL_NEXT_MS);
  loop(pollCommandOnce, COMMAND_MS, COMMAND_MS);
}
