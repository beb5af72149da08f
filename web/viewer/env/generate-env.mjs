// Writes studio.env, the viewer's built-in prefiltered environment, from an analytic
// studio sky (soft gradient plus two soft boxes). Run by hand after changing the sky:
//   node web/viewer/env/generate-env.mjs
// The output is committed so that builds need no GPU and no download.
import { writeFileSync } from 'node:fs';
import { deflateSync, crc32 } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CubeMapToSphericalPolynomialTools } from '@babylonjs/core/Misc/HighDynamicRange/cubemapToSphericalPolynomial.js';

const SIZE = 128; // face size of mip 0
const SOURCE = 48; // face size of the radiance the rough mips are convolved from
const LOD_SCALE = 0.8; // Babylon's default lodGenerationScale

// Cube faces in GL order with Babylon's file orientation: dir = n + u * ax + v * ay.
const FACES = [
  { name: 'right', n: [1, 0, 0], ax: [0, 0, -1], ay: [0, -1, 0] },
  { name: 'left', n: [-1, 0, 0], ax: [0, 0, 1], ay: [0, -1, 0] },
  { name: 'up', n: [0, 1, 0], ax: [1, 0, 0], ay: [0, 0, 1] },
  { name: 'down', n: [0, -1, 0], ax: [1, 0, 0], ay: [0, 0, -1] },
  { name: 'front', n: [0, 0, 1], ax: [1, 0, 0], ay: [0, -1, 0] },
  { name: 'back', n: [0, 0, -1], ax: [-1, 0, 0], ay: [0, -1, 0] },
];

const norm = (v) => {
  const l = Math.hypot(v[0], v[1], v[2]);
  return [v[0] / l, v[1] / l, v[2] / l];
};
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const mix = (a, b, t) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
const smooth = (e0, e1, x) => {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
};

// Y is up in cube space; the viewer rotates the texture for Z-up scenes.
const ZENITH = [0.82, 0.88, 0.96];
const HORIZON = [0.5, 0.54, 0.6];
const FLOOR = [0.09, 0.095, 0.105];
const BOXES = [
  { dir: norm([0.55, 0.75, 0.45]), cos: Math.cos(0.32), soft: 0.06, color: [5.2, 5.0, 4.7] },
  { dir: norm([-0.75, 0.35, -0.5]), cos: Math.cos(0.22), soft: 0.05, color: [2.2, 2.4, 2.7] },
  { dir: norm([-0.2, 0.95, 0.25]), cos: Math.cos(0.4), soft: 0.1, color: [1.4, 1.4, 1.45] },
];

function sky(d) {
  const y = d[1];
  let c = y >= 0 ? mix(HORIZON, ZENITH, Math.pow(y, 0.6)) : mix(HORIZON, FLOOR, smooth(0, 0.25, -y));
  for (const b of BOXES) {
    const w = smooth(b.cos - b.soft * (1 - b.cos + 0.02), b.cos, dot(d, b.dir));
    if (w > 0) c = mix(c, b.color, w);
  }
  return c;
}

function texelDir(face, size, x, y) {
  const u = ((x + 0.5) / size) * 2 - 1;
  const v = ((y + 0.5) / size) * 2 - 1;
  return norm([0, 1, 2].map((i) => face.n[i] + u * face.ax[i] + v * face.ay[i]));
}

function texelSolidAngle(size, x, y) {
  const area = (a, b) => Math.atan2(a * b, Math.sqrt(a * a + b * b + 1));
  const x0 = (x / size) * 2 - 1, x1 = ((x + 1) / size) * 2 - 1;
  const y0 = (y / size) * 2 - 1, y1 = ((y + 1) / size) * 2 - 1;
  return area(x0, y0) - area(x0, y1) - area(x1, y0) + area(x1, y1);
}

// Mip 0 is the sky itself, 2x2 supersampled so the soft-box edges stay smooth.
function sampleFace(face, size) {
  const out = new Float32Array(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let c = [0, 0, 0];
      for (const [ox, oy] of [[-0.25, -0.25], [0.25, -0.25], [-0.25, 0.25], [0.25, 0.25]]) {
        const s = sky(texelDir(face, size, x + ox, y + oy));
        c = [c[0] + s[0] / 4, c[1] + s[1] / 4, c[2] + s[2] / 4];
      }
      out.set([c[0], c[1], c[2], 1], (y * size + x) * 4);
    }
  }
  return out;
}

