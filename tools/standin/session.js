'use strict';
// One stand-in as a test sees it: the service's state, the TLS front, the CONNECT proxy and the
// control API, each listening on a port of its own. Several sessions in one process share only
// the certificates and the audio files; close() ends a session with all of its connections.

const { createControl } = require('./control');
const { createProxy } = require('./proxy');
const { Service } = require('./service');
const { createTlsFront } = require('./tls_front');

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

// `serviceOptions` as for Service. Resolves to {ports: the READY line's object, close()}.
async function startSession(certificates, serviceOptions) {
  const service = new Service(serviceOptions);
  const servers = [];
  const sockets = new Set();
  const track = (server) => {
    servers.push(server);
    server.on('connection', (socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    });
    return server;
  };
  const close = () => {
    servers.forEach((server) => server.close());
    sockets.forEach((socket) => socket.destroy());
  };

  try {
    const tunnels = new Map();
    const front = createTlsFront(service, certificates, tunnels);
    const tlsPort = await listen(track(front.server));
    const proxy = createProxy(tlsPort, tunnels, (connect) => service.connects.push(connect));
    const proxyPort = await listen(track(proxy.server));
    const closeAllConnections = () => {
      proxy.closeAll();
      front.closeAll();
    };
    const controlPort = await listen(track(createControl(service, closeAllConnections)));
    return {
      ports: { proxy: proxyPort, control: controlPort, tls: tlsPort, ca: certificates.caFile },
      close,
    };
  } catch (error) {
    close();
    throw error;
  }
}

module.exports = { startSession };
