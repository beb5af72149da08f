// Contact discovery without a browser: the real converted models, then synthetic quad flat
// packs of growing face counts, to show how the time grows. Prints a table; not a test.
// The page's own figure, with reading the meshes, is contacts_ms in page_bench.mjs.
// Usage: node bench/contacts_bench.mjs
import { readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { readGlbFaces, modelFromFaces } from '../tests/web/support/glb-model.mjs';
import { discoverContacts } from '../web/page/contacts/cluster.js';

const RUNS = 7;

function median(fn) {
  const times = [];
  let out;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    out = fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { ms: times[Math.floor(RUNS / 2)], out };
}

// One gull-wing lead as a strip of 16 faces of 5 × 5 vertices, neighbours sharing an edge,
// about what the converter writes for a real lead.
function leadFaces(x0, y0, dirX, dirY) {
  const faces = [];
  const seg = 0.0001;
  for (let j = 0; j < 16; j++) {
    const positions = [];
    for (let u = 0; u <= 4; u++) {
      for (let v = 0; v <= 4; v++) {
        const along = (j + u / 4) * seg;
        positions.push(x0 + dirX * along + (dirY ? (v / 4) * 0.0002 : 0), y0 + dirY * along + (dirX ? (v / 4) * 0.0002 : 0), (v / 4) * 0.0001);
      }
    }
    const min = [Infinity, Infinity, Infinity];
    const max = [-Infinity, -Infinity, -Infinity];
    for (let k = 0; k < positions.length; k += 3) for (let c = 0; c < 3; c++) {
      min[c] = Math.min(min[c], positions[k + c]);
      max[c] = Math.max(max[c], positions[k + c]);
    }
    faces.push({ positions, min, max, type: 'pin', material: 'mat_1' });
  }
  return faces;
}

function syntheticQfp(perSide) {
  const pitch = 0.0005;
  const half = (perSide * pitch) / 2 + 0.0005;
  const faces = [];
  for (let i = 0; i < perSide; i++) {
    const t = -half + 0.0005 + (i + 0.5) * pitch;
    faces.push(...leadFaces(half, t, 1, 0), ...leadFaces(-half, t, -1, 0), ...leadFaces(t, half, 0, 1), ...leadFaces(t, -half, 0, -1));
  }
  const bodyBox = { min: [-half, -half, 0], max: [half, half, 0.0014] };
  return {
    pinFaces: faces, contactFaces: null, hasPins: true, hasContacts: false, hasBody: true, bodyBox,
    meshBoxes: [...faces, bodyBox], marker: { x: -half + 0.0003, y: half - 0.0003, z: 0.0014 }, footprints: null,
  };
}

const rows = [];
const glbDir = resolve('tests/fixtures/glb/kicad');
for (const f of readdirSync(glbDir).filter((n) => n.endsWith('.glb')).sort()) {
  const faces = readGlbFaces(join(glbDir, f));
  const model = modelFromFaces(faces, null);
  const { ms, out } = median(() => discoverContacts(model));
  rows.push({ model: f.replace('.glb', ''), faces: faces.length, contacts: out.clusters.length, ms: ms.toFixed(2) });
}
for (const perSide of [12, 40, 78, 160]) {
  const model = syntheticQfp(perSide);
  const { ms, out } = median(() => discoverContacts(model));
  rows.push({ model: `synthetic QFP, ${perSide * 4} leads`, faces: model.pinFaces.length, contacts: out.clusters.length, ms: ms.toFixed(2) });
}
console.table(rows);
console.log(`median of ${RUNS} runs of the discovery alone (pieces, filters, clustering, numbering)`);
console.log('goals: under 50 ms at LQFP-48 size (768 faces), under 300 ms at 5,000 faces, growing linearly');
