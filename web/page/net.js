// Server calls. All URLs are relative so the page works behind a proxy path prefix.

// Page-to-server posts never block or report: the server's copy may lag, the page goes on.
// Posts to one path go out one after another, so the server keeps the latest value even when
// a burst of changes (show-all walks every root) would otherwise race on separate connections.
const postChains = new Map();

export function postJson(path, value) {
  let body;
  try {
    body = JSON.stringify(value);
  } catch {
    return; // a value that does not serialise is simply not posted
  }
  const send = () =>
    fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }).then(
      () => {},
      () => {},
    );
  const chain = (postChains.get(path) || Promise.resolve()).then(send);
  postChains.set(path, chain);
  chain.then(() => {
    if (postChains.get(path) === chain) postChains.delete(path);
  });
}

// Resolves once every post made so far has been answered, so a script command's effect has
// reached the server before its result does.
export function settlePosts() {
  return Promise.all([...postChains.values()]);
}

// A 4xx or 5xx answer is an error carrying the server's message, never data.
export async function getJson(path) {
  const res = await fetch(path, { cache: 'no-store' });
  if (!res.ok) {
    let message = `${res.status} ${res.statusText}`.trim();
    try {
      const body = await res.json();
      if (body && typeof body.error === 'string') message = body.error;
    } catch {
      /* the status says enough */
    }
    throw new Error(`GET ${path}: ${message}`);
  }
  return res.json();
}

// Console lines go out one POST each, with keepalive so lines written while unloading still arrive.
export function postConsole(level, text) {
  try {
    fetch('console', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ level, text }),
      keepalive: true,
    }).catch(() => {});
  } catch {
    /* never let forwarding break the caller */
  }
}

function formatArg(a) {
  if (typeof a === 'string') return a;
  // An Error serialises to "{}"; its "Name: message" form says what happened.
  if (a instanceof Error) return String(a);
  try {
    const s = JSON.stringify(a);
    return s === undefined ? String(a) : s;
  } catch {
    return String(a);
  }
}

export function formatConsoleArgs(args) {
  return Array.from(args, formatArg).join(' ');
}

export function installConsoleForwarder() {
  if (window.__narvoConsoleForwarder) return;
  window.__narvoConsoleForwarder = true;
  for (const level of ['log', 'warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      original(...args);
      postConsole(level, formatConsoleArgs(args));
    };
  }
  window.addEventListener('error', (ev) => {
    postConsole('error', `${ev.message} (${ev.filename || '?'}:${ev.lineno || 0})`);
  });
  window.addEventListener('unhandledrejection', (ev) => {
    const r = ev.reason;
    postConsole('error', 'unhandled rejection: ' + (r instanceof Error ? r.message : formatArg(r)));
  });
}
