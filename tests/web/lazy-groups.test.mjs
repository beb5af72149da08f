// The build step that sends a bundle's dynamic imports through group modules: every target of a
// group lands in one chunk with the others, each import still yields its own module, a shared
// module stays one instance, and an import left out of the groups stays an entry of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { pathToFileURL } from 'node:url';
import { lazyGroupsPlugin } from '../../web/lazy-groups.mjs';

const { build } = createRequire(new URL('../../web/package.json', import.meta.url))('esbuild');

const FILES = {
  'entry.js': `import { shared } from './shared.js';
    export const load = () => Promise.all([import('./a.js'), import("./b.js"), import('./own.js')]);
    export { shared };`,
  'shared.js': 'export const shared = { n: 0 };',
  'a.js': `import { shared } from './shared.js'; shared.n++; export const name = 'a'; export { shared };`,
  'b.js': `export const name = 'b'; export const later = () => import('./c.js');`,
  'c.js': `export const name = 'c';`,
  'own.js': `export const name = 'own';`,
};

test('dynamic imports through group modules: one chunk per group, the same modules as before', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'pf-lazy-'));
  try {
    for (const [f, text] of Object.entries(FILES)) writeFileSync(join(dir, f), text);
    const options = { entryPoints: ['entry.js'], bundle: true, format: 'esm', splitting: true, outdir: join(dir, 'out'), absWorkingDir: dir, logLevel: 'silent', chunkNames: 'chunk-[hash]' };
    const scan = await build({ ...options, write: false, metafile: true });
    const groupOf = (p) => (p === 'own.js' ? null : 'lazy');
    await build({ ...options, plugins: [lazyGroupsPlugin({ metafile: scan.metafile, cwd: dir, groupOf })] });

    const out = readdirSync(join(dir, 'out'));
    const withName = (n) => out.filter((f) => readFileSync(join(dir, 'out', f), 'utf8').includes(`"${n}"`));
    assert.equal(withName('a').length, 1);
    assert.deepEqual(withName('b'), withName('a'), 'a and b share their group chunk');
    assert.deepEqual(withName('c'), withName('a'), 'a nested dynamic import joins the group');
    assert.notDeepEqual(withName('own'), withName('a'), 'an import outside the groups keeps its own chunk');

    const mod = await import(pathToFileURL(join(dir, 'out/entry.js')).href);
    const [a, b, own] = await mod.load();
    assert.deepEqual([a.name, b.name, own.name], ['a', 'b', 'own']);
    assert.equal((await b.later()).name, 'c');
    assert.equal(a.shared, mod.shared, 'the shared module is one instance');
    assert.equal(mod.shared.n, 1);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
