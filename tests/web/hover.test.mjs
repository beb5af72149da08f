// The hover card's naming of meshes, the pairing of generated products with their
// annotations, the popover rows and the generation time limit, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { state } from '../../web/overlay/state.js';
import { classifyMesh } from '../../web/overlay/hover/classify.js';
import { buildAnnotations, fetchWithin, pairProducts, productOf } from '../../web/overlay/hover/generated.js';
import { popoverRows } from '../../web/overlay/hover/popover.js';

// A mesh stand-in: a name and a chain of parents.
const node = (name, parent = null) => ({ name, parent });
const chain = (...names) => names.reduce((parent, n) => node(n, parent), null);

test('classifyMesh names every mesh the overlays and the generated geometry make', () => {
  state.fauxPcbDims = { w_mm: 17.6, h_mm: 17.6, drilled: [] };
  state.chipAnnotations = buildAnnotations('chip', {
    body_width_mm: 4.9, body_depth_mm: 3.9, body_height_mm: 1.75, standoff_height_mm: 0.1, lead_shape: 'gullwing',
    lead_annotations: [{ number: '1', name: 'D', function: 'driver input', side: 'left' }, { number: '2', name: null, function: null, side: 'left' }],
  });
  state.fpAnnotations = buildAnnotations('footprint', { pads: [{ number: '3', name: 'VCC', size: [1.5, 0.6], at: [-2.5, 0.6] }] });
  const cases = [
    [node('fp-kicad-pad-1'), 'overlay-footprint', 'footprint pad (overlay)', { source: 'kicad', pad: '1' }],
    [node('fp-docmine-pad-EP'), 'overlay-footprint', 'footprint pad (overlay)', { source: 'docmine', pad: 'EP' }],
    [node('fp-kicad-mat'), null],
    [node('faux-pcb-plate-drilled'), 'overlay-pcb', 'FR4 board (faux)', state.fauxPcbDims],
    [node('heatsink-barrel-7'), 'overlay-vias', 'heatsink via', { via: 7 }],
    [node('heatsink-ring-7-0.0010'), null],
    [node('solder-jet-12'), 'overlay-solderjet', 'solder-jet dome'],
    [node('user-pin1-disc'), 'overlay-pin1-user', 'pin-1 indicator (user)'],
    [chain('__root__', 'pinforge_chip', 'pinforge_lead_1', 'pinforge_lead_1_primitive0'), 'lead', 'lead 1 (D)'],
    [chain('__root__', 'pinforge_chip', 'pinforge_lead_2', 'pinforge_lead_2_primitive0'), 'lead', 'pinforge_lead_2'],
    [chain('__root__', 'pinforge_chip', 'pinforge_body'), 'body', 'chip body (generated)'],
    [chain('__root__', 'pinforge_fp', 'pinforge_fp_pad_3'), 'overlay-footprint', 'pad 3 (VCC)'],
    [chain('__root__', 'pinforge_chip', 'pinforge_pin1'), 'pin1', 'pin-1 indicator (generated)'],
    [chain('__root__', 'pinforge_chip', 'pinforge_metadata', 'pinforge_metadata_primitive0'), null],
    [chain('__root__', 'Body', 'mesh0'), 'body', 'chip body', { name: 'Body' }],
    [chain('__root__', 'Pin 3', 'Contact_12'), 'lead', 'SMD leg', { name: 'Pin 3' }],
    [chain('rootnode', 'Pin1Marker', 'm'), 'lead', 'SMD leg'],
    [chain('__root__', 'Silk_Marker', 'm'), 'marker', 'silkscreen marker'],
    [chain('__root__', 'Housing', 'm'), 'body', 'chip part — Housing'],
    [chain('__root__', 'loose'), null],
  ];
  for (const [mesh, kind, label, detail] of cases) {
    const c = classifyMesh(mesh);
    if (kind === null) {
      assert.equal(c, null, mesh.name);
      continue;
    }
    assert.deepEqual([c.kind, c.label], [kind, label], mesh.name);
    if (detail) assert.deepEqual(c.detail, detail, mesh.name);
  }
  const lead = classifyMesh(chain('pinforge_lead_1'));
  assert.deepEqual([lead.tint, lead.detail.signal, lead.detail.lead_shape, lead.detail.source], ['#d4a84b', 'D', 'gullwing', 'OCCT']);
});

test('generated products are paired with their annotations by name, not by position', () => {
  const notes = buildAnnotations('chip', {
    body_width_mm: 4.9, body_depth_mm: 3.9, body_height_mm: 1.75, document_metadata: { mpn: 'X', license: 'CC-BY' },
    lead_annotations: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((n) => ({ number: String(n), name: 'S' + n, function: null, side: n <= 5 ? 'left' : 'right' })),
  });
  assert.equal(notes.document.license, 'CC-BY');
  // Nodes in another order than the annotations, with a metadata product and one unannotated.
  const byProduct = new Map([['pinforge_lead_10', ['m10']], ['pinforge_lead_2', ['m2']], ['pinforge_body', ['mb']], ['pinforge_lead_1', ['m1']], ['pinforge_ep', ['mep']], ['pinforge_lead_99', ['m99']]]);
  const rows = pairProducts('chip', notes, byProduct);
  assert.deepEqual(rows.map((r) => [r.product, r.meshes[0], r.label]), [
    ['pinforge_body', 'mb', 'body  4.9×3.9×1.75 mm'], ['pinforge_lead_1', 'm1', '1 (S1)'], ['pinforge_lead_2', 'm2', '2 (S2)'],
    ['pinforge_lead_10', 'm10', '10 (S10)'], ['pinforge_ep', 'mep', 'exposed pad  ?×? mm'],
  ]);
  const fp = buildAnnotations('footprint', { pads: Array.from({ length: 12 }, (_, i) => ({ number: String(i + 1), name: i === 0 ? 'D' : null })) });
  const fpRows = pairProducts('footprint', fp, new Map(Array.from({ length: 12 }, (_, i) => [`pinforge_fp_pad_${12 - i}`, ['m']])));
  assert.deepEqual(fpRows.map((r) => r.label), ['1 (D)', ...Array.from({ length: 11 }, (_, i) => `pad ${i + 2}`)]);
  assert.equal(productOf(chain('__root__', 'pinforge_lead_3_primitive1')), 'pinforge_lead_3');
  assert.equal(buildAnnotations('chip', null), null);
});

test('popover rows: present values only, long ones cut', () => {
  const long = 'x'.repeat(200);
  assert.deepEqual(popoverRows({ manufacturer: 'TI', package_family: 'SOIC-8', family: '', description: long }), [
    ['manufacturer', 'TI'], ['package', 'SOIC-8'], ['description', 'x'.repeat(117) + '...'],
  ]);
  assert.deepEqual(popoverRows(null), []);
});

test('a generation that never answers times out', async () => {
  const server = createServer(() => { /* never answers */ });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  try {
    await assert.rejects(fetchWithin(`http://127.0.0.1:${server.address().port}/api/generate-chip-glb`, 200), /no answer within 0 s/);
  } finally {
    server.closeAllConnections();
    server.close();
  }
});
