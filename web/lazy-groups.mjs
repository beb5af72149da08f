// Fewer, larger chunks for the viewer bundle.
//
// Babylon.js loads its shaders, model loaders and optional parts with import() where they are
// first used. With code splitting every such target is an entry point of its own, and each
// module that the viewer's entry shares with a different set of them lands in a chunk of its
// own: a few hundred files, all fetched and linked before the engine starts.
//
// This plugin sends the dynamic imports of the bundle through a few group modules instead, one
// per kind of target: what the first frame uses, the WebGL shaders, the WebGPU shaders, the other
// model loaders, the rest. The entry then shares modules with a handful of entries, and the
// first frame needs the entry, the "first" group and the few chunks they share.
//
// It works from a first build's metafile, which names every dynamic import and where it
// resolves. Each group module imports its members statically and hands them out by path, so
// `import('x')` becomes `import('narvo-lazy:group').then((g) => g.default['x'])`: the same
// module namespace, fetched with its whole group.
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';

const NAMESPACE = 'narvo-lazy';
const DYNAMIC_IMPORT = /\bimport\(\s*(["'])([^"'\n]+)\1\s*\)/g;

/**
 * `metafile`: the first build's, taken with `absWorkingDir: cwd`. `groupOf(path)` names the
 * group of a target (its path relative to cwd, slash-separated), or null to leave that import
 * as it is (an entry of its own).
 */
export function lazyGroupsPlugin({ metafile, cwd, groupOf }) {
  const rewrites = new Map(); // absolute importer -> Map(original specifier -> target path)
  const groups = new Map(); // group -> Set(target path)
  for (const [importer, input] of Object.entries(metafile.inputs)) {
    for (const imp of input.imports || []) {
      if (imp.kind !== 'dynamic-import' || imp.external || !imp.original) continue;
      const group = groupOf(imp.path);
      if (!group) continue;
      const abs = resolve(cwd, importer);
      if (!rewrites.has(abs)) rewrites.set(abs, new Map());
      rewrites.get(abs).set(imp.original, imp.path);
      if (!groups.has(group)) groups.set(group, new Set());
      groups.get(group).add(imp.path);
    }
  }
  const groupOfTarget = new Map();
  for (const [group, members] of groups) for (const p of members) groupOfTarget.set(p, group);

  return {
    name: 'narvo-lazy-groups',
    setup(b) {
      b.onResolve({ filter: new RegExp(`^${NAMESPACE}:`) }, (args) => ({ path: args.path.slice(NAMESPACE.length + 1), namespace: NAMESPACE }));
      b.onLoad({ filter: /.*/, namespace: NAMESPACE }, (args) => {
        const members = [...(groups.get(args.path) || [])].sort();
        const lines = members.map((p, i) => `import * as m${i} from ${JSON.stringify(resolve(cwd, p))};`);
        lines.push(`export default {${members.map((p, i) => `${JSON.stringify(p)}: m${i}`).join(', ')}};`);
        return { contents: lines.join('\n'), resolveDir: cwd, loader: 'js' };
      });
      b.onLoad({ filter: /\.m?js$/ }, async (args) => {
        const map = rewrites.get(args.path);
        if (!map) return undefined;
        const text = await readFile(args.path, 'utf8');
        const contents = text.replace(DYNAMIC_IMPORT, (whole, _q, spec) => {
          const target = map.get(spec);
          if (!target) return whole;
          return `import(${JSON.stringify(`${NAMESPACE}:${groupOfTarget.get(target)}`)}).then((g) => g.default[${JSON.stringify(target)}])`;
        });
        return { contents, loader: 'js' };
      });
    },
  };
}
