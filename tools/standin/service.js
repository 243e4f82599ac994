'use strict';
// What the stand-in service answers: its queue, the audio files behind the stream endpoints, the
// routes that tests set to override answers, and the record of every request.

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { streamAt } = require('./streams');

const DEFAULT_QUEUE = [
  'Aurora Lane – Northern Hymn',
  'Kōji Tanaka – Rain on Tin',
  'The Pellowin Trio – Low Tide',
];
// Icecast's default burst-on-connect, so a decoder gets going without waiting for the pacing.
const DEFAULT_BURST = 65536;
const FALLBACK_BYTES_PER_SECOND = 16000;
const CONTENT_TYPES = {
  '.mp3': 'audio/mpeg', '.aac': 'audio/aac', '.ogg': 'audio/ogg', '.oga': 'audio/ogg',
  '.opus': 'audio/ogg', '.flac': 'audio/flac', '.wav': 'audio/wav', '.m4a': 'audio/mp4',
  '.mp4': 'audio/mp4', '.webm': 'audio/webm', '.mka': 'audio/x-matroska',
};

class UsageError extends Error {}

// Per version of a file, as tests may rewrite a file under the same name: a promise of its
// bytes and its real-time byte rate (size over the duration ffprobe reports). Loading is
// asynchronous, so that the stand-in keeps serving (other sessions too) while ffprobe runs.
const audioFiles = new Map();

function loadAudioFile(file) {
  const absolute = path.resolve(file);
  let version;
  try {
    const stat = fs.statSync(absolute);
    version = `${absolute}|${stat.size}|${stat.mtimeMs}`;
  } catch (error) {
    return Promise.reject(new UsageError(`cannot read ${absolute}: ${error.message}`));
  }
  if (!audioFiles.has(version)) {
    const loading = readAudioFile(absolute);
    audioFiles.set(version, loading);
    loading.catch(() => audioFiles.delete(version));
  }
  return audioFiles.get(version);
}

async function readAudioFile(absolute) {
  let data;
  try {
    data = await fs.promises.readFile(absolute);
  } catch (error) {
    throw new UsageError(`cannot read ${absolute}: ${error.message}`);
  }
  return { path: absolute, data, bytesPerSecond: await measureByteRate(absolute, data.length) };
}

async function measureByteRate(file, size) {
  try {
    const { stdout } = await promisify(execFile)('ffprobe', ['-v', 'error', '-show_entries',
      'format=duration', '-of', 'csv=p=0', file]);
    const seconds = Number.parseFloat(stdout);
    if (seconds > 0) return Math.max(1, Math.round(size / seconds));
  } catch {
    // Not a media file ffprobe knows; the fallback rate serves.
  }
  return FALLBACK_BYTES_PER_SECOND;
}

const contentTypeOf = (file) =>
  CONTENT_TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream';

// ---- route validation: turns the JSON a test sends into the answer fields respond.js uses

const ROUTE_FIELDS = {
  method: 'string', status: 'number', reason: 'string', reasonBase64: 'string',
  statusLine: 'string', headers: 'object', body: 'string', bodyBase64: 'string', file: 'string',
  loop: 'boolean', bytesPerSecond: 'number', burst: 'number', framing: 'string',
  delayMs: 'number', neverAnswer: 'boolean', closeWithoutAnswer: 'boolean',
  stallAfter: 'number', dropAfter: 'number', builtin: 'boolean',
};
const FRAMINGS = ['length', 'chunked', 'close'];

function checkFieldTypes(route) {
  if (route === null || typeof route !== 'object' || Array.isArray(route)) {
    throw new UsageError('a route is a JSON object');
  }
  for (const [name, value] of Object.entries(route)) {
    if (!(name in ROUTE_FIELDS)) throw new UsageError(`unknown route field "${name}"`);
    if (typeof value !== ROUTE_FIELDS[name] || value === null) {
      throw new UsageError(`route field "${name}" must be a ${ROUTE_FIELDS[name]}`);
    }
  }
}

const COUNTS = ['bytesPerSecond', 'burst', 'delayMs', 'stallAfter', 'dropAfter'];

function checkCounts(route) {
  for (const name of COUNTS) {
    if (name in route && !(Number.isInteger(route[name]) && route[name] >= 0)) {
      throw new UsageError(`route field "${name}" must be a whole number, 0 or more`);
    }
  }
  if (route.bytesPerSecond === 0) throw new UsageError('"bytesPerSecond" must be above 0');
}

function headerPairs(headers) {
  const pairs = Array.isArray(headers) ? headers : Object.entries(headers);
  for (const pair of pairs) {
    if (!Array.isArray(pair) || pair.length !== 2 || typeof pair[0] !== 'string') {
      throw new UsageError('headers are an object or a list of [name, value] pairs');
    }
  }
  return pairs.map(([name, value]) => [name, String(value)]);
}

function checkExclusive(route, names) {
  if (names.filter((name) => name in route).length > 1) {
    throw new UsageError(`use only one of ${names.join(', ')}`);
  }
}

async function routeFile(route) {
  const audio = await loadAudioFile(route.file);
  const loop = route.loop ?? true;
  if (loop && route.framing === 'length') {
    throw new UsageError('an endless (looped) file cannot use framing "length"');
  }
  return {
    data: audio.data,
    loop,
    bytesPerSecond: route.bytesPerSecond ?? audio.bytesPerSecond,
    burst: route.burst ?? DEFAULT_BURST,
  };
}

