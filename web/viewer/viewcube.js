// The orientation cube in the top-right corner and the Home, Fit All and View Mode buttons
// beside it. The cube is drawn with a 2D canvas over the WebGL one: it costs the GPU
// nothing, and it is redrawn only when the camera turns, the size changes or the hover moves.
import * as B from './babylon.js';
import { cubeFaces, cellOf, CUT } from './cubeparts.js';

const VIEWPORT = { x: 0.85, y: 0.85, w: 0.15, h: 0.15 }; // of the canvas, y from the bottom
const HALF_VIEW = 1.9; // half the shorter side of the corner viewport, in cube units
const FACE_COLOR = new B.Color3(0.86, 0.88, 0.91);
const EDGE_COLOR = new B.Color3(0.66, 0.7, 0.75);
const HOVER_COLOR = new B.Color3(0, 0.72, 0.69); // brand teal
const TEXT_COLOR = new B.Color3(0.165, 0.2, 0.251);
const LIGHT_DIR = [0.3, -0.5, 1]; // Z-up terms
const GROUND = [0.45, 0.47, 0.5];

const ICONS = {
  home: '<svg viewBox="0 0 24 24"><path d="M3 11.5 12 4l9 7.5" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/><path d="M5.5 10v9.5h5v-6h3v6h5V10" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/></svg>',
  fit: '<svg viewBox="0 0 24 24"><path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5" fill="none" stroke="currentColor" stroke-width="2"/><rect x="8.5" y="8.5" width="7" height="7" rx="1" fill="currentColor" opacity="0.7"/></svg>',
  mode: '<svg viewBox="0 0 24 24"><path d="M12 3 20 7.5v9L12 21l-8-4.5v-9z" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/><path d="M4 7.5 12 12l8-4.5M12 12v9" fill="none" stroke="currentColor" stroke-width="1.6"/></svg>',
};

const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const norm = (a) => {
  const l = Math.hypot(a[0], a[1], a[2]) || 1;
  return [a[0] / l, a[1] / l, a[2] / l];
};
const css = (c) => `rgb(${Math.round(Math.min(1, c.r) * 255)}, ${Math.round(Math.min(1, c.g) * 255)}, ${Math.round(Math.min(1, c.b) * 255)})`;
const cellRange = (k) => (k < 0 ? [-1, -CUT] : k > 0 ? [CUT, 1] : [-CUT, CUT]);

