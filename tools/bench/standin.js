'use strict';
// The stand-in service (tools/standin) that every player streams from, and the route that serves
// the benchmark's music on its stream.

const path = require('node:path');
const { REPO } = require('./common');
const { start, lineWatcher } = require('./processes');
const { STREAMS } = require('../standin/streams');

const STANDIN = path.join(REPO, 'tools/standin/server.js');
// Every format plays on the stream that the program's Play opens before a quality is chosen.
const STREAM_PATH = STREAMS.find((stream) => stream.quality === 'HQ').path;
const STREAM_URL = `https://radio.pellowin.net${STREAM_PATH}`;
// The stand-in's burst-on-connect settings that the first-sound runs compare: none, and Icecast's
// default of 64 KB, which the CPU phases play with.
const BURSTS = [0, 65536];

async function startStandin(tmp) {
  const child = start('node', [STANDIN, '--dir', path.join(tmp, 'standin')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const ready = await lineWatcher(child.stdout)('READY ', 30);
  if (ready === null) throw new Error('the stand-in service did not start');
  const ports = JSON.parse(ready);
  return { child, ...ports, proxyUrl: `http://127.0.0.1:${ports.proxy}` };
}

async function setStream(standin, music, burst) {
  const route = {
    file: music.file,
    bytesPerSecond: music.bytesPerSecond,
    burst,
    headers: { 'content-type': music.contentType },
  };
  const answer = await fetch(`http://127.0.0.1:${standin.control}/route`, {
    method: 'POST',
    body: JSON.stringify({ path: STREAM_PATH, route }),
  });
  if (!answer.ok) throw new Error(`stand-in route: ${answer.status} ${await answer.text()}`);
}

module.exports = { STREAM_URL, BURSTS, startStandin, setStream };
