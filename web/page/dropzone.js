// Drag and drop of a STEP file anywhere on the window: upload, convert on the server, load.
import { page } from './state.js';
import { splash, toast } from './ui.js';
import { setSourceLabel } from './header.js';
import { loadModelUrl } from './model.js';

export const isStepName = (name) => /\.(step|stp)$/i.test(String(name || ''));

export async function uploadStep(file) {
  if (!file) return;
  if (!isStepName(file.name)) {
    toast('Not a .step / .stp file', 'err');
    return;
  }
  try {
    splash(`Converting ${file.name}...`);
    const bytes = await file.arrayBuffer();
    const res = await fetch('api/load', {
      method: 'POST',
      headers: { 'X-Filename': file.name, 'Content-Type': 'application/octet-stream' },
      body: bytes,
    });
    let reply = {};
    try {
      reply = await res.json();
    } catch {
      reply = {};
    }
    if (!res.ok || reply.error) {
      splash(null);
      toast('Load failed: ' + (reply.error || res.statusText || `HTTP ${res.status}`), 'err');
      return;
    }
    setSourceLabel(file.name, 'upload');
    page.materialsCache = Array.isArray(reply.materials) ? reply.materials : [];
    const loaded = await loadModelUrl('model.glb?cb=' + Date.now());
    if (loaded) toast(reply.cache_hit ? `${file.name} (cached)` : `${file.name} converted`, 'ok');
  } catch (err) {
    splash(null);
    toast('Load error: ' + (err && err.message ? err.message : String(err)), 'err');
  }
}

export function wireDropZone() {
  const body = document.body;
  const over = (ev) => {
    ev.preventDefault();
    body.classList.add('dragging');
  };
  window.addEventListener('dragenter', over);
  window.addEventListener('dragover', over);
  window.addEventListener('dragleave', (ev) => {
    // Only leaving the document ends the drag; moving between children fires dragleave too.
    if (!ev.relatedTarget || ev.clientX <= 0 || ev.clientY <= 0 || ev.clientX >= window.innerWidth || ev.clientY >= window.innerHeight) {
      body.classList.remove('dragging');
    }
  });
  window.addEventListener('drop', (ev) => {
    ev.preventDefault();
    body.classList.remove('dragging');
    const file = ev.dataTransfer && ev.dataTransfer.files && ev.dataTransfer.files[0];
    uploadStep(file);
  });
}
