'use strict';
// The control API that tests use to set up and inspect the stand-in: plain HTTP, JSON bodies.

const http = require('node:http');
const { UsageError } = require('./service');

function recordForJson(request) {
  return {
    method: request.method,
    path: request.path,
    httpVersion: request.httpVersion,
    headers: request.headers,
    body: request.body.toString('base64'),
    connection: request.connection,
    tunnel: request.tunnel,
    serverName: request.serverName,
    end: request.end ?? null,
  };
}

function endpoints(service, closeAllConnections) {
  return {
    'POST /reset': () => {
      service.reset();
      closeAllConnections();
      return {};
    },
    'GET /queue': () => service.queue,
    'POST /queue': (body) => {
      service.setQueue(body);
      return {};
    },
    'POST /route': async (body) => {
      if (!body || !('route' in body)) throw new UsageError('body is {"path": ..., "route": {...} or null}');
      await service.setRoute(body.path, body.route);
      return {};
    },
    'POST /alpn': (body) => {
      service.setAlpn(body && body.protocols);
      return {};
    },
    'POST /certificate': (body) => {
      service.setCertificate(body && body.which);
      return {};
    },
    'GET /requests': () => service.requests.map(recordForJson),
    'GET /connects': () => service.connects,
    'GET /connections': () => service.connections,
  };
}

function parseJson(text) {
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new UsageError(`body is not JSON: ${error.message}`);
  }
}

function createControl(service, closeAllConnections) {
  const table = endpoints(service, closeAllConnections);
  return http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', async () => {
      const reply = (status, value) => {
        response.writeHead(status, { 'content-type': 'application/json' });
        response.end(JSON.stringify(value));
      };
      const endpoint = table[`${request.method} ${request.url}`];
      if (!endpoint) return reply(404, { error: `no endpoint ${request.method} ${request.url}` });
      try {
        return reply(200, await endpoint(parseJson(Buffer.concat(chunks).toString('utf8'))));
      } catch (error) {
        if (!(error instanceof UsageError)) throw error;
        return reply(400, { error: error.message });
      }
    });
  });
}

module.exports = { createControl };
