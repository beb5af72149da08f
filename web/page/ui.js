// Shared UI facilities: tooltips, header popovers, toast and splash.

export const $ = (id) => document.getElementById(id);

export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v == null || v === false) continue;
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k === 'style') node.style.cssText = v;
    else if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children) if (c != null) node.append(c);
  return node;
}

// ── Toast ────────────────────────────────────────────────
let toastTimer = null;
export function toast(message, kind) {
  const t = $('toast');
  if (!t) return;
  t.textContent = message;
  t.className = 'toast open' + (kind === 'ok' || kind === 'err' ? ' ' + kind : '');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove('open'), 3500);
}

// ── Splash ───────────────────────────────────────────────
export function splash(message) {
  const s = $('splash');
  if (!s) return;
  if (message == null) {
    s.classList.add('hidden');
    return;
  }
  $('splashMsg').textContent = message;
  // The spinner only belongs to work in progress ("Loading…"), not to advice or errors.
  s.classList.toggle('busy', /(…|\.\.\.)$/.test(message));
  s.classList.remove('hidden');
}

// ── Tooltips ─────────────────────────────────────────────
// One shared tip element; the innermost [data-tooltip] under the pointer wins.
const TIP_DELAY_MS = 500;
const TIP_GAP = 14;
const TIP_EDGE = 8;

export function setupTooltips() {
  const tip = document.createElement('div');
  tip.id = 'narvo-tooltip';
  tip.setAttribute('role', 'tooltip');
  document.body.appendChild(tip);

  let current = null; // element whose tip is pending or shown
  let timer = null;
  let shown = false;
  let px = 0;
  let py = 0;

  const place = () => {
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    let x = px + TIP_GAP;
    let y = py + TIP_GAP;
    if (x + w > window.innerWidth - TIP_EDGE) x = px - TIP_GAP - w;
    if (y + h > window.innerHeight - TIP_EDGE) y = py - TIP_GAP - h;
    tip.style.left = Math.max(TIP_EDGE, x) + 'px';
    tip.style.top = Math.max(TIP_EDGE, y) + 'px';
  };
  const hide = () => {
    clearTimeout(timer);
    timer = null;
    current = null;
    shown = false;
    tip.classList.remove('open');
  };

  document.addEventListener('pointermove', (ev) => {
    px = ev.clientX;
    py = ev.clientY;
    const target = ev.target instanceof Element ? ev.target.closest('[data-tooltip]') : null;
    const text = target ? target.getAttribute('data-tooltip') : '';
    if (!target || !text) {
      if (current) hide();
      return;
    }
    if (target !== current) {
      hide();
      current = target;
      timer = setTimeout(() => {
        if (current !== target) return;
        tip.textContent = target.getAttribute('data-tooltip') || '';
        if (!tip.textContent) return;
        shown = true;
        place();
        tip.classList.add('open');
      }, TIP_DELAY_MS);
    } else if (shown) {
      place();
    }
  }, { passive: true, capture: true }); // capture: the 3D canvas may stop its pointer events
  document.addEventListener('pointerdown', hide, true);
  document.documentElement.addEventListener('pointerleave', hide);
  window.addEventListener('blur', hide);
}

// ── Header popovers ──────────────────────────────────────
const POPOVER_OPEN_MS = 500;
const POPOVER_CLOSE_MS = 220;

export function setupPopovers() {
  const triggers = document.querySelectorAll('header [data-tooltip-target]');
  const all = [];
  for (const trigger of triggers) {
    const pop = $(trigger.getAttribute('data-tooltip-target'));
    if (!pop) continue;
    all.push({ trigger, pop });
    let openTimer = null;
    let closeTimer = null;
    const open = () => {
      clearTimeout(closeTimer);
      const r = trigger.getBoundingClientRect();
      pop.style.left = Math.max(8, Math.min(r.left, window.innerWidth - pop.offsetWidth - 8)) + 'px';
      pop.classList.add('open');
    };
    const close = () => {
      clearTimeout(openTimer);
      pop.classList.remove('open');
    };
    const scheduleOpen = () => {
      clearTimeout(closeTimer);
      clearTimeout(openTimer);
      openTimer = setTimeout(open, POPOVER_OPEN_MS);
    };
    // Closing waits a little so the pointer can travel from the trigger into the popover.
    const scheduleClose = () => {
      clearTimeout(openTimer);
      clearTimeout(closeTimer);
      closeTimer = setTimeout(close, POPOVER_CLOSE_MS);
    };
    trigger.addEventListener('pointerenter', scheduleOpen);
    trigger.addEventListener('focus', scheduleOpen);
    trigger.addEventListener('pointerleave', scheduleClose);
    trigger.addEventListener('blur', scheduleClose);
    pop.addEventListener('pointerenter', () => clearTimeout(closeTimer));
    pop.addEventListener('pointerleave', scheduleClose);
    trigger.addEventListener('click', () => {
      clearTimeout(openTimer);
      if (pop.classList.contains('open')) close();
      else open();
    });
  }
  document.addEventListener('click', (ev) => {
    for (const { trigger, pop } of all) {
      if (!pop.classList.contains('open')) continue;
      if (trigger.contains(ev.target) || pop.contains(ev.target)) continue;
      pop.classList.remove('open');
    }
  });
}

// True while the user types somewhere, so single-letter shortcuts stay out of the way.
export function isTypingTarget(target) {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}
