// The Babylon inspector, embedded over the canvas. Its module is large, so it is
// imported (from our own bundle) only the first time it is opened.
export const TEACHING_STYLE_ID = '__narvo_kill_teaching_popovers__';

function hideTeachingPopovers() {
  if (document.getElementById(TEACHING_STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = TEACHING_STYLE_ID;
  // First-run onboarding bubbles cover the panes and the model.
  style.textContent = '.fui-TeachingPopoverSurface,[class*="TeachingPopover"]{display:none!important}';
  document.head.appendChild(style);
}

export function createInspector(scene) {
  let mod = null;
  let open = false;
  let busy = Promise.resolve();
  const serial = (fn) => (busy = busy.then(fn, fn));

  const show = () =>
    serial(async () => {
      hideTeachingPopovers();
      if (!mod) {
        mod = await import('@babylonjs/inspector');
        mod.AttachDebugLayer();
      }
      if (!scene.debugLayer.isVisible()) await scene.debugLayer.show({ embedMode: true, overlay: true });
      open = true;
      return true;
    });
  const hide = () =>
    serial(async () => {
      if (mod && scene.debugLayer.isVisible()) scene.debugLayer.hide();
      open = false;
      return false;
    });

  return {
    show,
    hide,
    toggle: () => (open ? hide() : show()),
    isOpen: () => open,
    isLoaded: () => !!mod,
    dispose() {
      if (mod && open) scene.debugLayer.hide();
      open = false;
    },
  };
}
