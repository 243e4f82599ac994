'use strict';
// The HTTPS side of the stand-in: TLS with the chosen certificate and ALPN list, then HTTP/2 for
// connections that negotiated "h2" and the hand-made HTTP/1.1 server for everything else.

const http2 = require('node:http2');
const net = require('node:net');
const tls = require('node:tls');
const { serveHttp1 } = require('./http1');
const { sendAnswer } = require('./respond');

// Fields that HTTP/2 forbids; an answer meant for HTTP/1.1 may carry them.
const CONNECTION_SPECIFIC = new Set(['connection', 'keep-alive', 'proxy-connection',
  'transfer-encoding', 'upgrade']);

class Http2Reply {
  constructor(stream, connection, method) {
    this.stream = stream;
    this.connection = connection;
    this.method = method;
    this.resetHere = false;
  }

  // Calls `onEnd` once the stream has closed: complete, reset (by the client or by us) or gone
  // with its connection.
  watchEnd(onEnd) {
    const { session } = this.stream; // the stream forgets it once closed
    this.stream.once('close', () => {
      const { rstCode } = this.stream;
      if (session.destroyed) return onEnd({ how: 'closed' });
      if (rstCode === http2.constants.NGHTTP2_NO_ERROR) return onEnd({ how: 'complete' });
      return onEnd({ how: 'reset', by: this.resetHere ? 'server' : 'client', code: rstCode });
    });
  }

  isClosed() {
    return this.stream.destroyed || this.stream.closed;
  }

  sendHead(answer, length) {
    const headers = { ':status': answer.status };
    for (const [name, value] of answer.headers) {
      const key = name.toLowerCase();
      if (CONNECTION_SPECIFIC.has(key)) continue;
      headers[key] = key in headers ? [headers[key], value].flat() : value;
    }
    if (typeof length === 'number' && !('content-length' in headers)) {
      headers['content-length'] = String(length);
    }
    try {
      this.stream.respond(headers, { endStream: length === undefined });
    } catch (error) {
      process.stderr.write(`standin: cannot send that head over HTTP/2: ${error.message}\n`);
      this.resetHere = true;
      this.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
    }
  }

  write(bytes, done) {
    if (this.isClosed()) return;
    this.stream.write(bytes, done);
  }

  needsDrain() {
    return this.stream.writableNeedDrain;
  }

  end() {
    if (!this.isClosed() && !this.stream.writableEnded) this.stream.end();
  }

  dropConnection() {
    this.connection.close();
  }
}

function recordedRequest(connection, fields) {
  return { ...fields, connection: connection.number, tunnel: connection.tunnel,
    serverName: connection.serverName };
}

// `tunnels` maps the local port of a proxy's upstream socket to its CONNECT target, so each
// connection knows which host the client asked the proxy for.
function createTlsFront(service, certificates, tunnels) {
  const open = new Map(); // remote port -> connection
  let nextNumber = 1;
  let connectionForSession = null;

  // The request's record gets its `end` (with the time, milliseconds since the epoch) once its
  // exchange has ended.
  const respond = async (connection, fields, reply) => {
    const request = recordedRequest(connection, fields);
    reply.watchEnd((end) => { request.end = { ...end, at: Date.now() }; });
    try {
      return await sendAnswer(reply, service.answer(request));
    } catch (error) {
      process.stderr.write(`standin: answering ${fields.method} ${fields.path} failed: ${error.stack}\n`);
      reply.dropConnection();
      return 'closed';
    }
  };

  const h2 = http2.createServer();
  h2.on('session', (session) => {
    session.standinConnection = connectionForSession;
    session.on('error', () => {});
  });
  h2.on('stream', (stream, headers, flags, rawHeaders) => {
    const connection = stream.session.standinConnection;
    const chunks = [];
    stream.on('error', () => {});
    stream.on('data', (chunk) => chunks.push(chunk));
    stream.on('end', () => {
      const pairs = [];
      for (let i = 0; i < rawHeaders.length; i += 2) {
        if (!rawHeaders[i].startsWith(':')) pairs.push([rawHeaders[i], rawHeaders[i + 1]]);
      }
      const fields = { method: headers[':method'], path: headers[':path'], httpVersion: '2.0',
        headers: pairs, body: Buffer.concat(chunks) };
      respond(connection, fields, new Http2Reply(stream, connection, fields.method));
    });
  });

  const learnHandshake = (socket, connection) => {
    connection.tunnel = tunnels.get(socket.remotePort) ?? null;
    connection.serverName = socket.servername || null;
    connection.alpn = socket.alpnProtocol || null;
  };

  const dispatch = (socket) => {
    const connection = open.get(socket.remotePort);
    if (!connection) {
      socket.destroy(); // its TCP side closed during the handshake
      return;
    }
    learnHandshake(socket, connection);
    connection.close = () => socket.destroy();
    // A client that rejects the certificate may do so only after the server's side of the
    // handshake is complete.
    socket.on('error', (error) => { connection.error ??= error.message; });
    if (socket.alpnProtocol === 'h2') {
      connectionForSession = connection;
      h2.emit('connection', socket);
      connectionForSession = null;
      return;
    }
    serveHttp1(socket, (request, reply) => respond(connection, request, reply));
  };

  const makeTlsServer = (alpnOptions) => {
    const server = tls.createServer({ ...alpnOptions, ...certificates.pairs.right }, dispatch);
    server.certificate = 'right';
    server.on('tlsClientError', (error, socket) => {
      const connection = open.get(socket.remotePort);
      if (!connection) return;
      learnHandshake(socket, connection);
      connection.error = error.message;
    });
    return server;
  };
  // The ALPN callback picks the first of the configured protocols that the client offers; with
  // no protocols configured the other server negotiates none, as a server without ALPN would.
  const withAlpn = makeTlsServer({ ALPNCallback: ({ protocols }) =>
    service.alpn.find((protocol) => protocols.includes(protocol)) });
  const withoutAlpn = makeTlsServer({});

  const currentTlsServer = () => {
    const server = service.alpn.length ? withAlpn : withoutAlpn;
    if (server.certificate !== service.certificate) {
      server.setSecureContext(certificates.pairs[service.certificate]);
      server.certificate = service.certificate;
    }
    return server;
  };

  const front = net.createServer({ noDelay: true }, (raw) => {
    const connection = { number: nextNumber++, tunnel: null, serverName: null, alpn: null, error: null,
      closed: false };
    Object.defineProperty(connection, 'close', { value: () => raw.destroy(), writable: true, enumerable: false });
    service.connections.push(connection);
    const port = raw.remotePort;
    open.set(port, connection);
    raw.on('close', () => {
      connection.closed = true;
      if (open.get(port) === connection) open.delete(port);
    });
    raw.on('error', () => {});
    currentTlsServer().emit('connection', raw);
  });
  return {
    server: front,
    closeAll: () => [...open.values()].forEach((connection) => connection.close()),
  };
}

module.exports = { createTlsFront };
