#!/usr/bin/env node
'use strict';
// The local stand-in for the Pellowin radio service. See README.md in this folder.
//
//   node server.js --dir DIR [--queue-file FILE] [--stream FILE] [--straem FILE] [--music]
//
// Prints one line `READY {"proxy":P,"control":C,"tls":T,"ca":"/abs/ca.pem"}` once it listens and
// runs until its standard input closes or it receives SIGTERM.
//
//   node server.js --dir DIR --shared FILE --owner PID [the options above]
//
// The shared stand-in: mints the certificates once, writes {"port":S} to FILE once it listens,
// and starts a session (a stand-in of its own, as above) for each connection to port S that
// sends the line "session"; it answers with the READY line and ends the session when that
// connection closes. The line "stop" ends it; so does the end of process PID.

const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { mintCertificates } = require('./certificates');
const { generateMusic } = require('./music');
const { loadAudioFile } = require('./service');
const { startSession } = require('./session');
const { STREAMS, optionOf } = require('./streams');

const SERVICE_HOST = 'radio.pellowin.net';
const USAGE = 'usage: server.js --dir DIR [--shared FILE --owner PID] [--queue-file FILE] ' +
  `${STREAMS.map((stream) => `[${optionOf(stream)} FILE]`).join(' ')} [--music]`;
const OWNER_CHECK_MS = 1000;

function fail(message) {
  process.stderr.write(`standin: ${message}\n${USAGE}\n`);
  process.exit(2);
}

// A stream's file is kept by the stream's path, in `streamFiles`.
function parseArguments(args) {
  const options = { music: false, streamFiles: {} };
  const valued = { '--dir': 'dir', '--queue-file': 'queueFile', '--shared': 'shared', '--owner': 'owner' };
  const streamOptions = Object.fromEntries(STREAMS.map((stream) => [optionOf(stream), stream.path]));
  for (let i = 0; i < args.length; i++) {
    const hasValue = i + 1 < args.length;
    if (args[i] === '--music') options.music = true;
    else if (args[i] in valued && hasValue) options[valued[args[i]]] = args[++i];
    else if (args[i] in streamOptions && hasValue) options.streamFiles[streamOptions[args[i]]] = args[++i];
    else fail(`unexpected argument ${args[i]}`);
  }
  if (!options.dir) fail('--dir is required');
  if ((options.shared === undefined) !== (options.owner === undefined)) fail('--shared needs --owner');
  if (options.owner !== undefined && !/^[1-9][0-9]*$/.test(options.owner)) fail('--owner is a process id');
  return options;
}

function readQueueFile(file) {
  if (!file) return undefined;
  const entries = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (!Array.isArray(entries) || entries.some((entry) => typeof entry !== 'string')) {
    fail(`${file} must hold a JSON array of strings`);
  }
  return entries;
}

// A file given for a stream wins over the demo music.
async function loadStreamFiles(options, dir) {
  const music = options.music ? await generateMusic(dir) : {};
  const streamFiles = {};
  for (const { path: streamPath } of STREAMS) {
    const file = options.streamFiles[streamPath] ?? music[streamPath];
    if (file) streamFiles[streamPath] = await loadAudioFile(file);
  }
  return streamFiles;
}

// Whoever started the stand-in holds its standard input; when that closes, the stand-in goes.
function serveOne(certificates, serviceOptions) {
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
  return startSession(certificates, serviceOptions).then((session) => {
    process.stdout.write(`READY ${JSON.stringify(session.ports)}\n`);
  });
}

// A connection's first line asks for a session or for the end; the session lasts as long as
// the connection, which its owner holds open like the single stand-in's standard input.
function handleLease(socket, certificates, serviceOptions) {
  let line = '';
  socket.setEncoding('utf8');
  socket.on('error', () => socket.destroy());
  const readLine = (data) => {
    line += data;
    if (!line.includes('\n')) return;
    socket.removeListener('data', readLine);
    const command = line.slice(0, line.indexOf('\n')).trim();
    if (command === 'stop') process.exit(0);
    if (command !== 'session') {
      socket.end(`standin: unknown command "${command}"\n`);
      return;
    }
    startSession(certificates, serviceOptions).then((session) => {
      if (socket.destroyed) {
        session.close();
        return;
      }
      socket.on('close', session.close);
      socket.write(`READY ${JSON.stringify(session.ports)}\n`);
    }, (error) => socket.end(`standin: cannot start a session: ${error.message}\n`));
  };
  socket.on('data', readLine);
}

async function serveShared(options, certificates, serviceOptions) {
  const server = net.createServer((socket) => handleLease(socket, certificates, serviceOptions));
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const address = JSON.stringify({ port: server.address().port });
  // Written whole under another name first, so that a reader never sees half of it.
  const file = path.resolve(options.shared);
  fs.writeFileSync(`${file}.partial`, address);
  fs.renameSync(`${file}.partial`, file);
  process.on('exit', () => {
    try {
      if (fs.readFileSync(file, 'utf8') === address) fs.rmSync(file);
    } catch {
      // Gone already.
    }
  });
  const owner = Number(options.owner);
  setInterval(() => {
    try {
      process.kill(owner, 0);
    } catch (error) {
      if (error.code === 'ESRCH') process.exit(0);
    }
  }, OWNER_CHECK_MS);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const dir = path.resolve(options.dir);
  fs.mkdirSync(dir, { recursive: true });
  const certificates = mintCertificates(dir, SERVICE_HOST);
  const serviceOptions = {
    startQueue: readQueueFile(options.queueFile),
    streamFiles: await loadStreamFiles(options, dir),
  };
  if (options.shared) await serveShared(options, certificates, serviceOptions);
  else await serveOne(certificates, serviceOptions);
}

process.on('SIGTERM', () => process.exit(0));
process.on('uncaughtException', (error) => process.stderr.write(`standin: ${error.stack}\n`));

main().catch((error) => fail(error.stack));
