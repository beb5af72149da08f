// Top-view screenshots of footprint/model pairs in the real page, driven through the CLI:
// each pair is laid out as a chip, opened with `view-library`, its KiCad footprint layer turned
// on with `set-overlay`, the dark body hidden so that the pads under it show, and shot with
// `screenshot` at 1400 × 900 and 1280 × 720 into tests/output/.
// Usage: PINFORGE_BIN=build/narvo-pinforge node scripts/kicad-pair-shots.mjs DIR...
//        (each DIR holds <stem>.step and <stem>.kicad_mod, as the library check lays them out)
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { launchBrowser } from '../tests/e2e/support/browser.mjs';
import { repoRoot } from '../tests/e2e/support/dev-server.mjs';
import { serveInBrowser } from '../tests/e2e/support/real-server.mjs';

const outDir = join(repoRoot, 'tests/output');
mkdirSync(outDir, { recursive: true });
const TOP_VIEW = 'narvoStep.frame(); const c = narvoStep.getScene().activeCamera; c.alpha = Math.PI / 2; c.beta = 0.0001;';
const chips = process.argv.slice(2); // dirs holding <stem>.step + <stem>.kicad_mod
const work = mkdtempSync(join(tmpdir(), 'pf-shots-'));
const browser = await launchBrowser();
for (const src of chips) {
  const stem = src.split('/').pop();
  const dir = join(work, stem);
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(src, stem + '.step'), join(dir, stem + '.step'));
  copyFileSync(join(src, stem + '.kicad_mod'), join(dir, stem + '.kicad_mod'));
  writeFileSync(join(dir, 'info.json'), JSON.stringify({ mpn: stem }));
  const s = await serveInBrowser(browser, ['view-library', dir], { cacheDir: join(work, 'cache') });
  try {
    const over = await s.evalJson(`return narvoPinforge.pinsOverPads('kicad')`);
    console.log(`${stem}: ${over.matched}/${over.pads} pads over contacts, pad 1 under pin 1: ${over.pad1UnderPin1}`);
    const layer = await s.cli('set-overlay', 'kicad', 'on');
    if (layer.code !== 0) console.log(`${stem}: set-overlay failed: ${layer.stderr}`);
    // The dark body hidden, so the pads under it show beside the pins.
    const seen = await s.evalJson(`${TOP_VIEW}
      const root = narvoStep.getScene().getNodeByName('__root__');
      let n = 0;
      for (const m of narvoStep.getScene().meshes) {
        if (!root || !m.isDescendantOf(root)) continue;
        const c = m.material && (m.material.albedoColor || m.material.diffuseColor);
        // Hide the dark body; keep the light metal of leads, balls and terminals.
        if (c && 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b < 0.3) { m.isVisible = false; n++; }
      }
      await narvoStep.getScene().whenReadyAsync(); return n`);
    console.log(`${stem}: ${seen} body meshes hidden`);
    for (const [w, h] of [[1400, 900], [1280, 720]]) {
      const out = join(outDir, `kicad-top-${stem}-${w}x${h}.png`);
      const shot = await s.cli('screenshot', '--out', out, '--width', String(w), '--height', String(h));
      console.log(shot.code === 0 ? out : `${out}: ${shot.stderr}`);
    }
  } finally { await s.close(); }
}
await browser.close();
rmSync(work, { recursive: true, force: true });
