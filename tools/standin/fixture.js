#!/usr/bin/env node
'use strict';
// Starts and stops the shared stand-in (server.js --shared) for a test run, as a CTest fixture:
//
//   node fixture.js start FILE [server.js options]   starts it in the background, returns once
//                                                    FILE names its port; it logs to FILE.log
//   node fixture.js stop FILE                        stops the one that FILE names
//
// The stand-in started here ends by itself when this script's parent (CTest) has gone, so a
// run that is killed leaves nothing behind. Its certificates go next to FILE.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const START_TIMEOUT_MS = 60_000;
const POLL_MS = 50;

function fail(message) {
  process.stderr.write(`standin fixture: ${message}\n`);
  process.exit(1);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function start(file, serverOptions) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.rmSync(file, { force: true });
  const log = fs.openSync(`${file}.log`, 'w');
  const server = spawn(process.execPath, [path.join(__dirname, 'server.js'),
    '--dir', path.dirname(file), '--shared', file, '--owner', String(process.ppid), ...serverOptions],
  { detached: true, stdio: ['ignore', log, log] });
  let ended = null;
  server.on('exit', (code, signal) => { ended = signal ?? `exit status ${code}`; });
  server.unref();
  for (const deadline = Date.now() + START_TIMEOUT_MS; !fs.existsSync(file);) {
    if (ended) fail(`the stand-in ended (${ended}):\n${fs.readFileSync(`${file}.log`, 'utf8')}`);
    if (Date.now() > deadline) fail(`the stand-in did not start in time; see ${file}.log`);
    await sleep(POLL_MS);
  }
  process.stdout.write(`shared stand-in: ${fs.readFileSync(file, 'utf8')}\n`);
}

function stop(file) {
  let port;
  try {
    port = JSON.parse(fs.readFileSync(file, 'utf8')).port;
  } catch {
    process.stdout.write('no shared stand-in to stop\n');
    return;
  }
  const socket = net.connect(port, '127.0.0.1', () => socket.write('stop\n'));
  socket.on('error', (error) => process.stdout.write(`the shared stand-in had gone: ${error.message}\n`));
  socket.on('close', () => fs.rmSync(file, { force: true }));
}

const [command, file, ...rest] = process.argv.slice(2);
if (command === 'start' && file) start(path.resolve(file), rest).catch((error) => fail(error.stack));
else if (command === 'stop' && file && !rest.length) stop(path.resolve(file));
else fail('usage: fixture.js start FILE [server.js options] | stop FILE');