async function normalizeRoute(route) {
  checkFieldTypes(route);
  checkCounts(route);
  checkExclusive(route, ['reason', 'reasonBase64', 'statusLine']);
  checkExclusive(route, ['body', 'bodyBase64', 'file']);
  checkExclusive(route, ['stallAfter', 'dropAfter']);
  checkExclusive(route, ['neverAnswer', 'closeWithoutAnswer']);
  if (route.framing !== undefined && !FRAMINGS.includes(route.framing)) {
    throw new UsageError(`framing is one of ${FRAMINGS.join(', ')}`);
  }
  const normalized = { ...route };
  if (route.method !== undefined) normalized.method = route.method.toUpperCase();
  if (route.headers !== undefined) normalized.headers = headerPairs(route.headers);
  if (route.reason !== undefined) normalized.reason = Buffer.from(route.reason, 'utf8');
  if (route.reasonBase64 !== undefined) normalized.reason = Buffer.from(route.reasonBase64, 'base64');
  if (route.body !== undefined) normalized.body = Buffer.from(route.body, 'utf8');
  if (route.bodyBase64 !== undefined) normalized.body = Buffer.from(route.bodyBase64, 'base64');
  if (route.file !== undefined) normalized.file = await routeFile(route);
  delete normalized.reasonBase64;
  delete normalized.bodyBase64;
  return normalized;
}

// ---- the service

function withHeaders(base, extra) {
  const replaced = new Set(extra.map(([name]) => name.toLowerCase()));
  return [...base.filter(([name]) => !replaced.has(name.toLowerCase())), ...extra];
}

class Service {
  // `streamFiles` maps a stream's path to its audio file as loadAudioFile gives it, if it has one.
  constructor({ startQueue, streamFiles }) {
    this.startQueue = startQueue ?? DEFAULT_QUEUE;
    this.streamFiles = streamFiles;
    this.reset();
  }

  reset() {
    this.queue = [...this.startQueue];
    this.routes = new Map();
    this.alpn = ['h2', 'http/1.1'];
    this.certificate = 'right';
    this.requests = [];
    this.connects = [];
    this.connections = [];
  }

  setQueue(entries) {
    if (!Array.isArray(entries) || entries.some((entry) => typeof entry !== 'string')) {
      throw new UsageError('the queue is a JSON array of strings');
    }
    this.queue = [...entries];
  }

  // A route limited to a method replaces only the route for that method; a null route removes
  // every route for the path.
  async setRoute(routePath, route) {
    if (typeof routePath !== 'string' || !routePath.startsWith('/')) {
      throw new UsageError('"path" must be a string starting with "/"');
    }
    if (route === null) {
      this.routes.delete(routePath);
      return;
    }
    const normalized = await normalizeRoute(route);
    const others = (this.routes.get(routePath) ?? []).filter((r) => r.method !== normalized.method);
    // Routes limited to a method are tried before the one for any method.
    const updated = [normalized, ...others].sort((a, b) => (a.method === undefined) - (b.method === undefined));
    this.routes.set(routePath, updated);
  }

  setAlpn(protocols) {
    if (!Array.isArray(protocols) || protocols.some((p) => typeof p !== 'string' || !p)) {
      throw new UsageError('"protocols" is an array of protocol names such as "h2", "http/1.1"');
    }
    this.alpn = [...protocols];
  }

  setCertificate(which) {
    if (!['right', 'wrong-host'].includes(which)) {
      throw new UsageError('"which" is "right" or "wrong-host"');
    }
    this.certificate = which;
  }

  findRoute(method, target) {
    const withoutQuery = target.split('?')[0];
    for (const key of new Set([target, withoutQuery])) {
      const route = (this.routes.get(key) ?? []).find((r) => !r.method || r.method === method);
      if (route) return route;
    }
    return undefined;
  }

  // Records the request and decides the answer.
  answer(request) {
    this.requests.push(request);
    const route = this.findRoute(request.method, request.path);
    if (!route) return this.builtinAnswer(request);
    const base = route.builtin ? this.builtinAnswer(request) : { status: 200, headers: [], body: Buffer.alloc(0) };
    const answer = { ...base, ...route, headers: withHeaders(base.headers, route.headers ?? []) };
    if (route.body !== undefined || route.file !== undefined) {
      answer.body = route.body;
      answer.file = route.file;
    }
    return answer;
  }

  builtinAnswer(request) {
    const target = request.path.split('?')[0];
    const stream = streamAt(target);
    const expected = stream ? 'GET' : { '/queue': 'GET', '/push': 'POST', '/shift': 'POST' }[target];
    if (!expected) return textAnswer(404, 'not found\n');
    const allowed = request.method === expected || (expected === 'GET' && request.method === 'HEAD');
    if (!allowed) return { ...textAnswer(405, 'method not allowed\n'), headers: [['allow', expected]] };
    if (target === '/queue') return this.queueAnswer();
    if (target === '/push') this.queue.push(request.body.toString('utf8'));
    if (target === '/shift') this.queue.shift();
    if (stream) return this.streamAnswer(stream);
    return textAnswer(200, '');
  }

  queueAnswer() {
    return {
      status: 200,
      headers: [['content-type', 'application/json']],
      body: Buffer.from(JSON.stringify(this.queue), 'utf8'),
    };
  }

  streamAnswer(stream) {
    const audio = this.streamFiles[stream.path];
    if (!audio) return textAnswer(404, `no audio file for the ${stream.quality} stream\n`);
    return {
      status: 200,
      headers: [['content-type', contentTypeOf(audio.path)], ['cache-control', 'no-cache']],
      file: { data: audio.data, loop: true, bytesPerSecond: audio.bytesPerSecond, burst: DEFAULT_BURST },
    };
  }
}

function textAnswer(status, text) {
  return { status, headers: [['content-type', 'text/plain; charset=utf-8']], body: Buffer.from(text) };
}

module.exports = { Service, UsageError, loadAudioFile };
