'use strict';
// HTTP/1.1 on an already decrypted socket, parsed by hand so that header names are recorded
// exactly as sent and the status line can be anything a test asks for.

const { STATUS_CODES } = require('node:http');

const HEAD_END = '\r\n\r\n';
const MAX_HEAD_BYTES = 64 * 1024;
const CONTINUE = 'HTTP/1.1 100 Continue\r\n\r\n';
const BAD_REQUEST = 'HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n';

// Header bytes are kept as latin1 while parsing (one char per byte) and turned into UTF-8 text
// for the record.
const latin1ToText = (text) => Buffer.from(text, 'latin1').toString('utf8');

function headerValue(headers, name) {
  const wanted = name.toLowerCase();
  const found = headers.find(([headerName]) => headerName.toLowerCase() === wanted);
  return found && found[1];
}

function parseHead(text) {
  const [requestLine, ...fieldLines] = text.split('\r\n');
  const parts = requestLine.split(' ');
  if (parts.length !== 3 || !parts[0] || !parts[1] || !/^HTTP\/1\.[01]$/.test(parts[2])) {
    return { error: `bad request line: ${requestLine}` };
  }
  const headers = [];
  for (const line of fieldLines) {
    const colon = line.indexOf(':');
    if (colon <= 0 || /[\s]/.test(line.slice(0, colon))) return { error: `bad header: ${line}` };
    headers.push([latin1ToText(line.slice(0, colon)), latin1ToText(line.slice(colon + 1).trim())]);
  }
  return {
    method: parts[0],
    path: latin1ToText(parts[1]),
    httpVersion: parts[2].slice('HTTP/'.length),
    headers,
  };
}

// Decodes a complete chunked body at the start of `buffer`; null while it is incomplete.
function takeChunkedBody(buffer) {
  const chunks = [];
  let at = 0;
  for (;;) {
    const lineEnd = buffer.indexOf('\r\n', at);
    if (lineEnd < 0) return null;
    const sizeText = buffer.toString('latin1', at, lineEnd).split(';')[0].trim();
    if (!/^[0-9a-fA-F]+$/.test(sizeText)) return { error: `bad chunk size: ${sizeText}` };
    const size = parseInt(sizeText, 16);
    at = lineEnd + 2;
    if (size === 0) return takeTrailers(buffer, at, chunks);
    if (buffer.length < at + size + 2) return null;
    chunks.push(buffer.subarray(at, at + size));
    at += size + 2;
  }
}

function takeTrailers(buffer, at, chunks) {
  for (;;) {
    const lineEnd = buffer.indexOf('\r\n', at);
    if (lineEnd < 0) return null;
    const blank = lineEnd === at;
    at = lineEnd + 2;
    if (blank) return { bytes: Buffer.concat(chunks), rest: buffer.subarray(at) };
  }
}

function takeBody(head, buffer) {
  const transferEncoding = headerValue(head.headers, 'transfer-encoding');
  if (transferEncoding && /chunked/i.test(transferEncoding)) return takeChunkedBody(buffer);
  const contentLength = headerValue(head.headers, 'content-length');
  if (contentLength === undefined) return { bytes: Buffer.alloc(0), rest: buffer };
  if (!/^\d+$/.test(contentLength)) return { error: `bad content-length: ${contentLength}` };
  const length = Number(contentLength);
  if (buffer.length < length) return null;
  return { bytes: buffer.subarray(0, length), rest: buffer.subarray(length) };
}

// Splits the incoming bytes into requests. next() gives {request}, {error} or null (more bytes
// needed); `onExpectContinue` runs once for a request that waits for "100 Continue".
class RequestParser {
  constructor(onExpectContinue) {
    this.buffer = Buffer.alloc(0);
    this.head = null;
    this.continueSent = false;
    this.onExpectContinue = onExpectContinue;
  }

  push(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
  }

  next() {
    if (!this.head) {
      const end = this.buffer.indexOf(HEAD_END);
      if (end < 0) return this.buffer.length > MAX_HEAD_BYTES ? { error: 'head too large' } : null;
      const head = parseHead(this.buffer.toString('latin1', 0, end));
      this.buffer = this.buffer.subarray(end + HEAD_END.length);
      if (head.error) return head;
      this.head = head;
      this.continueSent = false;
    }
    const body = takeBody(this.head, this.buffer);
    if (body === null) {
      this.sendContinueOnce();
      return null;
    }
    if (body.error) return body;
    const request = { ...this.head, body: body.bytes };
    this.buffer = body.rest;
    this.head = null;
    return { request };
  }

