// Scripted stand-in for the conversion service: answers /convert with a fixture GLB, so the
// real server can be driven end to end without the CAD kernel.
import http from 'node:http';

export function startFakeMeshcast({ glb, materials = [] }) {
  const st = { glb, materials, converts: 0 };
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => {
      if (req.method === 'POST' && req.url.startsWith('/convert')) {
        st.converts++;
        res.writeHead(200, {
          'Content-Type': 'model/gltf-binary',
          'X-Meshes': '16', 'X-Nodes': '18', 'X-Duration-Ms': '5',
          'X-Materials-Json': JSON.stringify(st.materials),
        });
        return res.end(st.glb);
      }
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"error":"not deployed"}');
    });
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({
    url: `http://127.0.0.1:${server.address().port}`,
    state: st,
    close: () => new Promise((c) => { server.closeAllConnections?.(); server.close(() => c()); }),
  })));
}
