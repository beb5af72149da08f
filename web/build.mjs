// Builds the browser assets that the executable carries:
//   <out>/index.html         page shell with its scripts inlined
//   <out>/narvo.css, favicon.svg, earcut.min.js, pinforge-overlay.js
//   <out>/viewer/            3D viewer ES module, its code-split chunks and style.css
// Usage: node build.mjs <outdir> [--dev]
import { build } from 'esbuild';
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, rmSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'dist'));
const dev = process.argv.includes('--dev');

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, 'viewer'), { recursive: true });

const common = { bundle: true, minify: !dev, legalComments: 'none', logLevel: 'warning', target: 'es2022' };

// Viewer component: ESM with code splitting so the first frame only fetches what it needs.
await build({
  ...common,
  entryPoints: { 'narvo-3d-viewer-babylon9.esm': join(here, 'viewer/index.js') },
  outdir: join(out, 'viewer'),
  format: 'esm',
  splitting: true,
  chunkNames: 'chunk-[hash]',
  loader: { '.env': 'binary', '.png': 'binary' },
});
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
