'use strict';
// A plain HTTP proxy that accepts CONNECT for any host and port and tunnels it to the stand-in's
// TLS port, so a client aimed at the real service's name reaches the stand-in unchanged.

const net = require('node:net');

const HEAD_END = '\r\n\r\n';
const MAX_HEAD_BYTES = 64 * 1024;

function parseConnectHead(text) {
  const [requestLine, ...fieldLines] = text.split('\r\n');
  const [method, target] = requestLine.split(' ');
  const headers = fieldLines.map((line) => {
    const colon = line.indexOf(':');
    return [line.slice(0, colon), line.slice(colon + 1).trim()];
  });
  return { method, target, headers };
}

function tunnel(client, head, rest, tlsPort, tunnels, open) {
  open.add(client);
  client.on('close', () => open.delete(client));
  const upstream = net.connect({ port: tlsPort, host: '127.0.0.1', noDelay: true }, () => {
    tunnels.set(upstream.localPort, head.target);
    client.write('HTTP/1.1 200 Connection established\r\n\r\n');
    if (rest.length) upstream.write(rest);
    client.pipe(upstream);
    upstream.pipe(client);
  });
  const port = () => upstream.localPort;
  upstream.on('close', () => tunnels.get(port()) === head.target && tunnels.delete(port()));
  upstream.on('error', () => client.destroy());
  client.on('error', () => upstream.destroy());
  // Ends travel through the pipes; only an abrupt close is passed on as one.
  upstream.on('close', (hadError) => hadError && client.destroy());
  client.on('close', () => upstream.destroy());
}

// `onConnect` receives {target, headers} for each CONNECT request. closeAll() ends every tunnel
// at once, so that the client sees its connections closed before the caller goes on.
function createProxy(tlsPort, tunnels, onConnect) {
  const open = new Set();
  const server = net.createServer({ noDelay: true }, (client) => {
    let buffer = Buffer.alloc(0);
    client.on('error', () => {});
    const readHead = (data) => {
      buffer = Buffer.concat([buffer, data]);
      const end = buffer.indexOf(HEAD_END);
      if (end < 0) {
        if (buffer.length > MAX_HEAD_BYTES) client.destroy();
        return;
      }
      client.removeListener('data', readHead);
      client.pause();
      const head = parseConnectHead(buffer.toString('latin1', 0, end));
      if (head.method !== 'CONNECT') {
        client.end('HTTP/1.1 405 Method Not Allowed\r\nallow: CONNECT\r\ncontent-length: 0\r\n\r\n');
        return;
      }
      onConnect({ target: head.target, headers: head.headers });
      tunnel(client, head, buffer.subarray(end + HEAD_END.length), tlsPort, tunnels, open);
    };
    client.on('data', readHead);
  });
  return { server, closeAll: () => open.forEach((client) => client.destroy()) };
}

module.exports = { createProxy };
