// The page's snippet runner: a snippet that never settles gives up its turn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runSnippet, withDeadline } from '../../web/page/pollers.js';

test('a snippet that never settles is answered as timed out, so later snippets run', async () => {
  const cases = [
    ['never settles', 'await new Promise(() => {})', { error: 'timed out in the page' }],
    ['settles in time', 'return 6 * 7', 42],
    ['throws', 'throw new Error("kaput")', { error: 'kaput' }],
  ];
  for (const [label, code, expected] of cases) assert.deepEqual(await withDeadline(runSnippet(code), 50), expected, label);
});