// Source radiance for convolution: direction, colour and solid angle per texel.
const source = [];
for (const face of FACES) {
  const data = sampleFace(face, SOURCE);
  for (let y = 0; y < SOURCE; y++) {
    for (let x = 0; x < SOURCE; x++) {
      const i = (y * SOURCE + x) * 4;
      source.push({ d: texelDir(face, SOURCE, x, y), c: [data[i], data[i + 1], data[i + 2]], w: texelSolidAngle(SOURCE, x, y) });
    }
  }
}

// GGX-weighted average around n (view = normal), the split-sum prefilter.
function prefiltered(n, alpha) {
  const a2 = alpha * alpha;
  let r = 0, g = 0, b = 0, sum = 0;
  for (const s of source) {
    const nl = dot(n, s.d);
    if (nl <= 0) continue;
    const nh = Math.sqrt((1 + nl) / 2); // half vector between n and l when v = n
    const den = nh * nh * (a2 - 1) + 1;
    const w = (a2 / (den * den)) * nl * s.w;
    r += s.c[0] * w; g += s.c[1] * w; b += s.c[2] * w; sum += w;
  }
  return [r / sum, g / sum, b / sum];
}

// RGBD in an 8-bit PNG, the encoding Babylon's .env loader decodes.
function rgbd(c) {
  const m = Math.max(c[0], c[1], c[2], 1e-6);
  const d = Math.min(1, Math.max(0, Math.floor(Math.max(255 / m, 1)) / 255));
  const g = (x) => Math.round(255 * Math.min(1, Math.max(0, Math.pow(x * d, 1 / 2.2))));
  return [g(c[0]), g(c[1]), g(c[2]), Math.round(d * 255)];
}

function png(size, rgba8) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td) >>> 0);
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    raw.set(rgba8.subarray(y * size * 4, (y + 1) * size * 4), y * (size * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const levels = Math.log2(SIZE);
const images = [];
for (let m = 0; m <= levels; m++) {
  const size = SIZE >> m;
  const alpha = Math.min(1, Math.pow(2, m / LOD_SCALE) / SIZE);
  for (const face of FACES) {
    const px = new Uint8Array(size * size * 4);
    // Lobes narrower than a source texel gain nothing from convolution.
    const base = alpha < 0.05 ? sampleFace(face, size) : null;
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const i = (y * size + x) * 4;
        const c = base ? [base[i], base[i + 1], base[i + 2]] : prefiltered(texelDir(face, size, x, y), alpha);
        px.set(rgbd(c), i);
      }
    }
    images.push(png(size, px));
  }
  process.stderr.write(`mip ${m} (${size}px, alpha ${alpha.toFixed(3)})\n`);
}

const cube = { size: 32, format: 5, type: 1, gammaSpace: false };
for (const face of FACES) cube[face.name] = sampleFace(face, 32);
const p = CubeMapToSphericalPolynomialTools.ConvertCubeMapToSphericalPolynomial(cube);
const v3 = (v) => [v.x, v.y, v.z];

let position = 0;
const manifest = {
  version: 2,
  width: SIZE,
  imageType: 'image/png',
  irradiance: { x: v3(p.x), y: v3(p.y), z: v3(p.z), xx: v3(p.xx), yy: v3(p.yy), zz: v3(p.zz), yz: v3(p.yz), zx: v3(p.zx), xy: v3(p.xy) },
  specular: {
    mipmaps: images.map((img) => {
      const entry = { length: img.length, position };
      position += img.length;
      return entry;
    }),
    lodGenerationScale: LOD_SCALE,
  },
};
const out = Buffer.concat([
  Buffer.from([0x86, 0x16, 0x87, 0x96, 0xf6, 0xd6, 0x96, 0x36]),
  Buffer.from(JSON.stringify(manifest), 'ascii'),
  Buffer.from([0]),
  ...images,
]);
const file = join(dirname(fileURLToPath(import.meta.url)), 'studio.env');
writeFileSync(file, out);
process.stderr.write(`wrote ${file} (${out.length} bytes)\n`);