  sendContinueOnce() {
    const expect = headerValue(this.head.headers, 'expect');
    if (this.continueSent || !expect || expect.toLowerCase() !== '100-continue') return;
    this.continueSent = true;
    this.onExpectContinue();
  }
}

function statusLine(answer) {
  if (answer.statusLine !== undefined) return Buffer.from(answer.statusLine, 'utf8');
  const reason = answer.reason ?? Buffer.from(STATUS_CODES[answer.status] ?? '', 'latin1');
  const start = Buffer.from(`HTTP/1.1 ${answer.status}`, 'latin1');
  return reason.length ? Buffer.concat([start, Buffer.from(' '), reason]) : start;
}

function chooseFraming(answer, length) {
  if (answer.framing) return answer.framing;
  const transferEncoding = headerValue(answer.headers, 'transfer-encoding');
  if (transferEncoding && /chunked/i.test(transferEncoding)) return 'chunked';
  if (headerValue(answer.headers, 'content-length') !== undefined) return 'length';
  return length === null ? 'chunked' : 'length';
}

// Writes one answer on an HTTP/1.1 connection; the protocol-neutral part is in respond.js.
class Http1Reply {
  constructor(socket, request) {
    this.socket = socket;
    this.method = request.method;
    const requestConnection = headerValue(request.headers, 'connection') ?? '';
    this.closesConnection = request.httpVersion === '1.0' || /close/i.test(requestConnection);
    this.chunked = false;
  }

  isClosed() {
    return this.socket.destroyed || !this.socket.writable;
  }

  // Calls `onEnd` once: complete when the answer has gone out whole (end()), else when the
  // connection closes.
  watchEnd(onEnd) {
    const closed = () => onEnd({ how: 'closed' });
    this.socket.once('close', closed);
    this.ended = () => {
      this.socket.off('close', closed);
      onEnd({ how: 'complete' });
    };
  }

  // `length` is the body length, null for an endless body, undefined when there is no body.
  sendHead(answer, length) {
    const headers = [...answer.headers];
    const declaresFraming = headerValue(headers, 'content-length') !== undefined ||
      headerValue(headers, 'transfer-encoding') !== undefined;
    if (length !== undefined) {
      const framing = chooseFraming(answer, length);
      this.chunked = framing === 'chunked';
      if (framing === 'close') this.closesConnection = true;
      if (!declaresFraming && framing === 'length') headers.push(['content-length', String(length)]);
      if (!declaresFraming && framing === 'chunked') headers.push(['transfer-encoding', 'chunked']);
    }
    if (this.closesConnection && headerValue(headers, 'connection') === undefined) {
      headers.push(['connection', 'close']);
    }
    const fieldLines = headers.map(([name, value]) => `${name}: ${value}\r\n`).join('');
    this.socket.write(Buffer.concat([statusLine(answer), Buffer.from(`\r\n${fieldLines}\r\n`)]));
  }

  write(bytes, done) {
    if (!this.chunked) return this.socket.write(bytes, done);
    if (bytes.length === 0) return done && process.nextTick(done);
    const size = Buffer.from(`${bytes.length.toString(16)}\r\n`);
    return this.socket.write(Buffer.concat([size, bytes, Buffer.from('\r\n')]), done);
  }

  needsDrain() {
    return this.socket.writableNeedDrain;
  }

  end() {
    if (this.chunked) this.socket.write('0\r\n\r\n');
    if (this.closesConnection) this.socket.end();
    this.ended?.();
  }

  dropConnection() {
    this.socket.destroy();
  }
}

// Serves requests one after another on `socket`; `handle(request, reply)` resolves to the
// outcome of respond.js's sendAnswer.
function serveHttp1(socket, handle) {
  const parser = new RequestParser(() => socket.write(CONTINUE));
  let busy = false;
  const pump = () => {
    while (!busy && !socket.destroyed) {
      const next = parser.next();
      if (!next) return;
      if (next.error) {
        socket.end(BAD_REQUEST);
        return;
      }
      busy = true;
      const reply = new Http1Reply(socket, next.request);
      handle(next.request, reply).then((outcome) => {
        if (outcome !== 'done' || reply.closesConnection) return;
        busy = false;
        pump();
      });
    }
  };
  socket.on('data', (data) => {
    parser.push(data);
    pump();
  });
}

module.exports = { serveHttp1, headerValue };
