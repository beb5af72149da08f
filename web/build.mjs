// Builds the browser assets that the executable carries:
//   <out>/index.html         page shell with its scripts inlined
//   <out>/narvo.css, favicon.svg, earcut.min.js, pinforge-overlay.js
//   <out>/viewer/            3D viewer ES module, its code-split chunks and style.css
// Usage: node build.mjs <outdir> [--dev]
import { build } from 'esbuild';
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, rmSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { lazyGroupsPlugin } from './lazy-groups.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'dist'));
const dev = process.argv.includes('--dev');

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, 'viewer'), { recursive: true });

// The group of a dynamic import's target (a path relative to web/), or null for an entry of its
// own: the rest of the namespace and the inspector load as they always did.
const FIRST_FRAME = new RegExp(`/(${[
  'loaders/glTF/2.0/glTFLoader.pure.js', 'loaders/glTF/2.0/pbrMaterialLoadingAdapter.js',
  'loaders/glTF/2.0/Extensions/ExtrasAsMetadata.pure.js', 'core/Materials/PBR/pbrMaterial.pure.js',
  'core/Meshes/instancedMesh.pure.js', 'core/Meshes/mesh.vertexData.functions.js',
  'core/Materials/Textures/Loaders/envTextureLoader.js', 'core/Materials/Textures/textureProcessor.js',
  'core/Misc/dds.pure.js',
].map((p) => p.replace(/[.]/g, '[.]')).join('|')})$`);
// The programs of the first frame and of the look after it: materials, shadows, the
// environment's decoding, the scaling pass while moving, the hover outline.
const FIRST_SHADERS = /\/Shaders\/(default|pbr|shadowMap|depthBoxBlur|layer|rgbdDecode|postprocess|pass|background|outline|color|textureProcessor)\.(vertex|fragment)\.js$/;
function lazyGroupOf(path) {
  const p = path.replace(/\\/g, '/');
  const m = p.match(/node_modules\/@babylonjs\/([^/]+)\/(.*)$/);
  if (!m) return null;
  const [, pkg, rest] = m;
  if ((pkg === 'core' && rest === 'index.js') || pkg === 'inspector' || rest.startsWith('dist/')) return null;
  if (FIRST_FRAME.test(p) || FIRST_SHADERS.test(p)) return 'first';
  if (pkg === 'core' && rest.startsWith('ShadersWGSL/')) return 'wgsl';
  if (pkg === 'core' && rest.startsWith('Shaders/')) return 'glsl';
  // glTF extensions load only for a model that uses them.
  if (pkg === 'loaders') return rest.startsWith('glTF/') ? 'gltf' : 'loaders';
  // Babylon's own optional parts, and what only the complete namespace reaches (flow graphs,
  // audio, GUI, the material library).
  if (pkg === 'core' && !/^(FlowGraph|AudioV2)\//.test(rest)) return 'core';
  return 'extras';
}

const common = { bundle: true, minify: !dev, legalComments: 'none', logLevel: 'warning', target: 'es2022' };

// Viewer component: ESM with code splitting so the first frame only fetches what it needs.
// A first pass finds the bundle's dynamic imports; the second sends them through a few group
// modules (see lazy-groups.mjs), so that the first frame fetches a handful of files.
const viewerBuild = {
  ...common,
  entryPoints: { 'narvo-3d-viewer-babylon9.esm': join(here, 'viewer/index.js') },
  outdir: join(out, 'viewer'),
  format: 'esm',
  splitting: true,
  chunkNames: 'chunk-[hash]',
  loader: { '.env': 'binary', '.png': 'binary' },
  absWorkingDir: here,
};
const scan = await build({ ...viewerBuild, write: false, metafile: true, minify: false });
await build({ ...viewerBuild, plugins: [lazyGroupsPlugin({ metafile: scan.metafile, cwd: here, groupOf: lazyGroupOf })] });
const viewerCss = join(here, 'viewer/style.css');
if (existsSync(viewerCss)) copyFileSync(viewerCss, join(out, 'viewer/style.css'));
// Manifold for CSG2, served beside the viewer instead of from a CDN.
mkdirSync(join(out, 'viewer/vendor/manifold'), { recursive: true });
for (const f of ['manifold.js', 'manifold.wasm']) {
  copyFileSync(join(here, 'node_modules/manifold-3d', f), join(out, 'viewer/vendor/manifold', f));
}

// Page scripts are bundled and inlined into the page; the viewer is loaded at run time.
const page = await build({
  ...common,
  entryPoints: [join(here, 'page/main.js')],
  format: 'esm',
  write: false,
  external: ['./viewer/*'],
});
const pageJs = page.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
const html = readFileSync(join(here, 'page/index.html'), 'utf8');
if (!html.includes('<!-- narvo:page-script -->')) throw new Error('page/index.html lacks the page-script marker');
writeFileSync(join(out, 'index.html'), html.replace('<!-- narvo:page-script -->', () => `<script type="module">\n${pageJs}</script>`));
copyFileSync(join(here, 'page/narvo.css'), join(out, 'narvo.css'));
copyFileSync(join(here, 'page/favicon.svg'), join(out, 'favicon.svg'));

// Validator overlay: one classic script.
await build({
  ...common,
  entryPoints: [join(here, 'overlay/main.js')],
  outfile: join(out, 'pinforge-overlay.js'),
  format: 'iife',
});

copyFileSync(join(here, 'node_modules/earcut/dist/earcut.min.js'), join(out, 'earcut.min.js'));
