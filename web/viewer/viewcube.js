// The orientation cube in the top-right corner: its own scene and camera drawn
// over the main view, 26 pickable parts (faces, edges, corners), and the Home,
// Fit All and View Mode buttons beside it.
import * as B from './babylon.js';

const VIEWPORT = { x: 0.85, y: 0.85, w: 0.15, h: 0.15 };
const FACE_COLOR = new B.Color3(0.86, 0.88, 0.91);
const EDGE_COLOR = new B.Color3(0.66, 0.7, 0.75);
const HOVER_COLOR = new B.Color3(0, 0.72, 0.69); // brand teal

// Faces in Z-up terms: outward normal, the text's right and up as seen from outside.
const FACES = [
  { label: 'FRONT', n: [0, -1, 0], r: [1, 0, 0], u: [0, 0, 1] },
  { label: 'BACK', n: [0, 1, 0], r: [-1, 0, 0], u: [0, 0, 1] },
  { label: 'RIGHT', n: [1, 0, 0], r: [0, 1, 0], u: [0, 0, 1] },
  { label: 'LEFT', n: [-1, 0, 0], r: [0, -1, 0], u: [0, 0, 1] },
  { label: 'TOP', n: [0, 0, 1], r: [1, 0, 0], u: [0, 1, 0] },
  { label: 'BOT', n: [0, 0, -1], r: [1, 0, 0], u: [0, -1, 0] },
];

const ICONS = {
  home: '<svg viewBox="0 0 24 24"><path d="M3 11.5 12 4l9 7.5" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/><path d="M5.5 10v9.5h5v-6h3v6h5V10" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/></svg>',
  fit: '<svg viewBox="0 0 24 24"><path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5" fill="none" stroke="currentColor" stroke-width="2"/><rect x="8.5" y="8.5" width="7" height="7" rx="1" fill="currentColor" opacity="0.7"/></svg>',
  mode: '<svg viewBox="0 0 24 24"><path d="M12 3 20 7.5v9L12 21l-8-4.5v-9z" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/><path d="M4 7.5 12 12l8-4.5M12 12v9" fill="none" stroke="currentColor" stroke-width="1.6"/></svg>',
};