export function createViewCube({ mainCamera, host, canvas, frame, actions }) {
  const faces = cubeFaces((x, y, z) => frame.v(x, y, z).asArray());
  const light = norm(frame.v(...LIGHT_DIR).asArray());
  // Babylon's hemispheric light on a standard material, as the cube used to be lit.
  const shade = (n, color, emissive) => {
    const k = 0.5 + 0.5 * dot(n, light);
    const lit = (g, c) => c * 0.95 * (g + (1 - g) * k) + c * emissive;
    return new B.Color3(lit(GROUND[0], color.r), lit(GROUND[1], color.g), lit(GROUND[2], color.b));
  };

  const board = document.createElement('canvas');
  board.className = 'viewer-cube';
  // Pointer events reach the main canvas; the listeners below test the corner region.
  Object.assign(board.style, {
    position: 'absolute', pointerEvents: 'none', zIndex: 3,
    left: `${VIEWPORT.x * 100}%`, top: `${(1 - VIEWPORT.y - VIEWPORT.h) * 100}%`,
    width: `${VIEWPORT.w * 100}%`, height: `${VIEWPORT.h * 100}%`,
  });
  host.appendChild(board);
  const ctx = board.getContext('2d');

  // --- buttons and the view-mode menu ------------------------------------------
  const bar = document.createElement('div');
  bar.className = 'viewer-cube-buttons';
  const button = (key, title, onClick) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'viewer-cube-button';
    b.title = title;
    b.setAttribute('aria-label', title);
    b.dataset.tooltip = title;
    b.innerHTML = ICONS[key];
    b.addEventListener('click', onClick);
    bar.appendChild(b);
    return b;
  };
  let menu = null;
  let menuOpenedAt = 0;
  const closeMenu = () => {
    menu?.remove();
    menu = null;
  };
  const openMenu = (e) => {
    closeMenu();
    const rect = host.getBoundingClientRect();
    menu = document.createElement('div');
    menu.className = 'viewer-view-menu';
    menu.setAttribute('role', 'menu');
    const ortho = actions.getProjectionMode() === 'orthographic';
    for (const [label, isOrtho] of [['Perspective', false], ['Orthographic', true]]) {
      const item = document.createElement('div');
      item.className = 'viewer-view-menu-item' + (isOrtho === ortho ? ' active' : '');
      item.setAttribute('role', 'menuitemradio');
      item.innerHTML = `<span class="viewer-view-menu-check">${isOrtho === ortho ? '✓' : ''}</span><span></span>`;
      item.lastChild.textContent = label;
      item.addEventListener('click', (ev) => {
        ev.stopPropagation();
        actions.setProjectionMode(isOrtho);
        closeMenu();
      });
      menu.appendChild(item);
    }
    host.appendChild(menu);
    // Placed at the click, kept inside the viewer.
    const x = Math.min(e.clientX - rect.left, rect.width - menu.offsetWidth - 4);
    const y = Math.min(e.clientY - rect.top, rect.height - menu.offsetHeight - 4);
    menu.style.left = `${Math.max(4, x)}px`;
    menu.style.top = `${Math.max(4, y)}px`;
    menuOpenedAt = performance.now();
  };
  button('home', 'Home', () => actions.goHome());
  button('fit', 'Fit All', () => actions.frameModel());
  button('mode', 'View Mode', (e) => {
    e.stopPropagation();
    if (menu) closeMenu();
    else openMenu(e);
  });
  host.appendChild(bar);

  const onDocDown = (e) => {
    if (!menu || menu.contains(e.target)) return;
    if (performance.now() - menuOpenedAt > 300) closeMenu();
  };
  const onKey = (e) => {
    if (e.key === 'Escape') closeMenu();
  };
  document.addEventListener('pointerdown', onDocDown, true);
  document.addEventListener('keydown', onKey);

  // --- projection, drawing and picking -------------------------------------------------
  let hovered = null; // key of the part under the pointer
  let drawn = ''; // what the board shows, to skip redrawing an unchanged view
  let view = null;

  // The camera's screen axes and its direction from the target; the cube is seen orthographically.
  const viewOf = (w, h) => {
    const inv = B.Matrix.Invert(mainCamera.getViewMatrix());
    const right = B.Vector3.TransformNormal(new B.Vector3(1, 0, 0), inv).normalize().asArray();
    const upv = B.Vector3.TransformNormal(new B.Vector3(0, 1, 0), inv).normalize().asArray();
    const toEye = norm(mainCamera.position.subtract(mainCamera.target).asArray());
    const scale = Math.min(w, h) / 2 / HALF_VIEW;
    const at = (p) => [w / 2 + scale * dot(p, right), h / 2 - scale * dot(p, upv)];
    return { right, up: upv, toEye, at, w, h };
  };
  const facePoint = (f, a, b) => [0, 1, 2].map((k) => f.n[k] + a * f.r[k] + b * f.u[k]);
  const visibleFaces = (v) => faces.filter((f) => dot(f.n, v.toEye) > 1e-6);
  const quad = (v, f, [a0, a1], [b0, b1]) => [[a0, b0], [a1, b0], [a1, b1], [a0, b1]].map(([a, b]) => v.at(facePoint(f, a, b)));
  const fill = (pts, color) => {
    ctx.beginPath();
    pts.forEach(([x, y], k) => (k ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    ctx.closePath();
    ctx.fillStyle = css(color);
    ctx.fill();
  };

  const draw = () => {
    const rect = board.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(rect.width * dpr)), h = Math.max(1, Math.round(rect.height * dpr));
    const v = viewOf(w, h);
    const key = [w, h, hovered, ...v.right, ...v.up].map((x) => (typeof x === 'number' ? x.toFixed(5) : x)).join();
    view = { ...v, dpr };
    if (key === drawn) return;
    drawn = key;
    if (board.width !== w || board.height !== h) {
      board.width = w;
      board.height = h;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, w, h);
    for (const f of visibleFaces(v)) {
      const hover = (cell) => cell.key === hovered;
      // The whole face in the edge colour, then the middle plate: no seams between cells.
      fill(quad(v, f, [-1, 1], [-1, 1]), shade(f.n, EDGE_COLOR, 0.25));
      for (const cell of f.cells) {
        if (cell.kind === 'face') fill(quad(v, f, cellRange(0), cellRange(0)), hover(cell) ? shade(f.n, HOVER_COLOR, 0.45) : shade(f.n, FACE_COLOR, 0.25));
        else if (hover(cell)) fill(quad(v, f, cellRange(cell.i), cellRange(cell.j)), shade(f.n, HOVER_COLOR, 0.45));
      }
      // The label: text space (x right, y down, 256 × 256 over the middle cell) mapped onto the face.
      const o = v.at(facePoint(f, -CUT, CUT));
      const ex = v.at(facePoint(f, CUT, CUT)), ey = v.at(facePoint(f, -CUT, -CUT));
      ctx.save();
      ctx.setTransform((ex[0] - o[0]) / 256, (ex[1] - o[1]) / 256, (ey[0] - o[0]) / 256, (ey[1] - o[1]) / 256, o[0], o[1]);
      ctx.fillStyle = css(shade(f.n, TEXT_COLOR, 0.25));
      ctx.font = `bold ${f.label.length > 4 ? 58 : 66}px "Familjen Grotesk", "Segoe UI", Arial, sans-serif`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(f.label, 128, 132);
      ctx.restore();
    }
  };

  /** The part at a client position: {inside, part} where part is {key, dir, kind} or null. */
  const partAt = (clientX, clientY) => {
    const r = board.getBoundingClientRect();
    if (!enabled || clientX < r.left || clientX > r.right || clientY < r.top || clientY > r.bottom) return { inside: false, part: null };
    const dpr = window.devicePixelRatio || 1;
    const v = viewOf(r.width * dpr, r.height * dpr);
    const x = (clientX - r.left) * dpr, y = (clientY - r.top) * dpr;
    for (const f of visibleFaces(v)) {
      // Solve at(n + a r + b u) = (x, y) for the face coordinates a, b.
      const o = v.at(f.n), pa = v.at(facePoint(f, 1, 0)), pb = v.at(facePoint(f, 0, 1));
      const ax = pa[0] - o[0], ay = pa[1] - o[1], bx = pb[0] - o[0], by = pb[1] - o[1];
      const det = ax * by - ay * bx;
      if (Math.abs(det) < 1e-9) continue;
      const a = ((x - o[0]) * by - (y - o[1]) * bx) / det;
      const b = (ax * (y - o[1]) - ay * (x - o[0])) / det;
      if (a < -1 || a > 1 || b < -1 || b > 1) continue;
      const cell = f.cells.find((c) => c.i === cellOf(a) && c.j === cellOf(b));
      return { inside: true, part: { key: cell.key, kind: cell.kind, dir: new B.Vector3(...cell.dir), face: f.label } };
    }
    return { inside: true, part: null };
  };

  /** Client position of a face's centre (for scripts and tests). */
  const faceCenter = (label) => {
    const f = faces.find((x) => x.label === label);
    const r = board.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    if (!f) return null;
    const p = viewOf(r.width * dpr, r.height * dpr).at(f.n);
    return { x: r.left + p[0] / dpr, y: r.top + p[1] / dpr };
  };

  const setHover = (key) => {
    if (hovered === key) return;
    hovered = key;
    canvas.style.cursor = key ? 'pointer' : '';
    draw();
  };
  const onDown = (e) => {
    if (e.target !== canvas || !enabled) return;
    const p = partAt(e.clientX, e.clientY);
    if (!p.inside) return;
    // Clicks on the cube never reach the main camera.
    e.stopImmediatePropagation();
    e.preventDefault();
    if (p.part && e.button === 0) actions.lookFrom(p.part.dir);
  };
  const onMove = (e) => {
    if (!enabled || e.buttons) return;
    const p = e.target === canvas ? partAt(e.clientX, e.clientY) : { part: null };
    setHover(p.part ? p.part.key : null);
  };
  const onLeave = () => setHover(null);
  host.addEventListener('pointerdown', onDown, true);
  host.addEventListener('pointermove', onMove);
  canvas.addEventListener('pointerleave', onLeave);

  let enabled = true;
  return {
    canvas: board,
    render() {
      if (enabled) draw();
    },
    partAt,
    faceCenter,
    /** True when a client position lies over the cube's corner of the canvas. */
    contains: (x, y) => partAt(x, y).inside,
    setVisible(on) {
      enabled = !!on;
      bar.style.display = on ? '' : 'none';
      board.style.display = on ? '' : 'none';
      if (!on) {
        setHover(null);
        closeMenu();
      }
    },
    closeMenu,
    get menuOpen() {
      return !!menu;
    },
    dispose() {
      closeMenu();
      bar.remove();
      board.remove();
      document.removeEventListener('pointerdown', onDocDown, true);
      document.removeEventListener('keydown', onKey);
      host.removeEventListener('pointerdown', onDown, true);
      host.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerleave', onLeave);
    },
  };
}
