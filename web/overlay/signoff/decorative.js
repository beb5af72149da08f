// Products the bake moves under "pinforge_decorative": logos, brand marks, cosmetic reliefs.
// Names that look decorative are flagged whenever the tree is rebuilt; a name the user
// unflagged stays unflagged.
import { state } from '../state.js';
import { recomputeAllStatuses } from '../pane.js';
import { isAutoDecorativeName } from './gates.js';
import { listComponents, setContextMenuItems } from '../host.js';

const userCleared = new Set();

export const isDecorative = (name) => state.decorativeProductNames.includes(name);

export function setDecorative(name, on) {
  if (typeof name !== 'string' || !name) return { error: 'a product name is needed' };
  const list = state.decorativeProductNames;
  const at = list.indexOf(name);
  if (on && at < 0) list.push(name);
  if (!on && at >= 0) list.splice(at, 1);
  if (on) userCleared.delete(name);
  else userCleared.add(name);
  recomputeAllStatuses();
  return { ok: true, name, decorative: !!on, names: [...list] };
}

// Model rows only: overlay rows ("Laser etch …") and the synthetic group rows have ids below 0.
export function autoFlagDecorativeFromTree() {
  const rows = listComponents();
  const added = [];
  for (const r of Array.isArray(rows) ? rows : []) {
    const name = r && r.name;
    if (!(Number(r.id) >= 0) || !isAutoDecorativeName(name) || isDecorative(name) || userCleared.has(name)) continue;
    state.decorativeProductNames.push(name);
    added.push(name);
  }
  if (added.length) recomputeAllStatuses();
  return added;
}

const FLAGGED_TIP = 'Currently flagged decorative — will be reparented under pinforge_decorative on sign-off (default OFF in downstream tools). Click to unflag.';
const unflaggedTip = (name) => `Mark "${name}" as decorative geometry. On sign-off the bake reparents it under pinforge_decorative: still visible here, but off by default in the maker's downstream tools. Meant for vendor logos, lens cosmetics and embossed marks. The geometry is moved, never deleted.`;

export function registerCtxExtras() {
  const item = {
    id: 'pinforge-decorative',
    visibleFor: (e) => !!e && !e.isOverlay && !e.isMaterialGroup && !!e.name,
    label: (e) => (isDecorative(e.name) ? 'Unflag decorative — keep on canonical bake' : 'Move to decorative branch on bake'),
    tooltip: (e) => (isDecorative(e.name) ? FLAGGED_TIP : unflaggedTip(e.name)),
    onClick: (e) => setDecorative(e.name, !isDecorative(e.name)),
  };
  return setContextMenuItems('pinforge-', [item]);
}
