#!/usr/bin/env node
'use strict';
// The local stand-in for the Pellowin radio service. See README.md in this folder.
//
//   node server.js --dir DIR [--queue-file FILE] [--stream FILE] [--straem FILE] [--music]
//
// Prints one line `READY {"proxy":P,"control":C,"tls":T,"ca":"/abs/ca.pem"}` once it listens and
// runs until its standard input closes or it receives SIGTERM.

const fs = require('node:fs');
const path = require('node:path');
const { mintCertificates } = require('./certificates');
const { createControl } = require('./control');
const { generateMusic } = require('./music');
const { createProxy } = require('./proxy');
const { Service } = require('./service');
const { createTlsFront } = require('./tls_front');

const SERVICE_HOST = 'radio.pellowin.net';
const USAGE = 'usage: server.js --dir DIR [--queue-file FILE] [--stream FILE] [--straem FILE] [--music]';

function fail(message) {
  process.stderr.write(`standin: ${message}\n${USAGE}\n`);
  process.exit(2);
}

function parseArguments(args) {
  const options = { music: false };
  const valued = { '--dir': 'dir', '--queue-file': 'queueFile', '--stream': 'stream', '--straem': 'straem' };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--music') options.music = true;
    else if (args[i] in valued && i + 1 < args.length) options[valued[args[i]]] = args[++i];
    else fail(`unexpected argument ${args[i]}`);
  }
  if (!options.dir) fail('--dir is required');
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

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const dir = path.resolve(options.dir);
  fs.mkdirSync(dir, { recursive: true });
  const certificates = mintCertificates(dir, SERVICE_HOST);
  const music = options.music ? await generateMusic(dir) : {};
  const service = new Service({
    startQueue: readQueueFile(options.queueFile),
    streamFiles: { '/stream': options.stream ?? music['/stream'], '/straem': options.straem ?? music['/straem'] },
  });

  const tunnels = new Map();
  const front = createTlsFront(service, certificates, tunnels);
  const tlsPort = await listen(front.server);
  const proxy = createProxy(tlsPort, tunnels, (connect) => service.connects.push(connect));
  const proxyPort = await listen(proxy.server);
  const closeAllConnections = () => {
    proxy.closeAll();
    front.closeAll();
  };
  const controlPort = await listen(createControl(service, closeAllConnections));

  const ready = { proxy: proxyPort, control: controlPort, tls: tlsPort, ca: certificates.caFile };
  process.stdout.write(`READY ${JSON.stringify(ready)}\n`);
}

// Whoever started the stand-in holds its standard input; when that closes, the stand-in goes.
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
process.on('SIGTERM', () => process.exit(0));
process.on('uncaughtException', (error) => process.stderr.write(`standin: ${error.stack}\n`));

main().catch((error) => fail(error.stack));
