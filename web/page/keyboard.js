// Keyboard map of the viewer page.
import { page, hooks } from './state.js';
import { isTypingTarget } from './ui.js';
import { undoVisibility, redoVisibility } from './outline/visibility.js';
import { toggleOutline } from './outline/render.js';
import { toggleBottomLight } from './toolbar.js';

function syncMeasureButton() {
  document.getElementById('tbMeasure')?.classList.toggle('active', !!hooks.isMeasureActive());
}

export function handleKey(ev) {
  if (isTypingTarget(ev.target)) return;
  const mod = ev.ctrlKey || ev.metaKey;
  const key = ev.key;
  if (mod && !ev.altKey) {
    const k = key.toLowerCase();
    if (k === 'z' && !ev.shiftKey) {
      ev.preventDefault();
      undoVisibility();
    } else if (k === 'y' || (k === 'z' && ev.shiftKey)) {
      ev.preventDefault();
      redoVisibility();
    }
    return;
  }
  if (ev.altKey || ev.metaKey || ev.ctrlKey) return;
  switch (key) {
    case 'Escape':
      // Back out step by step: pinned card first, then measure picks, then the tool itself.
      if (hooks.isInspectPinned()) hooks.unpinInspectCard?.();
      else if (hooks.isMeasureActive()) {
        hooks.measureBackOut?.();
        syncMeasureButton();
      }
      break;
    case 'm':
    case 'M':
      if (hooks.toggleMeasure) {
        hooks.toggleMeasure();
        syncMeasureButton();
      }
      break;
    case 'h':
    case 'H':
      page.viewer?.goHome?.();
      break;
    case 'o':
    case 'O':
      toggleOutline();
      break;
    case 'b':
    case 'B':
      toggleBottomLight();
      break;
    default:
  }
}

export function wireKeyboard() {
  window.addEventListener('keydown', handleKey);
}