function labelTexture(scene, text) {
  const tex = new B.DynamicTexture(`viewCubeLabel_${text}`, { width: 256, height: 256 }, scene, true);
  const ctx = tex.getContext();
  ctx.clearRect(0, 0, 256, 256);
  ctx.fillStyle = '#2a3340';
  ctx.font = `bold ${text.length > 4 ? 58 : 66}px "Familjen Grotesk", "Segoe UI", Arial, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, 128, 132);
  tex.hasAlpha = true;
  tex.update();
  return tex;
}

function quad(name, scene, c, r, u, half, uv = true) {
  const p = (sr, su) => c.add(r.scale(sr * half)).add(u.scale(su * half));
  const corners = [p(-1, -1), p(1, -1), p(1, 1), p(-1, 1)];
  const vd = new B.VertexData();
  vd.positions = corners.flatMap((v) => [v.x, v.y, v.z]);
  vd.indices = [0, 1, 2, 0, 2, 3];
  const n = B.Vector3.Cross(r, u).normalize();
  vd.normals = corners.flatMap(() => [n.x, n.y, n.z]);
  if (uv) vd.uvs = [0, 0, 1, 0, 1, 1, 0, 1];
  const mesh = new B.Mesh(name, scene);
  vd.applyToMesh(mesh);
  return mesh;
}

export function createViewCube({ engine, mainCamera, host, canvas, frame, useRightHanded, actions }) {
  const scene = new B.Scene(engine, { virtual: true });
  scene.useRightHandedSystem = useRightHanded;
  scene.autoClear = false;
  scene.autoClearDepthAndStencil = true;
  scene.detachControl?.();

  const cam = new B.ArcRotateCamera('viewCubeCamera', 0, 0, 10, B.Vector3.Zero(), scene);
  cam.upVector = frame.up.clone();
  cam.mode = B.Camera.ORTHOGRAPHIC_CAMERA;
  cam.viewport = new B.Viewport(VIEWPORT.x, VIEWPORT.y, VIEWPORT.w, VIEWPORT.h);
  cam.minZ = 0.1;
  cam.maxZ = 100;

  const hemi = new B.HemisphericLight('viewCubeLight', frame.v(0.3, -0.5, 1), scene);
  hemi.intensity = 0.95;
  hemi.groundColor = new B.Color3(0.45, 0.47, 0.5);

  const V = (a) => frame.v(a[0], a[1], a[2]);
  const parts = [];
  const material = (name, color) => {
    const m = new B.StandardMaterial(name, scene);
    m.diffuseColor = color.clone();
    m.specularColor = new B.Color3(0.08, 0.08, 0.08);
    m.emissiveColor = color.scale(0.25);
    m.backFaceCulling = false;
    return m;
  };
  const addPart = (mesh, dir, color) => {
    mesh.material = material(`${mesh.name}_mat`, color);
    mesh.metadata = { viewDir: dir, baseColor: color };
    mesh.isPickable = true;
    parts.push(mesh);
  };

  // Faces: a coloured plate with its label just in front of it.
  for (const f of FACES) {
    const n = V(f.n), r = V(f.r), u = V(f.u);
    const plate = quad(`viewCube_${f.label}`, scene, n, r, u, 0.7, false);
    addPart(plate, n, FACE_COLOR);
    const label = quad(`viewCube_${f.label}_label`, scene, n.scale(1.004), r, u, 0.7);
    const lm = new B.StandardMaterial(`viewCube_${f.label}_labelMat`, scene);
    lm.diffuseTexture = labelTexture(scene, f.label);
    lm.useAlphaFromDiffuseTexture = true;
    lm.emissiveColor = new B.Color3(0.3, 0.3, 0.3);
    lm.specularColor = B.Color3.Black();
    lm.backFaceCulling = false;
    label.material = lm;
    label.isPickable = false;
  }
  // Edges: bars filling the bands between faces.
  for (let axis = 0; axis < 3; axis++) {
    const o = [0, 1, 2].filter((i) => i !== axis);
    for (const s1 of [-1, 1]) {
      for (const s2 of [-1, 1]) {
        const d = [0, 0, 0];
        d[o[0]] = s1;
        d[o[1]] = s2;
        const size = [0.3, 0.3, 0.3];
        size[axis] = 1.4;
        const sz = V(size);
        const box = B.MeshBuilder.CreateBox(`viewCubeEdge_${d.join('')}`, { width: Math.abs(sz.x), height: Math.abs(sz.y), depth: Math.abs(sz.z) }, scene);
        box.position = V(d).scale(0.85);
        addPart(box, V(d), EDGE_COLOR);
      }
    }
  }
  // Corners.
  for (const sx of [-1, 1]) for (const sy of [-1, 1]) for (const sz of [-1, 1]) {
    const box = B.MeshBuilder.CreateBox(`viewCubeCorner_${sx}${sy}${sz}`, { size: 0.3 }, scene);
    const d = V([sx, sy, sz]);
    box.position = d.scale(0.85);
    addPart(box, d, EDGE_COLOR);
  }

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

  // --- picking ------------------------------------------------------------------
  let hovered = null;
  const region = () => {
    const r = canvas.getBoundingClientRect();
    return {
      left: r.left + r.width * VIEWPORT.x,
      top: r.top + r.height * (1 - VIEWPORT.y - VIEWPORT.h),
      width: r.width * VIEWPORT.w,
      height: r.height * VIEWPORT.h,
      canvas: r,
    };
  };
  const pickAt = (e) => {
    const g = region();
    if (e.clientX < g.left || e.clientX > g.left + g.width || e.clientY < g.top || e.clientY > g.top + g.height) return { inside: false };
    const pick = scene.pick(e.clientX - g.canvas.left, e.clientY - g.canvas.top, (m) => !!m.metadata?.viewDir, false, cam);
    return { inside: true, mesh: pick?.hit ? pick.pickedMesh : null };
  };
  const setHover = (mesh) => {
    if (hovered === mesh) return;
    if (hovered) {
      hovered.material.diffuseColor = hovered.metadata.baseColor.clone();
      hovered.material.emissiveColor = hovered.metadata.baseColor.scale(0.25);
    }
    hovered = mesh;
    if (mesh) {
      mesh.material.diffuseColor = HOVER_COLOR.clone();
      mesh.material.emissiveColor = HOVER_COLOR.scale(0.45);
    }
    canvas.style.cursor = mesh ? 'pointer' : '';
  };
  const onDown = (e) => {
    if (e.target !== canvas || !enabled) return;
    const p = pickAt(e);
    if (!p.inside) return;
    // Clicks on the cube never reach the main camera.
    e.stopImmediatePropagation();
    e.preventDefault();
    if (p.mesh && e.button === 0) actions.lookFrom(p.mesh.metadata.viewDir);
  };
  const onMove = (e) => {
    if (!enabled || e.buttons) return;
    const p = e.target === canvas ? pickAt(e) : { inside: false };
    setHover(p.inside ? p.mesh : null);
  };
  const onLeave = () => setHover(null);
  host.addEventListener('pointerdown', onDown, true);
  host.addEventListener('pointermove', onMove);
  canvas.addEventListener('pointerleave', onLeave);

  let enabled = true;
  return {
    scene,
    camera: cam,
    render() {
      if (!enabled) return;
      cam.alpha = mainCamera.alpha;
      cam.beta = mainCamera.beta;
      const aspect = engine.getAspectRatio(cam);
      const half = 1.9;
      cam.orthoTop = half;
      cam.orthoBottom = -half;
      cam.orthoLeft = -half * Math.max(1, aspect);
      cam.orthoRight = half * Math.max(1, aspect);
      if (aspect < 1) {
        cam.orthoTop = half / aspect;
        cam.orthoBottom = -half / aspect;
      }
      scene.render();
    },
    setVisible(on) {
      enabled = !!on;
      bar.style.display = on ? '' : 'none';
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
      document.removeEventListener('pointerdown', onDocDown, true);
      document.removeEventListener('keydown', onKey);
      host.removeEventListener('pointerdown', onDown, true);
      host.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerleave', onLeave);
      scene.dispose();
    },
  };
}
